// The Memory tab's two columns share one selection: a note's screen for a
// title (a new one for each title), a new note's editor for ".new", the hint
// for none; the editor and the screen move the selection when they finish.
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/Notes/MemoryTabModel.h"

namespace MemoryTabModelTests {

namespace {

using NotesTesting::NotesFixture;
using NotesTesting::settleAfter;

class MemoryTab : public NotesFixture
{
protected:
    // Built after the base fixture's store, lock and settings and destroyed before them, so what
    // it is given outlives it. It is also built before SetUp runs, so the notes folder does not
    // exist yet at that point.
    MemoryTabModel tab{store, lock, settings};
};

} // namespace

TEST_F(MemoryTab, TheDetailFollowsTheSelection)
{
    EXPECT_EQ(tab.detail(), QStringLiteral("none"));
    EXPECT_EQ(tab.hint(), QStringLiteral("Choose a note, or write a new one."));
    tab.select(QStringLiteral("Bank"));
    EXPECT_EQ(tab.detail(), QStringLiteral("note"));
    MemoryNoteScreenModel *first = tab.screen();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->title(), QStringLiteral("Bank"));
    tab.select(QStringLiteral("Trip"));
    EXPECT_NE(tab.screen(), first) << "another note gets a screen of its own";
    // The new note is started on the sidebar, not on the tab, so the checks below show that the
    // detail follows the sidebar's selection too.
    tab.sidebar()->newNote();
    EXPECT_EQ(tab.detail(), QStringLiteral("new"));
    EXPECT_EQ(tab.screen(), nullptr);
    tab.select(QString());
    EXPECT_EQ(tab.detail(), QStringLiteral("none"));
}

TEST_F(MemoryTab, ANewNoteSavedIsSelectedAndCancelClearsTheSelection)
{
    tab.sidebar()->newNote();
    MemoryEditorModel *editor = tab.newEditor();
    ASSERT_NE(editor, nullptr);
    EXPECT_TRUE(editor->canSave()) << "an empty title is the store's to refuse, not the button's";
    // The spaces around the title are deliberate: the selection awaited below is "Garden", so the
    // title must be trimmed on its way to the store.
    editor->setTitle(QStringLiteral("  Garden  "));
    editor->setText(QStringLiteral("- [ ] water the roses"));
    editor->save();
    // The save ends later, so the test spins the event loop until the selection moves from ".new"
    // to the saved title. The file and the detail are read only after that.
    ASSERT_TRUE(OruTest::spinUntil([&] { return tab.sidebar()->selection() == QStringLiteral("Garden"); }));
    EXPECT_EQ(readNote(QStringLiteral("Garden")), QStringLiteral("- [ ] water the roses"));
    EXPECT_EQ(tab.detail(), QStringLiteral("note"));

    tab.sidebar()->newNote();
    tab.newEditor()->cancel();
    EXPECT_EQ(tab.sidebar()->selection(), QString());
}

TEST_F(MemoryTab, ANewNoteUnderATakenTitleSaysSoAndKeepsTheText)
{
    // Written straight to disk, so the title is taken by a file that the editor was never told
    // about.
    writeNote(QStringLiteral("Garden"), QStringLiteral("old"));
    tab.sidebar()->newNote();
    MemoryEditorModel *editor = tab.newEditor();
    editor->setTitle(QStringLiteral("Garden"));
    editor->setText(QStringLiteral("new"));
    editor->save();
    // The failure text is the sign that the save has ended. Only then do the checks prove that
    // neither the typed text nor the old file was lost.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !editor->failure().isEmpty(); }));
    EXPECT_EQ(editor->text(), QStringLiteral("new"));
    EXPECT_EQ(readNote(QStringLiteral("Garden")), QStringLiteral("old"));
    EXPECT_EQ(tab.sidebar()->selection(), QStringLiteral(".new"));
}

TEST_F(MemoryTab, DeletingTheShownNoteFromItsScreenClearsTheSelection)
{
    writeNote(QStringLiteral("Bank"), QStringLiteral("Call Monday."));
    tab.select(QStringLiteral("Bank"));
    MemoryNoteScreenModel *screen = tab.screen();
    // The screen must have settled after appearing before a deletion is asked for, otherwise the
    // deletion would run against a note still being loaded.
    ASSERT_TRUE(settleAfter(*screen, [&] { screen->appear(); }));
    // Deleting takes two calls, the question and then its confirmation. The test waits on the
    // sidebar's selection, since that is what the screen has to move when the deletion is done.
    screen->askDelete();
    screen->confirmDelete();
    ASSERT_TRUE(OruTest::spinUntil([&] { return tab.sidebar()->selection().isEmpty(); }));
    EXPECT_EQ(tab.detail(), QStringLiteral("none"));
}

} // namespace MemoryTabModelTests
