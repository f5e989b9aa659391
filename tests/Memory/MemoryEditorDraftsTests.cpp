// The note editor's unsaved drafts: keyed by the note's folder-qualified
// title, one shared new-note draft, canonically equivalent keys meeting, and
// a lookup that hands out copies and never changes the table.
#include "oru/Memory/Store/MemoryEditorDrafts.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Platform/UserDefaults.h"
#include "support/EventLoopHelpers.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace MemoryEditorDraftsTests {

namespace {

using Draft = MemoryEditorDrafts::Draft;

// "Café" with the accent composed and as a letter plus a combining mark.
const QString kComposed = QString::fromUtf8("Caf\xC3\xA9");
// UTF-8 bytes CC 81 are the combining acute accent U+0301, so this string has five UTF-16 units
// where the composed one has four. QString's == compares unit by unit and finds the two unequal,
// so they can meet as keys only if the keys are normalised.
const QString kDecomposed = QString::fromUtf8("Cafe\xCC\x81");

// The text is built from the title, so notes with different titles hold different text, while two
// notes called "Plan" in different folders hold the same text and differ only by folder.
MemoryNote noteOf(const QString &title, const std::optional<QString> &folder)
{
    return {title, QStringLiteral("stored text of ") + title, QDateTime(), false, folder};
}

// What the editor stores while the person types over a note.
Draft draftOver(const MemoryNote &note, const QString &typed)
{
    // The hash is taken from the note's stored text and not from the typed text, so the draft
    // records which content it was begun over. For "Plan" that is the hash of "stored text of
    // Plan", whatever was typed.
    return {note.title, typed, MemoryStore::Replacing{note.title, MemoryFiles::contentHash(note.text), note.folder}};
}

class MemoryEditorDraftsTest : public ::testing::Test
{
protected:
    // The table lives for the whole run: every test starts from a washed one.
    void SetUp() override { MemoryEditorDrafts::clear(); }
    // Clearing afterwards as well keeps drafts from reaching a later test in the same process that
    // doesn't use this fixture.
    void TearDown() override { MemoryEditorDrafts::clear(); }
};

// Works on key strings alone and never touches the draft table, so it needs no fixture. The key is
// folder, slash, title. A note without a folder keeps the leading slash ("/Plan"), which sets it
// apart from the empty key that stands for no note at all. A slash inside the title stays as it
// is, so "a/b" in "linked-1" gives "linked-1/a/b".
TEST(MemoryEditorDraftsKey, FolderQualifiedTitle)
{
    struct Row
    {
        const char *name;
        std::optional<MemoryNote> note;
        QString key;
    };
    const QList<Row> rows = {
        {"no note", std::nullopt, QString()},
        {"note read without a folder", noteOf(QStringLiteral("Plan"), std::nullopt), QStringLiteral("/Plan")},
        {"note read in the app", noteOf(QStringLiteral("Plan"), QStringLiteral("app")), QStringLiteral("app/Plan")},
        {"note read in a linked folder", noteOf(QStringLiteral("a/b"), QStringLiteral("linked-1")),
         QStringLiteral("linked-1/a/b")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(MemoryNote::folderQualifiedTitle(row.note), row.key);
        // The static form also accepts an absent note; the member form needs a real one, so the
        // first row skips it.
        if (row.note) {
            EXPECT_EQ(row.note->folderQualifiedTitle(), row.key);
        }
    }
}

TEST_F(MemoryEditorDraftsTest, EachNoteOfEachFolderHasItsOwnDraft)
{
    const MemoryNote inApp = noteOf(QStringLiteral("Plan"), QStringLiteral("app"));
    const MemoryNote linked = noteOf(QStringLiteral("Plan"), QStringLiteral("linked-1"));
    const MemoryNote unstamped = noteOf(QStringLiteral("Plan"), std::nullopt);
    // Nothing before any draft was stored.
    for (const MemoryNote &note : {inApp, linked, unstamped})
        EXPECT_FALSE(MemoryEditorDrafts::draft(note.folderQualifiedTitle()).has_value());
    // The empty key is a valid key, the one the new-note draft is stored under, so it has to start
    // out empty like the others.
    EXPECT_FALSE(MemoryEditorDrafts::draft(QString()).has_value());

    const Draft appDraft = draftOver(inApp, QStringLiteral("typed in the app's Plan"));
    const Draft linkedDraft = draftOver(linked, QStringLiteral("typed in the linked Plan"));
    MemoryEditorDrafts::setDraft(inApp.folderQualifiedTitle(), appDraft);
    MemoryEditorDrafts::setDraft(linked.folderQualifiedTitle(), linkedDraft);

    struct Row
    {
        const char *name;
        QString key;
        std::optional<Draft> expected;
    };
    const QList<Row> rows = {
        {"app note", inApp.folderQualifiedTitle(), appDraft},
        {"same title in the linked folder", linked.folderQualifiedTitle(), linkedDraft},
        {"same title read without a folder", unstamped.folderQualifiedTitle(), std::nullopt},
        {"another case is another key", QStringLiteral("app/plan"), std::nullopt},
        {"new note", QString(), std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Both sides are optionals: a row expecting nullopt passes only when no draft is found,
        // not when an empty one is returned.
        EXPECT_EQ(MemoryEditorDrafts::draft(row.key), row.expected);
    }

    // A later store replaces the earlier draft; a removal takes only its own.
    const Draft retyped = draftOver(inApp, QStringLiteral("typed again"));
    MemoryEditorDrafts::setDraft(inApp.folderQualifiedTitle(), retyped);
    EXPECT_EQ(MemoryEditorDrafts::draft(inApp.folderQualifiedTitle()), retyped);
    MemoryEditorDrafts::removeDraft(inApp.folderQualifiedTitle());
    EXPECT_FALSE(MemoryEditorDrafts::draft(inApp.folderQualifiedTitle()).has_value());
    EXPECT_EQ(MemoryEditorDrafts::draft(linked.folderQualifiedTitle()), linkedDraft);
}

TEST_F(MemoryEditorDraftsTest, CanonicallyEquivalentKeysAreOneKey)
{
    // The title inside the draft is composed in all rows, even where the key is decomposed. Only
    // keys are matched by equivalence; the draft's own fields must come back equal to what was
    // stored.
    const Draft draft{kComposed, QStringLiteral("menu"), std::nullopt};
    struct Row
    {
        const char *name;
        QString storedUnder;
        QString lookedUpBy;
    };
    const QList<Row> rows = {
        {"stored composed, asked decomposed", QStringLiteral("app/") + kComposed, QStringLiteral("app/") + kDecomposed},
        {"stored decomposed, asked composed", QStringLiteral("app/") + kDecomposed, QStringLiteral("app/") + kComposed},
        {"folder part decomposed", kDecomposed + QStringLiteral("/Menu"), kComposed + QStringLiteral("/Menu")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // The first two rows amount to the same key, and a failed EXPECT doesn't stop the loop, so
        // a leftover from one row could otherwise satisfy the next.
        MemoryEditorDrafts::clear();
        MemoryEditorDrafts::setDraft(row.storedUnder, draft);
        EXPECT_EQ(MemoryEditorDrafts::draft(row.lookedUpBy), draft);
        // Storing under the other spelling replaces, it does not add.
        const Draft retyped{kComposed, QStringLiteral("menu, retyped"), std::nullopt};
        MemoryEditorDrafts::setDraft(row.lookedUpBy, retyped);
        // Reading through the first spelling shows the replacement: with two separate entries this
        // would still give "menu" instead of "menu, retyped".
        EXPECT_EQ(MemoryEditorDrafts::draft(row.storedUnder), retyped);
        MemoryEditorDrafts::removeDraft(row.storedUnder);
        EXPECT_FALSE(MemoryEditorDrafts::draft(row.lookedUpBy).has_value());
    }
}

TEST_F(MemoryEditorDraftsTest, TheOneNewNoteDraftFollowsHowTheLastNewNoteEditorEnded)
{
    // An absent note gives the empty key, so all new-note editors share this one slot.
    const QString newNote = MemoryNote::folderQualifiedTitle(std::nullopt);
    const Draft typed{QStringLiteral("Shopping"), QStringLiteral("- bread"), std::nullopt};
    struct Row
    {
        const char *name;
        bool removedOnEnd;  // saved or cancelled
        std::optional<Draft> nextEditorStartsFrom;
    };
    const QList<Row> rows = {
        {"cancelled", true, std::nullopt},
        {"saved", true, std::nullopt},
        {"went away without saving or cancelling", false, typed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryEditorDrafts::setDraft(newNote, typed);
        // Saving and cancelling are played by the same call, since both end with the draft
        // removed; the third row removes nothing and so must find the typed text again.
        if (row.removedOnEnd)
            MemoryEditorDrafts::removeDraft(newNote);
        EXPECT_EQ(MemoryEditorDrafts::draft(newNote), row.nextEditorStartsFrom);
        MemoryEditorDrafts::clear();
    }
}

TEST_F(MemoryEditorDraftsTest, LookupHandsOutACopyAndTheWashEmptiesTheTable)
{
    const MemoryNote note = noteOf(QStringLiteral("Trip"), QStringLiteral("app"));
    const Draft stored = draftOver(note, QStringLiteral("leave on Friday"));
    MemoryEditorDrafts::setDraft(note.folderQualifiedTitle(), stored);
    MemoryEditorDrafts::setDraft(QString(), Draft{QStringLiteral("New"), QStringLiteral("n"), std::nullopt});

    std::optional<Draft> copy = MemoryEditorDrafts::draft(note.folderQualifiedTitle());
    ASSERT_TRUE(copy.has_value());
    copy->text = QStringLiteral("changed in the copy");
    // The nested value has to be written before the reset on the next line, because an empty
    // optional can't be dereferenced. The two steps try a change inside the copy and then the loss
    // of a whole part of it.
    copy->replacing->expected = QStringLiteral("0000");
    copy->replacing.reset();
    EXPECT_EQ(MemoryEditorDrafts::draft(note.folderQualifiedTitle()), stored);

    MemoryEditorDrafts::clear();
    EXPECT_FALSE(MemoryEditorDrafts::draft(note.folderQualifiedTitle()).has_value());
    EXPECT_FALSE(MemoryEditorDrafts::draft(QString()).has_value());
}

// The settings file as another process would find it now.
bool fileHolds(const QString &path, const QString &text)
{
    // Opens the file anew on each call, so it sees what is on disk and not what a settings object
    // holds in memory. A file that doesn't exist yet counts as not holding the text, which lets a
    // caller poll. The search runs over the raw file content, so the texts looked for should have
    // no characters that JSON escapes, such as quotes or line breaks.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && QString::fromUtf8(file.readAll()).contains(text);
}

class MemoryEditorDraftsKept : public MemoryEditorDraftsTest
{
protected:
    void TearDown() override
    {
        // The settings objects are locals of the test bodies and are gone by now. Detaching has to
        // come before the base class clears, because clearing also removes the drafts from the
        // settings being kept in.
        MemoryEditorDrafts::keepIn(nullptr);
        MemoryEditorDraftsTest::TearDown();
    }
    // GoogleTest builds a new fixture for each test, so each one gets its own empty folder,
    // deleted with the fixture.
    QTemporaryDir folder;
    QString path() const { return folder.path() + QStringLiteral("/defaults.json"); }
};

TEST_F(MemoryEditorDraftsKept, TypingReachesTheDiskWithoutAnOrderlyQuitAndComesBackAtTheNextLaunch)
{
    const MemoryNote note = noteOf(QStringLiteral("Trip"), QStringLiteral("app"));
    const Draft typed = draftOver(note, QStringLiteral("leave on Friday, early"));
    const Draft fresh{QStringLiteral("Groceries"), QStringLiteral("- [ ] milk"), std::nullopt};
    {
        FileUserDefaults settings(path());
        MemoryEditorDrafts::keepIn(&settings);
        MemoryEditorDrafts::setDraft(note.folderQualifiedTitle(), typed);
        MemoryEditorDrafts::setDraft(QString(), fresh);
        // Nobody saves the settings or quits: the text must reach the file
        // by itself, as it would before a crash.
        ASSERT_TRUE(OruTest::spinUntil([&] { return fileHolds(path(), QStringLiteral("leave on Friday, early")); }));
        // Checked without a second wait: both drafts were stored before the event loop ran, so the
        // write that brings the first must bring this one too.
        ASSERT_TRUE(fileHolds(path(), QStringLiteral("- [ ] milk")));
        // What a crash leaves: the table is gone with the process.
        MemoryEditorDrafts::keepIn(nullptr);
        // Safe for the file only because the table was detached just before; while attached, the
        // same call would wipe the stored drafts, as the end of this test shows.
        MemoryEditorDrafts::clear();
        ASSERT_TRUE(fileHolds(path(), QStringLiteral("leave on Friday"))) << "forgetting the table is not a wash";
    }
    FileUserDefaults nextLaunch(path());
    // The table is empty at this point, so whatever the lookups below find can only have come from
    // the file through these settings.
    MemoryEditorDrafts::keepIn(&nextLaunch);
    EXPECT_EQ(MemoryEditorDrafts::draft(note.folderQualifiedTitle()), typed);
    EXPECT_EQ(MemoryEditorDrafts::draft(QString()), fresh);

    MemoryEditorDrafts::removeDraft(QString());
    // The dereference relies on the "Trip" draft still being stored, which keeps the dictionary
    // present after the new-note draft goes. There is no wait here, so the removal must show in
    // the settings object at once.
    EXPECT_FALSE(MemoryEditorDrafts::decode(*nextLaunch.dictionaryValue(MemoryEditorDrafts::kDefaultsKey)).contains(QString()))
        << "a removed draft leaves the settings too";
    MemoryEditorDrafts::clear();
    EXPECT_FALSE(nextLaunch.contains(MemoryEditorDrafts::kDefaultsKey)) << "the wash leaves no draft in the settings";
}

TEST_F(MemoryEditorDraftsKept, StoredDraftsThatAreNotWholeAreLeftOut)
{
    // Has a title but no "expected" entry. The "app/Bank" draft that carries it is dropped whole,
    // not returned with an empty replacing part, which is the form a new note's draft has.
    const DefaultsDictionary replacingWithoutHash{{QStringLiteral("title"), QStringLiteral("Bank")}};
    const DefaultsDictionary stored{
        {QStringLiteral("app/Whole"),
         DefaultsDictionary{{QStringLiteral("title"), QStringLiteral("Whole")}, {QStringLiteral("text"), QStringLiteral("t")},
                            {QStringLiteral("replacing"),
                             DefaultsDictionary{{QStringLiteral("title"), QStringLiteral("Whole")},
                                                {QStringLiteral("expected"), QStringLiteral("ab12")}}}}},
        {QStringLiteral("app/NoText"), DefaultsDictionary{{QStringLiteral("title"), QStringLiteral("NoText")}}},
        {QStringLiteral("app/Bank"),
         DefaultsDictionary{{QStringLiteral("title"), QStringLiteral("Bank")}, {QStringLiteral("text"), QStringLiteral("x")},
                            {QStringLiteral("replacing"), replacingWithoutHash}}},
        {QStringLiteral("app/Number"), DefaultsValue(qint64(4))},
    };
    const QHash<QString, Draft> drafts = MemoryEditorDrafts::decode(stored);
    // Of the four entries only "app/Whole" survives: "app/NoText" lacks its text, "app/Bank" has
    // an incomplete replacing part and "app/Number" isn't a dictionary. The missing folder in
    // "app/Whole" is allowed and reads as nullopt.
    ASSERT_EQ(drafts.size(), 1);
    EXPECT_EQ(drafts.value(QStringLiteral("app/Whole")),
              (Draft{QStringLiteral("Whole"), QStringLiteral("t"),
                     MemoryStore::Replacing{QStringLiteral("Whole"), QStringLiteral("ab12"), std::nullopt}}));
    // Encoding and decoding again must give an equal table, so the absent folder has to stay
    // absent and not come back as an empty string.
    EXPECT_EQ(MemoryEditorDrafts::decode(MemoryEditorDrafts::encode(drafts)), drafts);
}

} // namespace

}  // namespace MemoryEditorDraftsTests
