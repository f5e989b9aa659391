// The Memory tab's sidebar over a real notes folder: reading the notes, the
// search, the delete confirmation, the lock, and the transfer actions.
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/Notes/MemoryListing.h"
#include "oru/Interface/Memory/Notes/MemorySidebarModel.h"

#include <QCoreApplication>
#include <QThreadPool>

namespace MemorySidebarModelTests {

namespace {

using NotesTesting::NotesFixture;
using NotesTesting::settleAfter;

// Titles come in row order, so comparing this list checks the sorting as well as which notes are
// there.
QStringList shown(MemorySidebarModel &model)
{
    QStringList out;
    for (const MemoryNote &n : model.notes()->rows())
        out.append(n.title);
    return out;
}

// Starts each test with three notes one minute apart, Trip the newest and Pasta the oldest. The
// searches below lean on their words: "water" is found in Pasta alone, "monday" in Bank alone and
// "lisbon" in Trip alone.
class MemorySidebar : public NotesFixture
{
protected:
    void SetUp() override
    {
        NotesFixture::SetUp();
        // Fixed times a minute apart keep the order independent of how fast the files are written.
        const QDateTime base(QDate(2026, 5, 1), QTime(9, 0), QTimeZone::utc());
        writeNote(QStringLiteral("Pasta"), QStringLiteral("Boil the water first."), base);
        writeNote(QStringLiteral("Bank"), QStringLiteral("Call the bank on Monday."), base.addSecs(60));
        writeNote(QStringLiteral("Trip"), QStringLiteral("Flights to Lisbon."), base.addSecs(120));
    }
    // Hands back a model whose first reading has settled, so a test can look at its rows at once.
    // The check is an EXPECT because a fatal ASSERT cannot be used in a function that returns a
    // value.
    std::unique_ptr<MemorySidebarModel> appeared()
    {
        auto model = std::make_unique<MemorySidebarModel>(store, lock, settings);
        EXPECT_TRUE(settleAfter(*model, [&] { model->appear(); }));
        return model;
    }
};

} // namespace

TEST_F(MemorySidebar, ReadsTheNotesNewestFirstWithTheKeptLine)
{
    auto model = appeared();
    EXPECT_EQ(model->stateName(), QStringLiteral("notes"));
    EXPECT_EQ(shown(*model), (QStringList{"Trip", "Bank", "Pasta"}));
    EXPECT_EQ(model->footer(), QStringLiteral("3 notes, kept until you delete them"));
    EXPECT_TRUE(model->showsNotes());
    EXPECT_TRUE(model->showsSkills());
    EXPECT_FALSE(model->showsEmptyText());
    EXPECT_FALSE(model->locked());
}

TEST_F(MemorySidebar, TheSearchNarrowsTheRowsButTheFooterCountsEveryNote)
{
    auto model = appeared();
    // The word stands in the note's text, not its title, and there with a capital L: the search
    // covers the body and ignores case.
    ASSERT_TRUE(settleAfter(*model, [&] { model->setQuery(QStringLiteral("lisbon")); }));
    EXPECT_EQ(shown(*model), QStringList{"Trip"});
    EXPECT_EQ(model->footer(), QStringLiteral("3 notes, kept until you delete them"));
    EXPECT_FALSE(model->showsSkills()) << "the skills hide while a search runs";

    ASSERT_TRUE(settleAfter(*model, [&] { model->setQuery(QStringLiteral("zebra")); }));
    EXPECT_TRUE(model->showsNoMatches());
    EXPECT_FALSE(model->showsNotes());
    EXPECT_FALSE(model->showsSkills());

    // A query of spaces counts as no query, so every row and the skills come back.
    ASSERT_TRUE(settleAfter(*model, [&] { model->setQuery(QStringLiteral("   ")); }));
    EXPECT_EQ(shown(*model), (QStringList{"Trip", "Bank", "Pasta"}));
    EXPECT_TRUE(model->showsSkills());
}

// The search runs off the interface thread: until its rows come, the list
// shows the rows of the query before (and says so), and a search overtaken
// by a newer query never shows its rows, whatever order the workers end in.
TEST_F(MemorySidebar, OnlyTheNewestQueryShowsItsRows)
{
    // The queries are typed one straight after another; the rows and the no-matches flag are what
    // must remain once every search has ended.
    struct Case
    {
        QStringList typed;
        QStringList rows;
        bool noMatches;
    };
    // In the fifth case "water" alone would leave Pasta and "lisbon" Trip, but "monday" is typed
    // last, so Bank must remain. In the last case the cleared field overtakes "water": if that
    // search still showed its rows, Pasta would stand alone instead of all three.
    const Case cases[] = {
        {{"lisbon", "bank"}, {"Bank"}, false},
        {{"bank", "zebra"}, {}, true},
        {{"zebra", "lisbon"}, {"Trip"}, false},
        {{"lisbon", "   "}, {"Trip", "Bank", "Pasta"}, false},
        {{"   ", "water", "lisbon", "monday"}, {"Bank"}, false},
        {{"water", ""}, {"Trip", "Bank", "Pasta"}, false},
    };
    for (const Case &c : cases) {
        auto model = appeared();
        const QStringList before = shown(*model);
        // The whole list is typed within one action, with no return to the event loop between
        // queries, so each query is set before the results of the one before can be delivered.
        ASSERT_TRUE(settleAfter(*model, [&] {
            for (const QString &query : c.typed) {
                model->setQuery(query);
                // Nothing is searched on this thread: the rows stay until
                // the search's own rows come (an empty query shows them all
                // at once).
                if (!query.trimmed().isEmpty()) {
                    EXPECT_EQ(shown(*model), before) << c.typed.join(u',').toStdString();
                }
            }
        })) << c.typed.join(u',').toStdString();
        // Every search started has ended and its end has been delivered.
        QThreadPool::globalInstance()->waitForDone();
        // A late result of an overtaken search could otherwise arrive after the checks and go
        // unnoticed. The second pass delivers events that handlers posted during the first.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        EXPECT_EQ(shown(*model), c.rows) << c.typed.join(u',').toStdString();
        EXPECT_EQ(model->showsNoMatches(), c.noMatches) << c.typed.join(u',').toStdString();
        EXPECT_EQ(model->showsSkills(), c.typed.last().trimmed().isEmpty()) << c.typed.join(u',').toStdString();
    }
}

// A new reading while a search is typed is searched too: the rows that come
// are the search's over the new notes, and the reading settles with them.
TEST_F(MemorySidebar, AWriteDuringASearchIsSearchedBeforeItSettles)
{
    // No note mentions roses yet, so the search starts out empty; the note saved next is the first
    // it can find.
    auto model = appeared();
    ASSERT_TRUE(settleAfter(*model, [&] { model->setQuery(QStringLiteral("roses")); }));
    EXPECT_TRUE(model->showsNoMatches());
    // The write goes to the store and nothing is called on the model, which has to notice it and
    // run the typed search again by itself.
    ASSERT_TRUE(settleAfter(*model, [&] {
        store.saveNote(QStringLiteral("Garden"), QStringLiteral("Water the roses."),
                       std::optional<MemoryStore::Replacing>(), store.washGeneration(), false);
    }));
    EXPECT_EQ(shown(*model), QStringList{"Garden"});
    EXPECT_FALSE(model->showsNoMatches());
    EXPECT_EQ(model->footer(), QStringLiteral("4 notes, kept until you delete them"));
}

TEST_F(MemorySidebar, AWriteAnywhereIsShownByRowWithoutRereadingByHand)
{
    auto model = appeared();
    // The spies are attached after the first reading, so they count just the changes caused by the
    // save.
    QSignalSpy resets(model->notes(), &QAbstractItemModel::modelReset);
    QSignalSpy inserted(model->notes(), &QAbstractItemModel::rowsInserted);
    ASSERT_TRUE(settleAfter(*model, [&] {
        store.saveNote(QStringLiteral("Garden"), QStringLiteral("Water the roses."),
                       std::optional<MemoryStore::Replacing>(),
                       store.washGeneration(), false);
    }));
    EXPECT_EQ(shown(*model).first(), QStringLiteral("Garden"));
    EXPECT_EQ(shown(*model).size(), 4);
    // One inserted row and no reset: a reset would make an attached view drop its state and
    // rebuild its rows.
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(resets.count(), 0);
}

TEST_F(MemorySidebar, NoNotesShowTheEmptyTextAndTheSkills)
{
    // The files go before the model is made, so its very first reading finds an empty folder.
    for (const QString &t : {QStringLiteral("Pasta"), QStringLiteral("Bank"), QStringLiteral("Trip")})
        QFile::remove(notePath(t));
    auto model = appeared();
    EXPECT_TRUE(model->showsEmptyText());
    EXPECT_FALSE(model->showsNotes());
    EXPECT_TRUE(model->showsSkills());
    EXPECT_EQ(model->emptyText(), QStringLiteral("Nothing here yet. Ask Oru to remember something, or write a note."));
}

TEST_F(MemorySidebar, AFolderThatCannotBeReadShowsTheUnavailableState)
{
    ASSERT_TRUE(QDir(notesFolder()).removeRecursively());
    QFile blocker(notesFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));  // a file where the folder should be
    blocker.close();
    auto model = appeared();
    EXPECT_EQ(model->stateName(), QStringLiteral("unavailable"));
    // Unlike an empty folder, which keeps the skills on show, an unreadable one hides them.
    EXPECT_FALSE(model->showsSkills());
}

TEST_F(MemorySidebar, DeletingTheSelectedNoteClearsTheSelectionAndAnotherKeepsIt)
{
    auto model = appeared();
    // The selection is held as a title, not a row, so it still points at Bank when Trip's row
    // above it goes away.
    model->setSelection(QStringLiteral("Bank"));
    // Asking takes a row and only raises the question; the file stays until confirmDelete.
    model->askDelete(model->notes()->rowOf(QStringLiteral("Trip")));
    EXPECT_TRUE(model->deleteAsking());
    EXPECT_EQ(model->deleteTitle(), QStringLiteral("Delete \u201CTrip\u201D?"));
    ASSERT_TRUE(settleAfter(*model, [&] { model->confirmDelete(); }));
    EXPECT_FALSE(model->deleteAsking());
    EXPECT_EQ(model->selection(), QStringLiteral("Bank"));
    EXPECT_FALSE(QFile::exists(notePath(QStringLiteral("Trip"))));
    // The rows follow from a reading of the folder, which may come after the delete has settled,
    // so the list is waited for separately.
    ASSERT_TRUE(OruTest::spinUntil([&] { return shown(*model) == QStringList({"Bank", "Pasta"}); }));

    model->deleteCommand();  // the Delete key on the selected row
    EXPECT_EQ(model->deleteTitle(), QStringLiteral("Delete \u201CBank\u201D?"));
    model->confirmDelete();
    // The folder's reading that the delete sets off settles the model too,
    // and may do so before the delete itself has come back: wait for the
    // delete's own outcome.
    ASSERT_TRUE(OruTest::spinUntil([&] { return model->selection().isEmpty(); }));
    EXPECT_FALSE(QFile::exists(notePath(QStringLiteral("Bank"))));
    EXPECT_EQ(model->failureText(), QString());
}

TEST_F(MemorySidebar, TheDeleteKeyWithoutASelectionAsksNothingAndCancelKeepsTheNote)
{
    auto model = appeared();
    model->deleteCommand();
    EXPECT_FALSE(model->deleteAsking());
    // A selected title that has no row in the list is treated like no selection.
    model->setSelection(QStringLiteral("Nowhere"));
    model->deleteCommand();
    EXPECT_FALSE(model->deleteAsking());

    // Row 0 is Trip, the newest note. Cancelling must also forget which note was asked about, or
    // the confirm below would still delete it.
    model->askDelete(0);
    model->cancelDelete();
    EXPECT_FALSE(model->deleteAsking());
    model->confirmDelete();  // nothing waits: nothing happens
    EXPECT_TRUE(QFile::exists(notePath(QStringLiteral("Trip"))));
}

TEST_F(MemorySidebar, ANoteChangedSinceItWasListedIsNotDeletedAndTheLineSaysWhy)
{
    auto model = appeared();
    model->askDelete(model->notes()->rowOf(QStringLiteral("Pasta")));
    // The write falls between the question and the confirm, so the file no longer matches the note
    // as it was listed; the delete must then refuse and leave the newer text in place.
    writeNote(QStringLiteral("Pasta"), QStringLiteral("Changed outside the app."));
    ASSERT_TRUE(settleAfter(*model, [&] { model->confirmDelete(); }));
    EXPECT_TRUE(QFile::exists(notePath(QStringLiteral("Pasta"))));
    EXPECT_FALSE(model->failureText().isEmpty());
}

TEST_F(MemorySidebar, WhileLockedNothingIsReadAndUnlockingReadsTheNotes)
{
    lockOn();
    auto model = std::make_unique<MemorySidebarModel>(store, lock, settings);
    // Called without waiting for the model to settle, because while locked no reading starts that
    // could settle.
    model->appear();
    EXPECT_TRUE(model->locked());
    QCoreApplication::processEvents();
    // The state stays at loading rather than showing the empty text, which would wrongly say there
    // are no notes.
    EXPECT_EQ(model->stateName(), QStringLiteral("loading"));
    EXPECT_EQ(model->notes()->count(), 0);
    // Unlocking alone sets off the reading; appear is not called a second time.
    ASSERT_TRUE(settleAfter(*model, [&] { unlock(); }));
    EXPECT_FALSE(model->locked());
    EXPECT_EQ(shown(*model), (QStringList{"Trip", "Bank", "Pasta"}));
}

TEST_F(MemorySidebar, CopyAndExportWaitForTheOwnerWhileImportDoesNot)
{
    lockOn();
    ownerCheck->setPasses(false);
    MemorySidebarModel model(store, lock, settings);
    // Import brings notes in and reveals none, so it starts at once, with the lock on and no owner
    // check.
    model.askTransfer(QStringLiteral("importNotes"));
    EXPECT_EQ(model.transfer(), QStringLiteral("importNotes"));
    EXPECT_EQ(ownerCheck->asks(), 0);

    // Clears the import, so that the empty transfer checked after the refusal comes from the
    // refusal itself.
    model.setTransfer(QString());
    model.askTransfer(QStringLiteral("exportZip"));
    // Waits for the lock to stop asking as well as for the count, since the count may rise before
    // the answer has been dealt with.
    ASSERT_TRUE(OruTest::spinUntil([&] { return ownerCheck->asks() == 1 && !lock.asking(); }));
    EXPECT_EQ(model.transfer(), QString()) << "a refused owner check runs nothing";

    ownerCheck->setPasses(true);
    model.askTransfer(QStringLiteral("copyToFolder"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return model.transfer() == QStringLiteral("copyToFolder"); }));
    // The count runs over the whole test: one refused check and one passed, so the earlier answer
    // was not reused.
    EXPECT_EQ(ownerCheck->asks(), 2);
}

TEST_F(MemorySidebar, TheLeftOutLinesOfALockedMemoryReadTitlesOnly)
{
    lockOn();
    std::optional<MemoryLeftOut> leftOut;
    bool done = false;
    // The coroutine reaches its captures through this lambda object, so the lambda is kept in a
    // named variable that lives on while the load is suspended; a temporary one would be gone
    // after the call.
    auto run = [&]() -> QCoro::Task<void> {
        leftOut = co_await MemoryLeftOut::load(store, lock);
        done = true;
    };
    // The returned task is not awaited: it starts running at once, and the flag tells when it has
    // finished.
    run();
    ASSERT_TRUE(OruTest::spinUntil([&] { return done; }));
    ASSERT_TRUE(leftOut.has_value());
    for (const MemoryNote &n : leftOut->catalog.notes)
        EXPECT_TRUE(n.text.isEmpty()) << "no note's text is read while Memory is locked";
}

TEST_F(MemorySidebar, GoingBackToThisAppsStorageRunsOneMoveAtATime)
{
    MemoryUnavailableModel first(store, lock, settings);
    // The two models share the running move, which is why moveRunning is asked of the class and
    // not of either object.
    MemoryUnavailableModel second(store, lock, settings);
    QSignalSpy firstDone(&first, &MemoryUnavailableModel::settled);
    first.useAppStorage();
    EXPECT_EQ(first.working(), MemoryUnavailableModel::kWorkingText);
    EXPECT_TRUE(MemoryUnavailableModel::moveRunning());
    // No events are processed since the first call, so the first move cannot have been reported
    // finished and the second must be refused.
    second.useAppStorage();
    EXPECT_EQ(second.failureText(), MemoryUnavailableModel::kStillMovingText);
    EXPECT_EQ(second.working(), QString()) << "a refused move shows no working text";
    // When the first model settles, its working text is cleared and the shared mark is released,
    // so a later move can start.
    ASSERT_TRUE(OruTest::spinUntil([&] { return firstDone.count() == 1; }));
    EXPECT_EQ(first.working(), QString());
    EXPECT_FALSE(MemoryUnavailableModel::moveRunning());
}

TEST_F(MemorySidebar, GoingBackWhileLockedAsksTheOwnerFirst)
{
    lockOn();
    ownerCheck->setPasses(false);
    MemoryUnavailableModel model(store, lock, settings);
    model.useAppStorage();
    // As with the transfers, both the count and the end of asking are awaited, so the checks below
    // see the state after the refusal.
    ASSERT_TRUE(OruTest::spinUntil([&] { return ownerCheck->asks() == 1 && !lock.asking(); }));
    EXPECT_EQ(model.working(), QString());
    EXPECT_FALSE(MemoryUnavailableModel::moveRunning()) << "refused: nothing moved";
}

} // namespace MemorySidebarModelTests
