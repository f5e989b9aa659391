// Moving the notes folder: one move at a time in the whole program, the
// notices of failed moves (with their title-free forms), the place choice
// and the kept line that follow the store, and the notes folder section of
// the Memory settings.
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/Notes/MemoryFolderMoves.h"
#include "oru/Interface/Memory/Notes/MemoryFolderSettingsModel.h"
#include "oru/Interface/Memory/Notes/MemoryPlaceModels.h"
#include "oru/Memory/MemorySwitch.h"

#include <QFutureInterface>
#include <QUrl>

#include <QCoroFuture>

#include <memory>
#include <stdexcept>

namespace MemoryFolderMovesTests {

namespace {

using NotesTesting::NotesFixture;

// Adds a second folder to link to and one `moves` object, which the models in a test share by
// reference. That sharing is what lets a move started in one place refuse a move in another. Moves
// run as coroutines, so a test either holds one at a gate or waits for a model's `settled` signal.
class FolderMoves : public NotesFixture
{
protected:
    void SetUp() override
    {
        // The base comes first, since it prepares what the folder below is created in.
        NotesFixture::SetUp();
        ASSERT_TRUE(QDir().mkpath(syncFolder()));
    }
    QString syncFolder() const { return root.path() + QStringLiteral("/Sync"); }
    QUrl syncUrl() const { return QUrl::fromLocalFile(syncFolder()); }

    MemoryFolderMoves moves;
};

// A gate an operation waits at until the test opens it.
struct Gate
{
    // The future counts as running from the start, so a coroutine that awaits it suspends until
    // open() reports it finished.
    Gate() { interface.reportStarted(); }
    void open() { interface.reportFinished(); }
    // Operations keep a plain pointer to the gate, so a test must open it and wait for the move to
    // end before the gate goes out of scope.
    QFutureInterface<void> interface;
};

// An operation that ends when its gate opens.
MemoryFolderMoves::Operation heldUntil(Gate *gate, MemoryFolderMoves::Result result)
{
    // The captures live in the lambda object, not in the coroutine's frame, and `result` is read
    // after the wait. The Operation must therefore stay alive until its coroutine has finished.
    return [gate, result]() -> QCoro::Task<MemoryFolderMoves::Result> {
        co_await gate->interface.future();
        co_return result;
    };
}

// Where a coroutine leaves its result. The flag is separate from the value because an empty value
// is itself an outcome: a move without a failure ends with none.
template <typename T>
struct Outcome
{
    bool done = false;
    T value{};
};

// QCoro tasks start at once and keep running when the returned Task is dropped, so tests call this
// without keeping what it returns. The shared pointer keeps the outcome alive even if the test
// leaves early.
QCoro::Task<void> collect(QCoro::Task<MemoryFolderMoves::Result> task,
                          std::shared_ptr<Outcome<MemoryFolderMoves::Result>> into)
{
    // The value is stored before the flag is set, so a test that waits for `done` finds the value
    // ready.
    into->value = co_await std::move(task);
    into->done = true;
}

} // namespace

TEST_F(FolderMoves, ASecondMoveIsRefusedAndTheFirstKeepsItsDirection)
{
    Gate gate;
    auto first = std::make_shared<Outcome<MemoryFolderMoves::Result>>();
    // The first move runs up to the closed gate and stays there, so the two attempts below meet a
    // move in progress.
    collect(moves.run(MemoryFolderMoves::Direction::linking, heldUntil(&gate, std::nullopt)), first);
    EXPECT_EQ(moves.movingName(), QStringLiteral("linking"));

    bool secondRan = false;
    auto second = std::make_shared<Outcome<MemoryFolderMoves::Result>>();
    // Records whether it was ever entered. A refusal must come before the operation is started,
    // not after it has run.
    MemoryFolderMoves::Operation never = [&secondRan]() -> QCoro::Task<MemoryFolderMoves::Result> {
        secondRan = true;
        co_return std::nullopt;
    };
    collect(moves.run(MemoryFolderMoves::Direction::unlinking, never), second);
    // No events are processed between the call and this check, so the answer must arrive without
    // suspending.
    ASSERT_TRUE(second->done) << "the refusal comes at once";
    EXPECT_EQ(second->value, (MemoryNotice{MemoryFolderMoves::kStillMoving, std::nullopt}));
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(moves.movingName(), QStringLiteral("linking"));

    // Going back while the link runs: refused without ever showing its working text.
    QStringList working;
    auto third = std::make_shared<Outcome<MemoryFolderMoves::Result>>();
    // A call that clears the text is recorded as "-", so the empty list checked below rules out
    // both showing the working text and clearing it.
    collect(moves.useAppStorage(&store, [&working](std::optional<QString> text) { working.append(text.value_or("-")); }),
            third);
    ASSERT_TRUE(third->done);
    EXPECT_EQ(third->value->text, MemoryFolderMoves::kStillMoving);
    EXPECT_TRUE(working.isEmpty());

    // Opening the gate lets the first move finish. Only then may the direction go back to none, so
    // that another move can start.
    gate.open();
    ASSERT_TRUE(OruTest::spinUntil([&] { return first->done; }));
    EXPECT_EQ(first->value, std::nullopt);
    EXPECT_EQ(moves.moving(), std::nullopt);
}

TEST_F(FolderMoves, TheUnlinkFailureNoticeSaysTheFolderStaysLinked)
{
    const QString lead = MemoryFolderMoves::kUnlinkFailed;
    struct Case
    {
        std::exception_ptr error;
        MemoryNotice expected;
    };
    const MemoryStoreError sameName = MemoryStoreError::sameNameNote(QStringLiteral("Bank"));
    // The error types lead to three shapes of notice. An exception from outside the store adds
    // nothing to the lead. A same-name error adds its description and also needs a second form
    // without the title. An error that names no note has a description but no second form.
    const QList<Case> cases{
        {std::make_exception_ptr(std::runtime_error("disk on fire")), {lead, std::nullopt}},
        {std::make_exception_ptr(sameName),
         {lead + u' ' + sameName.description(), lead + QStringLiteral(" Two notes share a name, so nothing was copied.")}},
        {std::make_exception_ptr(MemoryStoreError(MemoryStoreError::Case::washed)),
         {lead + u' ' + MemoryStoreError(MemoryStoreError::Case::washed).description(), std::nullopt}},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemoryFolderMoves::unlinkFailure(c.error), c.expected);
    EXPECT_FALSE(MemoryFolderMoves::unlinkFailure(cases.first().error).text.endsWith(u' '))
        << "without a description there is no trailing space";
    // Confirms that the second form is needed at all: the store's own words do contain the title.
    EXPECT_TRUE(sameName.description().contains(QStringLiteral("Bank"))) << "the full form names the note";
}

TEST_F(FolderMoves, ThePlaceChoiceLinksAFolderAndGoesBackFollowingTheStore)
{
    writeNote(QStringLiteral("Bank"), QStringLiteral("Call Monday."));
    // Both models are built before the move and never rebuilt, so the later checks prove that they
    // follow the store.
    MemoryFolderChoiceModel choice(store, lock, settings, moves);
    MemoryKeptLineModel kept(store, settings);
    EXPECT_TRUE(choice.appChosen());
    EXPECT_EQ(kept.line(), QStringLiteral("Notes are kept in this app"));

    // Choosing this app while the notes are there already does nothing at all.
    choice.useThisApp();
    // The Memory switch has no stored value yet. It is checked again after the link, where it must
    // be on, so the link is what turned it on.
    EXPECT_FALSE(settings.contains(QString::fromLatin1(MemorySettings::kMemoryOnKey)));
    EXPECT_EQ(moves.moving(), std::nullopt);

    // Leaves an old message in place, so that the successful move has something to clear.
    choice.pickFailed(QStringLiteral("The panel broke."));
    EXPECT_EQ(choice.noticeText(), QStringLiteral("The panel broke."));
    choice.chooseFolder();
    EXPECT_TRUE(choice.picking());
    // The spy counts from here to the end of the test, so the link brings it to 1 and the way back
    // to 2.
    QSignalSpy settled(&choice, &MemoryFolderChoiceModel::settled);
    choice.folderPicked(syncUrl());
    EXPECT_EQ(choice.working(), MemoryFolderMoves::kLinkingText) << "the working text shows at once";
    EXPECT_TRUE(choice.folderChosen()) << "the destination shows chosen during the move";
    EXPECT_FALSE(choice.enabled()) << "both rows are disabled during the move";
    ASSERT_TRUE(OruTest::spinUntil([&] { return settled.count() == 1; }));
    EXPECT_TRUE(choice.noticeText().isEmpty()) << "a successful move clears the earlier notice";
    EXPECT_TRUE(choice.working().isEmpty());
    EXPECT_TRUE(choice.folderChosen());
    EXPECT_TRUE(choice.enabled());
    EXPECT_EQ(kept.line(), QStringLiteral("Notes are kept in Sync"));
    // Linking must bring the existing note into the chosen folder, not merely point the store at
    // it.
    EXPECT_TRUE(QFile::exists(syncFolder() + QStringLiteral("/Bank.md")));
    EXPECT_EQ(settings.boolValue(QString::fromLatin1(MemorySettings::kMemoryOnKey)), true);

    choice.useThisApp();
    EXPECT_EQ(choice.working(), MemoryFolderMoves::kUnlinkingText);
    // The choice already shows the app while the notes are still on their way back, just as the
    // folder was shown during the link.
    EXPECT_TRUE(choice.appChosen());
    ASSERT_TRUE(OruTest::spinUntil([&] { return settled.count() == 2; }));
    EXPECT_TRUE(choice.appChosen());
    EXPECT_EQ(kept.line(), QStringLiteral("Notes are kept in this app"));
    // The note must have the same text after going out to the folder and back.
    EXPECT_EQ(readNote(QStringLiteral("Bank")), QStringLiteral("Call Monday."));
}

TEST_F(FolderMoves, AFailedLinkShowsTheAppChosenAgainWithTheStoresWords)
{
    MemoryFolderChoiceModel choice(store, lock, settings, moves);
    QSignalSpy settled(&choice, &MemoryFolderChoiceModel::settled);
    choice.chooseFolder();
    // The app's own storage cannot be linked as a folder.
    choice.folderPicked(QUrl::fromLocalFile(notesFolder()));
    // A failed move settles too, so the wait is the same as for a success and the notice tells
    // them apart.
    ASSERT_TRUE(OruTest::spinUntil([&] { return settled.count() == 1; }));
    EXPECT_TRUE(choice.appChosen());
    EXPECT_EQ(choice.noticeText(), MemoryStoreError(MemoryStoreError::Case::appOwnFolder).description());
    // The store must be left as it was, with no folder linked.
    EXPECT_EQ(store.folderName(), std::nullopt);
}

TEST_F(FolderMoves, MemoryOffDisablesThePlacesAndALockedNoticeNamesNoNote)
{
    MemoryFolderChoiceModel choice(store, lock, settings, moves);
    // Memory is switched off before the picker is asked for; the request must then be ignored, not
    // kept for later.
    choice.setMemoryOn(false);
    EXPECT_FALSE(choice.enabled());
    choice.chooseFolder();
    EXPECT_FALSE(choice.picking()) << "nothing can be chosen while Memory is off";

    MemoryFolderSettingsModel section(store, lock, settings, moves);
    QSignalSpy settled(&section, &MemoryFolderSettingsModel::settled);
    // A failure naming a note, shown while Memory is locked and then unlocked.
    section.pickFailed(QStringLiteral("x"));
    // The lock goes on after the section was made and has a message, so the section must look at
    // the lock when it acts.
    lockOn();
    // Built apart from the section to compare the two forms of one notice: with Memory locked the
    // text must not contain "Diary", with Memory open it must.
    const MemoryNotice failure =
        MemoryFolderMoves::unlinkFailure(std::make_exception_ptr(MemoryStoreError::unreadableNote(QStringLiteral("Diary"))));
    ASSERT_TRUE(failure.untitled);
    // Going back with nothing linked still runs through the shared move and
    // clears the message; the lock asks the owner first.
    section.useAppStorage();
    // Waits for both the single question to the owner and the end of the move, so a move that
    // skipped the question would not pass.
    ASSERT_TRUE(OruTest::spinUntil([&] { return ownerCheck->asks() == 1 && settled.count() >= 1; }));
    EXPECT_TRUE(section.messageText().isEmpty());
    EXPECT_FALSE(failure.shown(true).contains(QStringLiteral("Diary")));
    EXPECT_TRUE(failure.shown(false).contains(QStringLiteral("Diary")));
}

TEST_F(FolderMoves, TheSettingsSectionRefusesItsMoveWhileAnotherRunsElsewhere)
{
    Gate gate;
    auto elsewhere = std::make_shared<Outcome<MemoryFolderMoves::Result>>();
    // Started on the shared object directly and not through a model, which stands for a move begun
    // in another window.
    collect(moves.run(MemoryFolderMoves::Direction::linking, heldUntil(&gate, std::nullopt)), elsewhere);

    MemoryFolderSettingsModel section(store, lock, settings, moves);
    EXPECT_TRUE(section.working().isEmpty()) << "a move started elsewhere leaves the buttons here enabled";
    QSignalSpy settled(&section, &MemoryFolderSettingsModel::settled);
    section.chooseFolder();
    // The picker may still open while another move runs. The refusal comes only once a folder has
    // been picked.
    ASSERT_TRUE(section.pickingFolder());
    section.folderPicked(syncUrl());
    ASSERT_TRUE(OruTest::spinUntil([&] { return settled.count() == 1; }));
    EXPECT_EQ(section.messageText(), MemoryFolderMoves::kStillMoving);
    EXPECT_TRUE(section.working().isEmpty()) << "the busy answer clears the moving text";
    EXPECT_EQ(store.folderName(), std::nullopt);
    // Let the held move finish before the test ends, because its operation still points at the
    // local gate.
    gate.open();
    ASSERT_TRUE(OruTest::spinUntil([&] { return elsewhere->done; }));
}

TEST_F(FolderMoves, TheSettingsSectionNamesTheFolderAndReadsWhatALargeFolderLeavesOut)
{
    MemoryFolderSettingsModel section(store, lock, settings, moves);
    EXPECT_EQ(section.folderValue(), QStringLiteral("In this app"));
    EXPECT_FALSE(section.linked());
    // A folder inside the notes folder is not read for notes, so it must produce exactly one line
    // about what is left out.
    QDir(notesFolder()).mkdir(QStringLiteral("Old notes"));
    QSignalSpy settled(&section, &MemoryFolderSettingsModel::settled);
    // The folder is read only from here on, and the lines are there once `settled` has been sent.
    section.appear();
    ASSERT_TRUE(OruTest::spinUntil([&] { return settled.count() >= 1; }));
    ASSERT_EQ(section.leftOutLines().size(), 1) << section.leftOutLines().join('|').toStdString();
    EXPECT_TRUE(section.leftOutLines().first().startsWith(QStringLiteral("Only notes at the top of your notes folder")));
    // The store's revision is part of the key, so the key changes whenever the notes do.
    EXPECT_EQ(section.leftOutKey(), QStringLiteral("%1#false#false").arg(store.revision()));

    section.chooseFolder();
    section.folderPicked(syncUrl());
    // Waits for the state itself and not for a count of signals, because the read started by
    // appear() has already sent `settled` at least once.
    ASSERT_TRUE(OruTest::spinUntil([&] { return section.linked() && section.working().isEmpty(); }));
    EXPECT_EQ(section.folderValue(), QStringLiteral("Sync"));
}

TEST_F(FolderMoves, ChangeOpensSettingsOnTheMemoryPane)
{
    // Starts from a different pane, so the value checked below can only have been written by
    // change().
    settings.set(QStringLiteral("oru-mac-settings-pane"), DefaultsValue(QStringLiteral("privacy")));
    MemoryKeptLineModel kept(store, settings);
    int opened = 0;
    // Stands in for the window: the model only reports that settings should open, and the count
    // shows that it does so once.
    kept.openSettings = [&opened] { ++opened; };
    kept.change();
    EXPECT_EQ(settings.stringValue(QStringLiteral("oru-mac-settings-pane")), QStringLiteral("memory"));
    EXPECT_EQ(opened, 1);
}

} // namespace MemoryFolderMovesTests
