// One note's screen over a real notes folder: what it shows in each state,
// ticking a task, the note changed meanwhile, deleting, sharing, renaming in
// the editor, following a rename made elsewhere, and the lock.
#include "NotesTestFixture.h"

#include "oru/Chat/Conversation.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"
#include "oru/Interface/Memory/Notes/MemoryNoteScreenModel.h"
#include "oru/Interface/Memory/Notes/NoteConversations.h"
#include "oru/Platform/ModelStore.h"

namespace MemoryNoteScreenModelTests {

namespace {

using NotesTesting::NotesFixture;
using NotesTesting::settleAfter;

// Each test starts with an "Errands" note on disk and collects what a screen reports to its host
// in the members below. All screens of one test share those members, so a test that opens two
// cannot tell from them which one reported.
class NoteScreen : public NotesFixture
{
protected:
    void SetUp() override
    {
        NotesFixture::SetUp();
        writeNote(QStringLiteral("Errands"), QStringLiteral("# Saturday\n\n- [ ] post office\n- [X] bakery"));
    }
    // Builds a screen, hooks it up and returns once its first reading has settled. The hooks are
    // set before appear(), so a report made during that reading is not lost. The wait is an EXPECT
    // because an ASSERT cannot be used in a function that returns a value.
    std::unique_ptr<MemoryNoteScreenModel> shown(const QString &title)
    {
        auto screen = std::make_unique<MemoryNoteScreenModel>(title, store, lock, settings, &context());
        screen->onGone = [this] { ++gone; };
        screen->onRenamed = [this](const QString &t) { renamedTo = t; };
        screen->onShare = [this](const QString &path) { sharedPath = path; };
        EXPECT_TRUE(settleAfter(*screen, [&] { screen->appear(); }));
        return screen;
    }
    // The screens get this same context, so a conversation a test creates through it is one the
    // screen can find.
    ModelContext &context() { return opened.container->mainContext(); }

    // Lives as long as the fixture, and so longer than the screens, which are locals of the test
    // bodies and hold a pointer to its context.
    StoreContainer::OpenedStore opened = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true);
    // A count instead of a flag, so a deletion reported twice would show.
    int gone = 0;
    QString renamedTo;
    QString sharedPath;
};

} // namespace

TEST_F(NoteScreen, ShowsTheNoteWithItsEditedLineAndItsTasks)
{
    auto screen = shown(QStringLiteral("Errands"));
    EXPECT_EQ(screen->state(), QStringLiteral("note"));
    EXPECT_EQ(screen->noteTitle(), QStringLiteral("Errands"));
    EXPECT_TRUE(screen->editedLine().startsWith(QStringLiteral("Edited "))) << screen->editedLine().toStdString();
    // Four lines of text make three rows: the heading and the two tasks. The empty line gets none.
    EXPECT_EQ(screen->body()->rowCount(), 3);
    EXPECT_EQ(screen->deleteTitle(), QStringLiteral("Delete \u201CErrands\u201D?"));
}

TEST_F(NoteScreen, TheEditedLineStartsLowerCase)
{
    // One moment serves as both the note's date base and the screen's clock, so the two stay
    // exactly a day apart even if midnight passes during the test.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    writeNote(QStringLiteral("Old"), QStringLiteral("x"), now.addDays(-1));
    auto screen = shown(QStringLiteral("Old"));
    // Can be set after the screen has loaded, because the edited line is worked out from the clock
    // when it is asked for.
    screen->clock = [now] { return now; };
    EXPECT_EQ(screen->editedLine(), QStringLiteral("Edited yesterday"));
}

TEST_F(NoteScreen, WideLayoutStartsAtEightHundredTwentyPoints)
{
    // The limit itself counts as wide: 820 is in and 819 is out.
    EXPECT_TRUE(MemoryNoteScreenModel::wideLayout(820));
    EXPECT_FALSE(MemoryNoteScreenModel::wideLayout(819));
}

TEST_F(NoteScreen, TickingATaskWritesTheBoxAndTheListedTextComesBack)
{
    auto screen = shown(QStringLiteral("Errands"));
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->toggleTask(3); }));
    // Settling does not promise that the screen already holds the new text, so this waits for it.
    // A second tick made from the old text would be refused as a change from outside.
    ASSERT_TRUE(OruTest::spinUntil([&] { return screen->note() && screen->note()->text.endsWith(QStringLiteral("- [ ] bakery")); }));
    EXPECT_EQ(readNote(QStringLiteral("Errands")), QStringLiteral("# Saturday\n\n- [ ] post office\n- [ ] bakery"));
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->toggleTask(3); }));
    // The box began as a capital X and comes back as a lower-case x: a tick writes its own form
    // and does not restore the old one.
    ASSERT_TRUE(OruTest::spinUntil([&] { return readNote(QStringLiteral("Errands")).endsWith(QStringLiteral("- [x] bakery")); }));
    EXPECT_EQ(screen->failure(), QString());
}

TEST_F(NoteScreen, ATickOverTextChangedOutsideIsRefusedAndTheNewTextShows)
{
    auto screen = shown(QStringLiteral("Errands"));
    writeNote(QStringLiteral("Errands"), QStringLiteral("- [ ] rewritten elsewhere"));
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->toggleTask(2); }));
    EXPECT_EQ(readNote(QStringLiteral("Errands")), QStringLiteral("- [ ] rewritten elsewhere"));
    // The refusal is reported as a change, and the screen has also read the note again, so the
    // person sees what a next tick would apply to.
    EXPECT_EQ(screen->failure(), MemoryStoreError(MemoryStoreError::Case::changed).description());
    EXPECT_EQ(screen->note()->text, QStringLiteral("- [ ] rewritten elsewhere"));
}

TEST_F(NoteScreen, DeletingTheNoteTellsTheHostAndTheFileIsGone)
{
    auto screen = shown(QStringLiteral("Errands"));
    // This only raises the question. Nothing is deleted until confirmDelete().
    screen->askDelete();
    EXPECT_TRUE(screen->deleteAsking());
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->confirmDelete(); }));
    EXPECT_EQ(gone, 1);
    EXPECT_FALSE(QFile::exists(notePath(QStringLiteral("Errands"))));
}

TEST_F(NoteScreen, ANoteDeletedElsewhereSaysSoWithItsConversationWhenItHadOne)
{
    // The order matters: this screen is made before the conversation exists and the next one
    // after. That is the only difference between them, and it decides which of the two messages
    // each shows.
    auto plain = shown(QStringLiteral("Errands"));
    auto withTalk = [&] {
        NoteConversations::findOrCreate(QStringLiteral("Errands"), context());
        return shown(QStringLiteral("Errands"));
    }();
    ASSERT_TRUE(withTalk->conversationId().has_value());
    ASSERT_TRUE(settleAfter(*withTalk, [&] {
        store.removeNote(QStringLiteral("Errands"), std::nullopt, store.washGeneration(), false,
                        [](const QString &) { return true; });
    }));
    // The wait above watched only the other screen, so this one needs its own.
    ASSERT_TRUE(OruTest::spinUntil([&] { return plain->state() == QStringLiteral("missing"); }));
    EXPECT_EQ(plain->message(), QStringLiteral("This note is no longer there.")) << "made before the conversation was";
    EXPECT_EQ(withTalk->state(), QStringLiteral("deleted"));
    EXPECT_EQ(withTalk->message(), QStringLiteral("This note was deleted"));
}

TEST_F(NoteScreen, AFolderThatCannotBeReachedShowsTheUnavailableState)
{
    ASSERT_TRUE(QDir(notesFolder()).removeRecursively());
    // A plain file now stands where the folder was, so the folder can be neither read nor simply
    // created again.
    QFile blocker(notesFolder());
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto screen = shown(QStringLiteral("Errands"));
    // Checks only that loading has ended without a note. Which state is shown instead is not
    // pinned down here.
    EXPECT_NE(screen->state(), QStringLiteral("note"));
    EXPECT_NE(screen->state(), QStringLiteral("loading"));
}

TEST_F(NoteScreen, SharingWritesACopyIntoANewExportFolderEachTime)
{
    auto screen = shown(QStringLiteral("Errands"));
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->share(); }));
    // Kept now, because the next share overwrites sharedPath.
    const QString first = sharedPath;
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->share(); }));
    ASSERT_FALSE(first.isEmpty());
    EXPECT_NE(QFileInfo(first).absolutePath(), QFileInfo(sharedPath).absolutePath());
    EXPECT_TRUE(QFileInfo(first).absolutePath().contains(QStringLiteral("oru-memory-export-")));
    QFile copy(sharedPath);
    ASSERT_TRUE(copy.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(copy.readAll()), readNote(QStringLiteral("Errands")));
    // Every share made a folder of its own, so both copies have to be discarded.
    MemoryStore::discardExport(first);
    MemoryStore::discardExport(sharedPath);
}

TEST_F(NoteScreen, SavingUnderANewCaseRetitlesItsConversationsAndTellsTheHost)
{
    // The conversation is made before the screen so that there is one to retitle. The same object
    // is checked at the end, which shows that it was renamed and not replaced.
    auto conversation = NoteConversations::findOrCreate(QStringLiteral("Errands"), context());
    auto screen = shown(QStringLiteral("Errands"));
    screen->edit();
    ASSERT_TRUE(screen->editing());
    MemoryEditorModel *editor = screen->editor();
    // Only the case differs. Where the file system ignores case, both spellings name the same
    // file, so the new title must not be taken for another note's.
    editor->setTitle(QStringLiteral("errands"));
    QSignalSpy saved(editor, &MemoryEditorModel::saved);
    // A successful save closes the editor, which may be destroyed with it. The pointer turns null
    // then, so the failure message below can check it before reading from the editor.
    const QPointer<MemoryEditorModel> watched(editor);
    editor->save();
    // Said when it fails: what the save reported, so a rare failure shows where it stopped.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !renamedTo.isEmpty(); }))
        << "saved " << saved.count() << " time(s) as "
        << (saved.isEmpty() ? std::string("-") : saved.first().first().toString().toStdString()) << "; editor "
        << (watched ? "failure \"" + watched->failure().toStdString() + "\"" : std::string("gone")) << "; editing "
        << screen->editing() << "; screen state " << screen->state().toStdString();
    EXPECT_EQ(renamedTo, QStringLiteral("errands"));
    EXPECT_FALSE(screen->editing());
    EXPECT_EQ(conversation->memoryTitle(), QStringLiteral("errands"));
}

TEST_F(NoteScreen, ARenameShownBeforeTheSaveReturnsIsStillFollowed)
{
    auto conversation = NoteConversations::findOrCreate(QStringLiteral("Errands"), context());
    auto screen = shown(QStringLiteral("Errands"));
    screen->edit();
    MemoryEditorModel *editor = screen->editor();
    editor->setTitle(QStringLiteral("errands"));
    // The store's change can reach the screen before the editor's own report does; the
    // screen then already shows the new spelling when the save comes back.
    bool reloaded = false;
    // Runs inside the editor's report of its save and holds that report up, spinning the event
    // loop until the screen has read the note again and shows "errands".
    QObject::connect(editor, &MemoryEditorModel::saved, screen.get(), [&] {
        reloaded = settleAfter(*screen, [&] { store.bumpRevision(); })
            && OruTest::spinUntil([&] { return screen->noteTitle() == QStringLiteral("errands"); });
    });
    editor->save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !screen->editing(); }));
    // Without this check the test could pass even if the reload never came before the end of the
    // save, which is the order it is about.
    ASSERT_TRUE(reloaded);
    // The title on screen already equals the saved one by now, so a rename found by comparing
    // those two would be missed and the host never told.
    EXPECT_EQ(renamedTo, QStringLiteral("errands"));
    EXPECT_EQ(conversation->memoryTitle(), QStringLiteral("errands"));
}

TEST_F(NoteScreen, SavingWithTheSameTitleOnlyClosesTheEditor)
{
    auto screen = shown(QStringLiteral("Errands"));
    screen->edit();
    screen->editor()->setText(QStringLiteral("new text"));
    screen->editor()->save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !screen->editing(); }));
    EXPECT_TRUE(renamedTo.isEmpty());
    // The editor closes before the new text is certain to be on the screen, so the text is waited
    // for separately.
    ASSERT_TRUE(OruTest::spinUntil([&] { return screen->note() && screen->note()->text == QStringLiteral("new text"); }));
}

TEST_F(NoteScreen, AnEditOverANoteChangedMeanwhileKeepsThePersonsText)
{
    auto screen = shown(QStringLiteral("Errands"));
    screen->edit();
    screen->editor()->setText(QStringLiteral("mine"));
    // Written after the editor opened, so the text the edit began from is no longer the one on
    // disk.
    writeNote(QStringLiteral("Errands"), QStringLiteral("theirs"));
    screen->editor()->save();
    ASSERT_TRUE(OruTest::spinUntil([&] { return !screen->editor()->failure().isEmpty(); }));
    EXPECT_EQ(screen->editor()->failure(), MemoryEditorModel::kChangedText);
    // Neither version is lost: the editor stays open with the person's text, and the file keeps
    // the other.
    EXPECT_EQ(screen->editor()->text(), QStringLiteral("mine"));
    EXPECT_EQ(readNote(QStringLiteral("Errands")), QStringLiteral("theirs"));
}

TEST_F(NoteScreen, ARenameElsewhereIsFollowedOnlyWhenTheOldTitleIsGone)
{
    NoteConversations::findOrCreate(QStringLiteral("Errands"), context());
    auto screen = shown(QStringLiteral("Errands"));
    // An answer's memory work renames the note and moves its conversation.
    QFile::rename(notePath(QStringLiteral("Errands")), notePath(QStringLiteral("Weekend")));
    // Both the file and the conversation have moved before the screen is told to look again. It
    // then finds its old title gone and can learn the new one from the conversation.
    NoteConversations::retitle(QStringLiteral("Errands"), QStringLiteral("Weekend"), context());
    ASSERT_TRUE(settleAfter(*screen, [&] { store.bumpRevision(); }));
    EXPECT_EQ(renamedTo, QStringLiteral("Weekend"));
}

TEST_F(NoteScreen, WhileLockedNothingIsReadAndUnlockingReadsTheNote)
{
    lockOn();
    // Built by hand because shown() waits for a reading to settle, and none is to start while the
    // lock is on.
    auto screen = std::make_unique<MemoryNoteScreenModel>(QStringLiteral("Errands"), store, lock, settings, &context());
    screen->appear();
    // Lets queued work run, so a reading started in spite of the lock would have a chance to show.
    QCoreApplication::processEvents();
    EXPECT_FALSE(screen->gate()->isOpen());
    EXPECT_EQ(screen->state(), QStringLiteral("loading"));
    ASSERT_TRUE(settleAfter(*screen, [&] { unlock(); }));
    EXPECT_TRUE(screen->gate()->isOpen());
    EXPECT_EQ(screen->state(), QStringLiteral("note"));
}

TEST_F(NoteScreen, TheLockGateOpensWithTheSettingOffOrAfterTheOwnerPasses)
{
    MemoryLockGateModel gate(lock, settings);
    EXPECT_TRUE(gate.isOpen()) << "the setting is off";
    // Removing the key is not the same as storing "off": only a stored value opens the gate
    // without a check.
    settings.remove(MemoryLock::kLockSettingKey);
    EXPECT_FALSE(gate.isOpen()) << "an absent setting counts as on";
    ownerCheck->setPasses(false);
    gate.unlockNow();
    // The check answers later, and the failure text is the sign that it has. Testing isOpen()
    // straight away would pass before the owner check had run.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !gate.failure().isEmpty(); }));
    EXPECT_FALSE(gate.isOpen());
    ownerCheck->setPasses(true);
    gate.unlockNow();
    ASSERT_TRUE(OruTest::spinUntil([&] { return gate.isOpen(); }));

    // Without any password the locked view opens Memory by itself.
    MemoryLock other(std::make_shared<InMemoryOwnerCheck>(OwnerCheck::Readiness::NoPassword));
    // Uses a lock of its own, since the first is already open. The setting is still absent, so
    // this gate starts closed.
    MemoryLockGateModel second(other, settings);
    EXPECT_FALSE(second.isOpen());
    // No unlockNow() is needed here: with no password to ask for, showing the locked view is
    // enough to open it.
    second.lockedViewShown();
    ASSERT_TRUE(OruTest::spinUntil([&] { return second.isOpen(); }));
}

} // namespace MemoryNoteScreenModelTests
