// The note editor: its drafts (kept on every change, back when the editor
// opens again, gone after Cancel or a save that left nothing unsaved), the
// count against the limit, the conflict guard, and typing while a save runs.
#include "NotesTestFixture.h"

#include "oru/Interface/Memory/Notes/MemoryEditorModel.h"
#include "oru/Memory/Store/MemoryEditorDrafts.h"
#include "oru/Platform/Crypto.h"

#include <QLocale>

#include <memory>

namespace MemoryEditorModelTests {

namespace {

using NotesTesting::NotesFixture;

// Builds editors over the base fixture's store and records what they tell their host. A draft
// outlives its editor, so a test closes one editor, opens another and checks what comes back. A
// save ends later than the call that starts it, and its outcome is read from the editor's failure
// text, `savedTitles` and the file on disk.
class MemoryEditor : public NotesFixture
{
protected:
    std::optional<MemoryNote> noteOf(const QString &title) { return store.withNotes(title); }

    // Without a note the editor makes a new one; with a note it edits that one. Both callbacks
    // capture the fixture, so an editor must not outlive it.
    std::unique_ptr<MemoryEditorModel> editorFor(const std::optional<MemoryNote> &note)
    {
        auto editor = std::make_unique<MemoryEditorModel>(store, note);
        editor->onSaved = [this](const QString &title) { savedTitles.append(title); };
        editor->onCancel = [this] { ++cancels; };
        return editor;
    }

    // Saves and waits for the save to end.
    bool saveAndWait(MemoryEditorModel &editor)
    {
        // The spy is created before save(), so an end that comes at once is not missed. The result
        // only says that the save ended: a refused save returns true as well, and false means the
        // wait ran out.
        QSignalSpy ended(&editor, &MemoryEditorModel::saveEnded);
        editor.save();
        return OruTest::spinUntil([&] { return ended.count() > 0; });
    }

    // Grows only when the host is told that a save is complete. It stays empty after a refused
    // save and after one that leaves newer typing behind.
    QStringList savedTitles;
    int cancels = 0;
};

} // namespace

TEST_F(MemoryEditor, NewNoteEditorsShareOneDraftUntilCancel)
{
    {
        // The inner scope destroys the first editor without Cancel, which is how an editor that is
        // simply closed behaves.
        auto first = editorFor(std::nullopt);
        // A new note starts in the title field; an existing one, in the next test, starts in its
        // text.
        EXPECT_EQ(first->firstFocus(), QStringLiteral("title"));
        first->setTitle(QStringLiteral("Groceries"));
        first->setText(QStringLiteral("- [ ] milk"));
    }
    auto second = editorFor(std::nullopt);
    EXPECT_EQ(second->title(), QStringLiteral("Groceries")) << "closed without Cancel: the draft stays";
    EXPECT_EQ(second->text(), QStringLiteral("- [ ] milk"));
    second->cancel();
    EXPECT_EQ(cancels, 1);
    auto third = editorFor(std::nullopt);
    EXPECT_EQ(third->title(), QString()) << "Cancel removes the draft";
    EXPECT_EQ(third->text(), QString());
}

TEST_F(MemoryEditor, AnEditedNoteComesBackFromItsDraftWithItsVersion)
{
    writeNote(QStringLiteral("Bank"), QStringLiteral("Call Monday."));
    // This copy is kept to the end of the test, where it names the draft to look up after the
    // failed save.
    const std::optional<MemoryNote> note = noteOf(QStringLiteral("Bank"));
    ASSERT_TRUE(note);
    {
        auto editor = editorFor(note);
        EXPECT_EQ(editor->firstFocus(), QStringLiteral("text"));
        editor->setText(QStringLiteral("Call Tuesday."));
    }
    // The file changes on disk while the editor is closed.
    writeNote(QStringLiteral("Bank"), QStringLiteral("Someone else wrote this."));
    // The editor is handed the new version from disk, yet both the text and the expected version
    // must come from the draft. Taking the version from the note instead would let the save
    // overwrite the other person's text.
    auto again = editorFor(noteOf(QStringLiteral("Bank")));
    EXPECT_EQ(again->text(), QStringLiteral("Call Tuesday."));
    ASSERT_TRUE(again->replacing());
    EXPECT_EQ(again->replacing()->expected, Crypto::sha256Hex(QByteArray("Call Monday.")))
        << "the draft keeps the version it started from, so the change on disk is still caught";
    // True here means only that the save ended. That it failed is shown by the checks that follow.
    ASSERT_TRUE(saveAndWait(*again));
    EXPECT_EQ(again->failure(), MemoryEditorModel::kChangedText);
    EXPECT_EQ(again->text(), QStringLiteral("Call Tuesday.")) << "the person's text stays";
    EXPECT_EQ(readNote(QStringLiteral("Bank")), QStringLiteral("Someone else wrote this."));
    EXPECT_TRUE(MemoryEditorDrafts::draft(note->folderQualifiedTitle())) << "a failed save keeps the draft";
    EXPECT_TRUE(savedTitles.isEmpty());
}

TEST_F(MemoryEditor, TheCountFollowsUtf16UnitsAndTheLimitHoldsSaveBack)
{
    // One character, four bytes in UTF-8 and two units in UTF-16, so it tells apart the three ways
    // of counting.
    const QString emoji = QString::fromUtf8("\xF0\x9F\x8C\xB1");  // outside the basic plane: two units
    struct Case
    {
        QString text;
        bool over;
    };
    // The limit itself is allowed: 11998 letters and the emoji make 11998 + 2 = 12000 and pass,
    // while 11999 + 2 = 12001 is over. Counted as whole characters, the last case would be exactly
    // 12000 and would wrongly pass.
    const QList<Case> cases{
        {QString(12000, u'a'), false},
        {QString(12001, u'a'), true},
        {QString(11998, u'a') + emoji, false},
        {QString(11999, u'a') + emoji, true},
    };
    auto editor = editorFor(std::nullopt);
    for (const Case &c : cases) {
        editor->setText(c.text);
        SCOPED_TRACE(c.text.size());
        EXPECT_EQ(editor->overLimit(), c.over);
        EXPECT_EQ(editor->canSave(), !c.over);
        EXPECT_EQ(editor->countAccessibleText().endsWith(QStringLiteral(", over the limit")), c.over);
    }
    // The locale is passed in, so the comma in the number does not depend on the machine's
    // settings.
    EXPECT_EQ(MemoryEditorModel::countText(1234, QLocale(QLocale::English, QLocale::UnitedStates)),
              QStringLiteral("1,234 of 12,000 characters"));
    // The editor does not check the title itself; the next test shows the store refusing it when
    // the save runs.
    editor->setTitle(QString());
    editor->setText(QStringLiteral("short"));
    EXPECT_TRUE(editor->canSave()) << "an empty title is the store's to refuse";
}

TEST_F(MemoryEditor, TheStoreRefusesABadTitleAndTheHostGetsTheTrimmedOne)
{
    auto editor = editorFor(std::nullopt);
    editor->setText(QStringLiteral("roses"));
    // A refusal ends the save like a success does, so the wait returns and the reason is found in
    // failure().
    ASSERT_TRUE(saveAndWait(*editor));
    EXPECT_FALSE(editor->failure().isEmpty()) << "an empty title is refused with the store's words";
    EXPECT_TRUE(savedTitles.isEmpty());

    // The spaces and the line break around the title must be gone both in what the host is told
    // and in the file's name.
    editor->setTitle(QStringLiteral("  Garden \n"));
    EXPECT_TRUE(editor->failure().isEmpty()) << "a new title clears the problem";
    ASSERT_TRUE(saveAndWait(*editor));
    EXPECT_EQ(savedTitles, QStringList{QStringLiteral("Garden")});
    EXPECT_EQ(readNote(QStringLiteral("Garden")), QStringLiteral("roses"));
    EXPECT_FALSE(MemoryEditorDrafts::draft(QString())) << "a save that left nothing unsaved removes the draft";
}

TEST_F(MemoryEditor, TypingDuringASaveKeepsTheEditorOpenAndTheNextSaveReplaces)
{
    auto editor = editorFor(std::nullopt);
    editor->setTitle(QStringLiteral("Trip"));
    editor->setText(QStringLiteral("passport"));
    // saveAndWait() would return only after the save had ended, leaving no moment to type in
    // between, so the spy and the wait are written out here.
    QSignalSpy ended(editor.get(), &MemoryEditorModel::saveEnded);
    editor->save();
    EXPECT_FALSE(editor->canSave()) << "one save at a time";
    // The save runs off this thread: the person keeps typing meanwhile.
    editor->setText(QStringLiteral("passport, tickets"));
    ASSERT_TRUE(OruTest::spinUntil([&] { return ended.count() == 1; }));
    EXPECT_TRUE(savedTitles.isEmpty()) << "newer typing is unsaved, so the editor stays open";
    EXPECT_EQ(editor->savedNotice(), MemoryEditorModel::kNewerUnsavedText);
    // The file holds the text as it was when save() was called, not what was typed afterwards.
    EXPECT_EQ(readNote(QStringLiteral("Trip")), QStringLiteral("passport"));
    // After the first save the editor is no longer making a new note but replacing "Trip". Without
    // that switch the next save would meet its own note as a stranger's.
    ASSERT_TRUE(editor->replacing());
    EXPECT_EQ(editor->replacing()->title, QStringLiteral("Trip"));
    // The draft is still found where new notes keep theirs, although the note now exists on disk.
    const std::optional<MemoryEditorDrafts::Draft> draft = MemoryEditorDrafts::draft(QString());
    ASSERT_TRUE(draft);
    EXPECT_EQ(draft->replacing, editor->replacing()) << "the draft points at the saved version too";

    // The title is changed and put back, which leaves the notice alone; only the change of text
    // that follows clears it.
    editor->setTitle(QStringLiteral("Trip!"));
    EXPECT_EQ(editor->savedNotice(), MemoryEditorModel::kNewerUnsavedText) << "a title change keeps the notice";
    editor->setTitle(QStringLiteral("Trip"));
    editor->setText(QStringLiteral("passport, tickets, charger"));
    EXPECT_TRUE(editor->savedNotice().isEmpty()) << "a text change clears the notice";
    ASSERT_TRUE(saveAndWait(*editor));
    EXPECT_EQ(savedTitles, QStringList{QStringLiteral("Trip")});
    EXPECT_EQ(readNote(QStringLiteral("Trip")), QStringLiteral("passport, tickets, charger"));
    // The file's content alone would not show whether a second note had been made beside the
    // first, so the files are counted.
    EXPECT_EQ(QDir(notesFolder()).entryList({QStringLiteral("*.md")}, QDir::Files).size(), 1)
        << "the second save replaced the first instead of making the note again";
}

} // namespace MemoryEditorModelTests
