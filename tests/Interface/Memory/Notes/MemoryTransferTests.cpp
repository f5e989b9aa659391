// The transfer of every note: copying into a picked folder, importing picked
// files, exporting a zip saved where the person chooses; the working text
// while the store works, the outcome line, the lock before a copy, and what
// a cancelled panel leaves.
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/Notes/MemoryTransfer.h"
#include "oru/Memory/Store/MemoryStore.h"

#include <QFutureInterface>
#include <QUrl>

#include <memory>

namespace MemoryTransferTests {

namespace {

using NotesTesting::NotesFixture;

// Records what the presenter tells its host. The tests compare the order of working texts and the
// number of notices, so both are kept for the whole test and not reset between two transfers.
class Transfer : public NotesFixture
{
protected:
    void SetUp() override
    {
        NotesFixture::SetUp();
        ASSERT_TRUE(out.isValid());
    }

    MemoryTransferPresenter::Host host()
    {
        // The end of work arrives as an empty optional and is stored as "-", so a finished
        // transfer leaves two entries, its text and then "-". An empty list means that no work was
        // ever announced.
        return {[this](std::optional<QString> text) { working.append(text.value_or(QStringLiteral("-"))); },
                [this](std::optional<MemoryNotice> notice) {
                    // An empty notice counts as a call as well. The counter can therefore tell a
                    // notice left alone from one that was set again or cleared, which the last
                    // value alone cannot.
                    message = notice;
                    ++messages;
                }};
    }
    bool finishedAfter(MemoryTransferPresenter &presenter, const std::function<void()> &action)
    {
        // The spy is connected before the action runs, so a finish signalled during the action
        // itself is still counted.
        QSignalSpy spy(&presenter, &MemoryTransferPresenter::finished);
        action();
        return OruTest::spinUntil([&] { return spy.count() > 0; });
    }
    QString outFile(const QString &name, const QByteArray &bytes)
    {
        const QString path = out.path() + u'/' + name;
        QFile file(path);
        if (file.open(QIODevice::WriteOnly))
            file.write(bytes);
        // The path is returned even if the file could not be opened. A test then fails later, on
        // the result of its transfer.
        return path;
    }

    QTemporaryDir out;
    QStringList working;
    std::optional<MemoryNotice> message;
    int messages = 0;
};

} // namespace

TEST_F(Transfer, ActionsHaveTheirWordsInMenuOrder)
{
    QStringList raws;
    for (MemoryTransfer transfer : MemoryTransfers::all()) {
        raws.append(MemoryTransfers::raw(transfer));
        EXPECT_EQ(MemoryTransfers::fromRaw(MemoryTransfers::raw(transfer)), transfer);
    }
    EXPECT_EQ(raws, (QStringList{"copyToFolder", "exportZip", "importNotes"}));
    // Raw words are matched with their exact case: "exportZip" is an action, "ExportZip" is none.
    EXPECT_EQ(MemoryTransfers::fromRaw(QStringLiteral("ExportZip")), std::nullopt);
    EXPECT_EQ(MemoryTransfers::title(MemoryTransfer::exportZip), QStringLiteral("Export All Notes as a Zip\u2026"));
}

TEST_F(Transfer, ImportingCountsOnlyTheFilesReadAsNotes)
{
    MemoryTransferPresenter presenter(store, lock, settings, host());
    presenter.setAction(MemoryTransfer::importNotes);
    EXPECT_TRUE(presenter.pickingFiles());
    const QString fits = outFile(QStringLiteral("Recipes.md"), "- [ ] bread");
    // 12001 one-byte letters, a text too long to become a note. Two files are picked, but the
    // notice must say "Added 1 note", so the count comes from what was taken in and not from what
    // was picked.
    const QString tooLong = outFile(QStringLiteral("Essay.md"), QByteArray(12001, 'a'));
    ASSERT_TRUE(finishedAfter(presenter, [&] {
        presenter.picked({QUrl::fromLocalFile(fits), QUrl::fromLocalFile(tooLong)});
    }));
    EXPECT_EQ(presenter.action(), std::nullopt);
    // The whole list is compared, so a second working text or a missing end would fail here.
    EXPECT_EQ(working, (QStringList{QStringLiteral("Importing notes\u2026"), QStringLiteral("-")}));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, QStringLiteral("Added 1 note to Memory."));
    EXPECT_EQ(readNote(QStringLiteral("Recipes")), QStringLiteral("- [ ] bread"));
}

TEST_F(Transfer, ACopyPickedWhileLockedWaitsForTheOwner)
{
    writeNote(QStringLiteral("Bank"), QStringLiteral("Call Monday."));
    writeNote(QStringLiteral("Trip"), QStringLiteral("passport"));
    lockOn();
    ownerCheck->setPasses(false);
    MemoryTransferPresenter presenter(store, lock, settings, host());
    presenter.setAction(MemoryTransfer::copyToFolder);
    EXPECT_TRUE(presenter.pickingFolder());
    presenter.picked({QUrl::fromLocalFile(out.path())});
    // Waits for both conditions: the owner was asked once, and the lock is no longer asking. With
    // the count alone, the checks below could run before the refusal has arrived and would prove
    // nothing.
    ASSERT_TRUE(OruTest::spinUntil([&] { return ownerCheck->asks() == 1 && !lock.asking(); }));
    EXPECT_TRUE(working.isEmpty()) << "no working text before the owner passed";
    EXPECT_FALSE(QFile::exists(out.path() + QStringLiteral("/Bank.md"))) << "a refused check copies nothing";

    ownerCheck->setPasses(true);
    // The action is chosen anew before the second pick, as a person would do from the menu. With
    // the check now passing, Bank and Trip are copied, hence "Copied 2 notes."
    presenter.setAction(MemoryTransfer::copyToFolder);
    ASSERT_TRUE(finishedAfter(presenter, [&] { presenter.picked({QUrl::fromLocalFile(out.path())}); }));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, QStringLiteral("Copied 2 notes."));
    EXPECT_TRUE(QFile::exists(out.path() + QStringLiteral("/Bank.md")));
}

TEST_F(Transfer, ACancelledPanelLeavesTheLastNoticeAndStartsNothing)
{
    MemoryTransferPresenter presenter(store, lock, settings, host());
    presenter.setAction(MemoryTransfer::copyToFolder);
    // A panel that failed to open puts its reason in the notice, which brings the counter to 1
    // without any transfer having started.
    presenter.pickFailed(QStringLiteral("The panel could not open."));
    ASSERT_TRUE(message);
    EXPECT_EQ(message->text, QStringLiteral("The panel could not open."));
    presenter.setAction(MemoryTransfer::importNotes);
    // Cancelling must drop the action without calling the host. Had it cleared the notice, the
    // counter would stand at 2.
    presenter.pickCancelled();
    EXPECT_EQ(presenter.action(), std::nullopt);
    EXPECT_EQ(messages, 1) << "a cancelled panel leaves the notice as it was";
    EXPECT_TRUE(working.isEmpty());
}

TEST_F(Transfer, AnExportStartsAtOnceAndAConfirmedSaveClearsTheNotice)
{
    writeNote(QStringLiteral("Bank"), QStringLiteral("Call Monday."));
    MemoryTransferPresenter presenter(store, lock, settings, host());
    // Puts a notice in place first, so that its clearing at the end of the export can be seen.
    presenter.pickFailed(QStringLiteral("earlier"));
    QSignalSpy zip(&presenter, &MemoryTransferPresenter::zipChanged);
    presenter.setAction(MemoryTransfer::exportZip);
    EXPECT_EQ(presenter.action(), std::nullopt) << "no panel before an export: the action is taken at once";
    EXPECT_FALSE(presenter.pickingFolder() || presenter.pickingFiles());
    // The zip is prepared before the destination is asked for, so the test has to wait for the
    // question before it can answer it.
    ASSERT_TRUE(OruTest::spinUntil([&] { return presenter.askingZipDestination(); }));
    EXPECT_EQ(presenter.zipName(), QStringLiteral("O.ru Memory.zip"));
    EXPECT_EQ(working, (QStringList{QStringLiteral("Preparing your notes\u2026"), QStringLiteral("-")}))
        << "no working text while the person chooses the place";
    const QString destination = out.path() + QStringLiteral("/Notes.zip");
    // Only the chosen destination completes the export, so the finish is awaited around this call
    // and not around the choice of the action.
    ASSERT_TRUE(finishedAfter(presenter, [&] { presenter.zipDestinationChosen(QUrl::fromLocalFile(destination)); }));
    EXPECT_EQ(message, std::nullopt) << "a successful export clears the earlier notice";
    QFile archive(destination);
    ASSERT_TRUE(archive.open(QIODevice::ReadOnly));
    // Zip files begin with the letters "PK", so this tells a real archive from an empty or wrong
    // file without unpacking it.
    EXPECT_TRUE(archive.read(2) == "PK");
}

TEST_F(Transfer, AWashBetweenTheStartAndTheStoreStepCopiesNothing)
{
    writeNote(QStringLiteral("Bank"), QStringLiteral("Call Monday."));
    MemoryTransferPresenter presenter(store, lock, settings, host());
    presenter.setAction(MemoryTransfer::copyToFolder);
    // The wash comes after the generation was read but before the copy runs:
    // the store's launch recovery holds the copy back until then.
    QFutureInterface<void> recovery;
    // A future whose start is reported but not its finish keeps its waiters waiting. It has to be
    // given to the store before the pick, or the copy could run before the wash.
    recovery.reportStarted();
    store.setLaunchRecovery(recovery.future());
    presenter.picked({QUrl::fromLocalFile(out.path())});
    // The order matters: pick, wash, then release. The copy then resumes with a generation older
    // than the store's and must give up.
    store.raiseWashGeneration();
    recovery.reportFinished();
    // Waits for the notice, which here carries the store's own error for a washed step. The
    // missing Bank.md then shows that nothing was written before the refusal.
    ASSERT_TRUE(OruTest::spinUntil([&] { return messages == 1; }));
    EXPECT_EQ(message->text, MemoryStoreError(MemoryStoreError::Case::washed).description());
    EXPECT_FALSE(QFile::exists(out.path() + QStringLiteral("/Bank.md")));
}

} // namespace MemoryTransferTests
