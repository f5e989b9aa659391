// Deleting a note the person confirmed or picked in the views, and giving a
// removed note back: the confirmation read and its retained confirmation,
// the removals that happen only while the note is what the person saw, the
// restore that never overwrites, and the runner that waits for the launch
// recovery and works off the interface thread.
#include "oru/Memory/Store/MemoryStore.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Platform/UserDefaults.h"

#include "tests/Memory/MemoryTestSupport.h"
#include "support/EventLoopHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFutureInterface>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>

namespace MemoryStoreDeletesTests {

namespace {

using MemoryTest::pathBookmarks;
using MemoryTest::storeErrorOf;

using Case = MemoryStoreError::Case;

// The identity the location reports while no folder is linked. here() compares against it to
// decide which directory the helpers read and write.
const QString kApp = QString::fromLatin1(MemoryLocation::kAppIdentity);
// Stored beside the bookmark by linkFolder(). It differs from kApp, so a note or confirmation from
// one folder can be told from one of the other.
const QString kLinkedId = QStringLiteral("linked-1");
// The key under which a confirmation is retained. The tests pass it to readForDeletion and then
// look it up in the location's retained confirmations.
const QString kKey = QStringLiteral("7D0C4A1E-0000-4000-8000-00000000A1B2#plan");
// "Café" with the accent composed and as a letter plus a combining mark.
const QString kComposed = QString::fromUtf8("Caf\xC3\xA9");
// Five UTF-16 units against the four of kComposed, and equal after Unicode normalisation. The
// tests use the pair to show that titles are matched by meaning and not by their stored form.
const QString kDecomposed = QString::fromUtf8("Cafe\xCC\x81");

// Gives each test an app folder and a linked folder below one temporary directory, with the store
// reading from the first until a bookmark is set. The helpers follow that switch through here(),
// so the same put() writes to another directory after linkFolder().
class MemoryStoreDeletesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        // The folders are created here, after the members were built, so building the location and
        // the store must not depend on the app folder being there.
        ASSERT_TRUE(QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(linkedRoot()));
    }

    QString appRoot() const { return root.path() + QStringLiteral("/Memory"); }
    QString linkedRoot() const { return root.path() + QStringLiteral("/Linked"); }

    // The folder notes are read from now.
    QString here() const { return store.location().storeIdentity() == kApp ? appRoot() : linkedRoot(); }

    // Replaces a file that exists, which is how the rows change a note behind the store's back. An
    // assertion that fails in here ends this helper but not the test that called it.
    void put(const QString &name, const QByteArray &bytes)
    {
        QFile file(here() + u'/' + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(file.write(bytes), bytes.size());
    }
    void put(const QString &name, const QString &text) { put(name, text.toUtf8()); }

    // Gives no value when the file cannot be opened, so a missing file and an empty one stay apart
    // in the comparisons before and after an operation.
    std::optional<QString> textIn(const QString &folder, const QString &name) const
    {
        QFile file(folder + u'/' + name);
        if (!file.open(QIODevice::ReadOnly))
            return std::nullopt;
        return QString::fromUtf8(file.readAll());
    }
    std::optional<QString> fileText(const QString &name) const { return textIn(here(), name); }

    QStringList items(const QString &folder) const
    {
        return MemoryTest::itemsIn(folder);
    }

    // The tests use the path itself as bookmark, and bytes such as "gone" for one that does not
    // resolve. Without an identity the id key is left as it is, so a row that wants an unknown
    // identity has to call unlink() first.
    void link(const QByteArray &bookmark, const std::optional<QString> &identity)
    {
        defaults.set(QString::fromLatin1(MemoryLocation::kBookmarkKey), bookmark);
        if (identity)
            defaults.set(QString::fromLatin1(MemoryLocation::kFolderIdKey), *identity);
    }
    void linkFolder() { link(linkedRoot().toUtf8(), kLinkedId); }
    // Removes both keys. With the id left behind, a later link() without an identity would take
    // over the one from the row before.
    void unlink()
    {
        defaults.remove(QString::fromLatin1(MemoryLocation::kBookmarkKey));
        defaults.remove(QString::fromLatin1(MemoryLocation::kFolderIdKey));
    }

    qint64 settledRevision()
    {
        return MemoryTest::settledRevision(store);
    }

    // The order of these members matters. The location's initialiser calls appRoot(), which reads
    // root, and takes the address of defaults, so both must be built before it, and the store
    // comes last. They are destroyed in the reverse order.
    QTemporaryDir root;
    MemoryUserDefaults defaults;
    MemoryLocation location{appRoot(), &defaults, pathBookmarks()};
    MemoryStore store{location};
};

// ---- the confirmation read

TEST_F(MemoryStoreDeletesTest, ConfirmationReadKeepsTheConfirmationUnderTheIdentityItReadIn)
{
    // The title is what is asked for and may differ in case from the file's. The identity is
    // expected even where no note is found, since the confirmation is tied to the folder and not
    // to the note.
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        QString title;
        QString identity;
        bool away;
        std::optional<QString> noteText;
    };
    // Covers the difference between "the note is not there" and "the folder is not there". A title
    // without a file gives no note but away stays false; a bookmark that does not resolve and a
    // deleted folder both give away, still under the linked identity.
    const QList<Row> rows = {
        {"note in the app", [&] { put(QStringLiteral("Plan.md"), QStringLiteral("plan text")); }, QStringLiteral("plan"),
         kApp, false, QStringLiteral("plan text")},
        {"title no longer there", [] {}, QStringLiteral("Plan"), kApp, false, std::nullopt},
        {"note in the linked folder", [&] {
             // Linking has to come first, since put() writes to the folder in use at that moment.
             linkFolder();
             put(QStringLiteral("Plan.md"), QStringLiteral("linked text"));
         },
         QStringLiteral("PLAN"), kLinkedId, false, QStringLiteral("linked text")},
        {"linked folder's bookmark no longer resolves", [&] { link("gone", kLinkedId); }, QStringLiteral("Plan"),
         kLinkedId, true, std::nullopt},
        {"linked folder removed", [&] {
             linkFolder();
             ASSERT_TRUE(QDir(linkedRoot()).removeRecursively());
         },
         QStringLiteral("Plan"), kLinkedId, true, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Back to the app's folder before each row, with that folder emptied, so that neither a
        // link nor a note of the last row has a say in this one.
        unlink();
        ASSERT_TRUE(QDir(appRoot()).removeRecursively() && QDir().mkpath(appRoot()));
        ASSERT_TRUE(QDir().mkpath(linkedRoot()));
        row.arrange();

        // Returns normally in every row here: a missing note or an absent folder is an answer for
        // the card and not an error. The errors are in the next test.
        const MemoryStore::Confirming confirming = store.readForDeletion(row.title, kKey);
        EXPECT_EQ(confirming.folder, row.identity);
        EXPECT_EQ(confirming.away, row.away);
        // An assertion, because the next lines dereference both values on the strength of their
        // agreeing.
        ASSERT_EQ(confirming.note.has_value(), row.noteText.has_value());
        if (confirming.note) {
            EXPECT_EQ(confirming.note->text, *row.noteText);
            // The title comes back as the file spells it, though the rows ask for "plan" and
            // "PLAN". A card can therefore show the note's real title.
            EXPECT_EQ(confirming.note->title, QStringLiteral("Plan"));
            // The note carries the identity of the folder it came from.
            EXPECT_EQ(confirming.note->folder, row.identity);
        }
        // Checked for the rows without a note too: the read retains its confirmation as soon as it
        // has an answer of some kind.
        EXPECT_EQ(store.location().retainedConfirmations().value(kKey), row.identity);
    }
}

// A read that throws leaves no card to confirm, so its confirmation must not stay behind. The
// other one, retained beforehand, shows that the release goes by key and does not clear the whole
// list.
TEST_F(MemoryStoreDeletesTest, ConfirmationReadThatFailsReleasesOnlyItsConfirmation)
{
    const QString other = QStringLiteral("7D0C4A1E-0000-4000-8000-00000000FFFF#other");
    store.location().retainConfirmation(other, kApp);
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        MemoryStoreError error;
    };
    // None of these files may be offered for deletion: "PLAN" fits both Plan.md and plan.md, so it
    // is not clear which is meant; 36001 bytes is refused by file size; and a text with the marker
    // does not count as a note.
    const QList<Row> rows = {
        {"two files under one title key", [&] {
             put(QStringLiteral("Plan.md"), QStringLiteral("one"));
             put(QStringLiteral("plan.md"), QStringLiteral("two"));
         },
         MemoryStoreError(Case::sameName)},
        {"file over the byte limit", [&] { put(QStringLiteral("PLAN.md"), QByteArray(36001, 'x')); },
         MemoryStoreError(Case::tooLarge)},
        {"text holding a memory marker", [&] { put(QStringLiteral("PLAN.md"), QStringLiteral("<<<ORUMEMORY WRITE x>>>")); },
         MemoryStoreError(Case::notANote)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(appRoot()).removeRecursively() && QDir().mkpath(appRoot()));
        row.arrange();
        EXPECT_EQ(storeErrorOf([&] { store.readForDeletion(QStringLiteral("PLAN"), kKey); }), row.error);
        // Asks for the key itself, since value() on a missing key would return an empty string and
        // hide whether an entry is there.
        EXPECT_FALSE(store.location().retainedConfirmations().contains(kKey));
        EXPECT_EQ(store.location().retainedConfirmations().value(other), kApp);
    }
}

// ---- the guarded removals

TEST_F(MemoryStoreDeletesTest, ConfirmedDeleteRemovesOnlyTheConfirmedTextInItsFolderAndGeneration)
{
    // The text and its hash stand for what the person saw on the card. Adding a single "!" gives
    // another hash, which is enough to refuse the removal.
    const QString text = QStringLiteral("- buy milk\n- call Ana");
    const QString confirmed = MemoryFiles::contentHash(text);
    struct Row
    {
        const char *name;
        // Runs after Groceries.md is written and before the state is recorded, so an edit or a
        // removal made here belongs to the expected state.
        std::function<void()> arrange;  // after the note is written
        MemoryStore::ConfirmedDelete write;
        bool stale;                     // the generation was taken before a wash
        std::optional<MemoryStoreError> error;
    };
    // Three things must agree before a file is removed: the folder, the wash generation and the
    // hash. A missing folder is accepted here, but a missing hash is refused as changed, because
    // then there is no text that the person confirmed. A file already gone gives notFound and not
    // success.
    const QList<Row> rows = {
        {"unchanged", [] {}, {QStringLiteral("groceries"), kApp, confirmed}, false, std::nullopt},
        {"written without a folder", [] {}, {QStringLiteral("Groceries"), std::nullopt, confirmed}, false, std::nullopt},
        {"edited by one character", [&] { put(QStringLiteral("Groceries.md"), text + u'!'); },
         {QStringLiteral("Groceries"), kApp, confirmed}, false, MemoryStoreError(Case::changed)},
        {"no confirmed text", [] {}, {QStringLiteral("Groceries"), kApp, std::nullopt}, false,
         MemoryStoreError(Case::changed)},
        {"already gone", [&] { ASSERT_TRUE(QFile::remove(appRoot() + QStringLiteral("/Groceries.md"))); },
         {QStringLiteral("Groceries"), kApp, confirmed}, false, MemoryStoreError(Case::notFound)},
        {"washed since", [] {}, {QStringLiteral("Groceries"), kApp, confirmed}, true, MemoryStoreError(Case::washed)},
        {"confirmed in another folder", [] {}, {QStringLiteral("Groceries"), kLinkedId, confirmed}, false,
         MemoryStoreError(Case::unavailable)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(QDir(appRoot()).removeRecursively() && QDir().mkpath(appRoot()));
        put(QStringLiteral("Groceries.md"), text);
        row.arrange();
        // In the "already gone" row this is no value, and the comparison after the refusal then
        // checks that the file did not come back.
        const std::optional<QString> before = fileText(QStringLiteral("Groceries.md"));
        // Read before a possible raise. In the stale row the number passed on is therefore the old
        // one, as with a card that was opened before the notes were washed.
        const qint64 generation = store.washGeneration();
        if (row.stale)
            store.raiseWashGeneration();
        // Taken after the arrangement, so the difference measured below belongs to the removal
        // alone.
        const qint64 revision = settledRevision();

        std::optional<QString> removed;
        const auto error = storeErrorOf([&] { removed = store.removeConfirmedNote(row.write, generation); });
        EXPECT_EQ(error, row.error);
        if (row.error) {
            EXPECT_EQ(fileText(QStringLiteral("Groceries.md")), before);
            // A refused removal must not count as a change, or those watching the revision would
            // reload for nothing.
            EXPECT_EQ(settledRevision(), revision);
        } else {
            // The removed text is returned since it is what a later restore needs; by then the
            // file is gone and cannot be read again.
            EXPECT_EQ(removed, text);
            EXPECT_TRUE(items(appRoot()).isEmpty());
            EXPECT_EQ(settledRevision(), revision + 1);
        }
    }
}

// The view passes the note it showed, not a hash, so the text, the folder and the generation are
// compared with that. This test differs from the one before in treating a note without a folder as
// strange to the app's folder.
TEST_F(MemoryStoreDeletesTest, ViewDeleteRemovesOnlyAnUnchangedNoteOfTheFolderItWasReadIn)
{
    struct Row
    {
        const char *name;
        // Two hooks are needed, because the note is read between them: arrange sets up what the
        // view sees, and afterRead what happens while it is shown.
        std::function<void()> arrange;                 // before the note is read
        std::function<void(MemoryNote &)> afterRead;   // what happened since the read
        std::optional<MemoryStoreError> error;
    };
    // A note without a folder is refused in the app's folder, whose identity is known, and
    // accepted in a linked folder that has a bookmark but no id, where both sides have no
    // identity. In the row that links a folder meanwhile, the new folder holds the same title and
    // text, so the folder alone must cause the refusal.
    const QList<Row> rows = {
        {"unchanged in the app", [] {}, [](MemoryNote &) {}, std::nullopt},
        {"unchanged in the linked folder", [&] { linkFolder(); }, [](MemoryNote &) {}, std::nullopt},
        {"text changed on disk", [] {}, [&](MemoryNote &) { put(QStringLiteral("Trip.md"), QStringLiteral("moved to May")); },
         MemoryStoreError(Case::changed)},
        {"read without a folder", [] {}, [](MemoryNote &note) { note.folder.reset(); },
         MemoryStoreError(Case::unavailable)},
        {"read without a folder from a folder of unknown identity", [&] { link(linkedRoot().toUtf8(), std::nullopt); },
         [](MemoryNote &note) { note.folder.reset(); }, std::nullopt},
        {"the folder was linked since", [] {}, [&](MemoryNote &) {
             linkFolder();
             put(QStringLiteral("Trip.md"), QStringLiteral("trip in April"));
         },
         MemoryStoreError(Case::unavailable)},
        {"washed since", [] {}, [&](MemoryNote &) { store.raiseWashGeneration(); }, MemoryStoreError(Case::washed)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        unlink();
        // Both folders are emptied, since a row can write to either of them, and a Trip.md left in
        // the linked one could be taken for the note of a later row.
        for (const QString &folder : {appRoot(), linkedRoot()})
            ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        row.arrange();
        put(QStringLiteral("Trip.md"), QStringLiteral("trip in April"));
        // Read through the store and not built by hand, so the note has the folder identity that
        // the store itself puts on it.
        std::optional<MemoryNote> shown = store.withNotes(QStringLiteral("Trip"));
        ASSERT_TRUE(shown.has_value());
        // Must come before afterRead, which raises the generation in the last row. Taken after it,
        // the number would be current and the removal would go through.
        const qint64 generation = store.washGeneration();
        row.afterRead(*shown);
        // Reads from the folder in use after the hook. When a folder was linked meanwhile, this is
        // the copy in the new folder, the one a wrong removal would take.
        const std::optional<QString> before = fileText(QStringLiteral("Trip.md"));
        const qint64 revision = settledRevision();

        std::optional<QString> removed;
        const auto error = storeErrorOf([&] { removed = store.deleteNoteIfUnchanged(*shown, generation); });
        EXPECT_EQ(error, row.error);
        if (row.error) {
            EXPECT_EQ(fileText(QStringLiteral("Trip.md")), before);
            EXPECT_EQ(settledRevision(), revision);
        } else {
            EXPECT_EQ(removed, shown->text);
            EXPECT_FALSE(fileText(QStringLiteral("Trip.md")).has_value());
            EXPECT_EQ(settledRevision(), revision + 1);
        }
    }
}

// ---- giving a removed note back

TEST_F(MemoryStoreDeletesTest, RestoreOnlyIntoAFreeTitleOfTheSameFolder)
{
    const QString removedText = QStringLiteral("the removed note");
    struct Row
    {
        const char *name;
        std::function<void()> arrange;
        QString title;
        std::optional<QString> expected;
        // Both the question and the restore must give this answer, so that a card does not offer
        // what the restore would then decline.
        bool restorable;
    };
    // A title is taken if it matches without regard to case or composition, but a longer title
    // with the same beginning does not count. A folder that cannot be listed means no as well,
    // even with no folder expected, because then it cannot be known whether the title is free.
    const QList<Row> rows = {
        {"free title", [] {}, QStringLiteral("Garden"), kApp, true},
        {"free title, any folder", [] {}, QStringLiteral("Garden"), std::nullopt, true},
        {"a longer title beginning alike is no obstacle", [&] { put(QStringLiteral("Garden plans.md"), QStringLiteral("x")); },
         QStringLiteral("Garden"), kApp, true},
        {"taken under another case", [&] { put(QStringLiteral("garden.md"), QStringLiteral("someone else's")); },
         QStringLiteral("Garden"), kApp, false},
        {"taken under another composition", [&] { put(kDecomposed + QStringLiteral(".md"), QStringLiteral("someone else's")); },
         kComposed, kApp, false},
        {"the notes moved to another folder", [&] { linkFolder(); }, QStringLiteral("Garden"), kApp, false},
        {"the linked folder cannot be listed", [&] {
             linkFolder();
             ASSERT_TRUE(QDir(linkedRoot()).removeRecursively());
         },
         QStringLiteral("Garden"), std::nullopt, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        unlink();
        for (const QString &folder : {appRoot(), linkedRoot()})
            ASSERT_TRUE(QDir(folder).removeRecursively() && QDir().mkpath(folder));
        row.arrange();
        // While a folder is linked this lists the linked folder. The app's folder is therefore
        // recorded separately in the next line, so a note restored to the wrong place would be
        // seen.
        const QStringList before = items(here());
        const QStringList appBefore = items(appRoot());

        {
            // The card asks while it holds the lock itself.
            std::lock_guard guard(*store.location().lock);
            // The question is asked with the location's lock held by this thread, so it must not
            // wait for that lock itself or the test would hang here.
            EXPECT_EQ(store.canRestoreDeletedNote(row.expected, row.title), row.restorable);
        }
        // Asked after the guard has gone out of scope. A title that is taken or a folder that has
        // changed makes the restore return false; it does not throw, unlike the broken rules in
        // the next test.
        EXPECT_EQ(store.restoreDeletedNote(row.title, row.expected, removedText, store.washGeneration()),
                  row.restorable);
        if (row.restorable) {
            EXPECT_EQ(fileText(row.title + QStringLiteral(".md")), removedText);
            // One more entry than before: the restored file is there, the longer title beside it
            // has stayed, and nothing else is left from the writing.
            EXPECT_EQ(items(here()).size(), before.size() + 1);
        } else {
            // Nothing written anywhere, nothing overwritten.
            EXPECT_EQ(items(appRoot()), appBefore);
            EXPECT_EQ(items(here()), before);
        }
    }
}

// A restore is a write and keeps the rules of one, even though the text was once a note. These
// cases throw, where a taken title merely returns false, so a caller has to handle both ways of
// failing.
TEST_F(MemoryStoreDeletesTest, RestoreThatBreaksANoteRuleFailsAndWritesNothing)
{
    struct Row
    {
        const char *name;
        QString title;
        QString text;
        bool stale;
        MemoryStoreError error;
    };
    // The titles are free in every row, so none of the refusals can be put down to a taken name.
    const QList<Row> rows = {
        {"title with a slash", QStringLiteral("a/b"), QStringLiteral("x"), false,
         MemoryStoreError::title(MemoryTitle::Problem::forbiddenCharacter)},
        {"text over the limit", QStringLiteral("Long"), QString(12001, u'x'), false, MemoryStoreError(Case::tooLong)},
        {"text holding a memory marker", QStringLiteral("Marked"), QStringLiteral("<<<ORUMEMORY DELETE x>>>"), false,
         MemoryStoreError(Case::reservedMarker)},
        {"washed since", QStringLiteral("Late"), QStringLiteral("x"), true, MemoryStoreError(Case::washed)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const qint64 generation = store.washGeneration();
        if (row.stale)
            store.raiseWashGeneration();
        EXPECT_EQ(storeErrorOf([&] { store.restoreDeletedNote(row.title, kApp, row.text, generation); }), row.error);
        EXPECT_TRUE(items(appRoot()).isEmpty());
    }
    // Covers the rows together: the store is new and nothing was written through it, so four
    // refused restores must leave the revision at its start.
    EXPECT_EQ(settledRevision(), 0);
}

// Follows the path of a card from the read through the removal to the restore, each step using
// what the one before returned. The emoji lies outside the basic plane, as two units in a QString
// and four bytes in UTF-8, so the text also shows that nothing is lost on the way to disk and
// back.
TEST_F(MemoryStoreDeletesTest, ConfirmedDeleteAndRestoreGiveTheSameNoteBack)
{
    const QString text = QString::fromUtf8("Ana's birthday: 3 May \xF0\x9F\x8E\x82");
    put(kComposed + QStringLiteral(".md"), text);
    // Asks with the decomposed spelling for a file stored under the composed one. The title that
    // comes back is used from here on, and the restored file must have the composed name again.
    const MemoryStore::Confirming confirming = store.readForDeletion(kDecomposed, kKey);
    ASSERT_TRUE(confirming.note.has_value());
    const qint64 generation = store.washGeneration();
    // Made from the result of the read and not from the test's own constants, as the removal must
    // accept exactly what the read reported.
    const MemoryStore::ConfirmedDelete write{confirming.note->title, confirming.folder,
                                             MemoryFiles::contentHash(confirming.note->text)};
    EXPECT_EQ(store.removeConfirmedNote(write, generation), text);
    EXPECT_TRUE(items(appRoot()).isEmpty());

    // Uses the generation from before the removal. It is still good, so deleting a single note
    // does not raise the generation as a wash does.
    EXPECT_TRUE(store.restoreDeletedNote(write.title, write.folder, text, generation));
    EXPECT_EQ(fileText(kComposed + QStringLiteral(".md")), text);
    // Once back, the title is taken again: a second restore does nothing.
    EXPECT_FALSE(store.restoreDeletedNote(write.title, write.folder, QStringLiteral("other"), generation));
    EXPECT_EQ(fileText(kComposed + QStringLiteral(".md")), text);
    // One for the removal and one for the restore. The second restore returned false and must not
    // have been counted.
    EXPECT_EQ(settledRevision(), 2);
}

// ---- the runner

TEST_F(MemoryStoreDeletesTest, RunnerWaitsForTheLaunchRecoveryAndWorksOffTheInterfaceThread)
{
    put(QStringLiteral("Plan.md"), QStringLiteral("plan"));
    // A recovery that has started and not finished, controlled by hand, so the test decides when
    // the runner may go on.
    QFutureInterface<void> recovery;
    recovery.reportStarted();
    store.setLaunchRecovery(recovery.future());

    QThread *const interfaceThread = QThread::currentThread();
    // Both flags start with the value that would fail the test, so the checks below pass only if
    // the step ran and set them. They are atomic because the step sets them on a worker thread.
    std::atomic<bool> sawRecoveryFinished = false;
    std::atomic<bool> ranOnInterfaceThread = true;
    auto read = [&] {
        sawRecoveryFinished = recovery.isFinished();
        ranOnInterfaceThread = QThread::currentThread() == interfaceThread;
        return store.readForDeletion(QStringLiteral("plan"), kKey);
    };
    const auto outcome = OruTest::start(store.runAfterRecovery(read));
    // A step started early would be on the worker pool now: let any such
    // step finish, so an early start is seen every time, not by luck.
    OruTest::drainEvents();
    // Waiting for an empty pool makes the next two checks meaningful: a step that had wrongly been
    // started would be finished by now.
    QThreadPool::globalInstance()->waitForDone();
    EXPECT_FALSE(outcome->done);
    // A second sign that the step has not run, independent of the outcome object: readForDeletion
    // would have retained the confirmation under this key.
    EXPECT_FALSE(store.location().retainedConfirmations().contains(kKey));

    recovery.reportFinished();
    // Has to process events while it waits, since the outcome is delivered to this thread; a plain
    // blocking wait could keep it from arriving.
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_TRUE(sawRecoveryFinished);
    EXPECT_FALSE(ranOnInterfaceThread);
    ASSERT_TRUE(outcome->value && outcome->value->note);
    EXPECT_EQ(outcome->value->note->text, QStringLiteral("plan"));

    // A store step's refusal reaches the caller as it was thrown.
    auto remove = [&] {
        // The hash belongs to another text, so the removal throws on the worker. The runner must
        // carry the exception over with its type, because the caller decides by the kind of store
        // error.
        return store.removeConfirmedNote({QStringLiteral("Plan"), kApp, MemoryFiles::contentHash(QStringLiteral("other"))},
                                         store.washGeneration());
    };
    const std::exception_ptr refused = OruTest::failureOf(store.runAfterRecovery(remove));
    EXPECT_EQ(OruTest::errorAs<MemoryStoreError>(refused), MemoryStoreError(Case::changed));
    EXPECT_EQ(fileText(QStringLiteral("Plan.md")), QStringLiteral("plan"));
}

TEST_F(MemoryStoreDeletesTest, RunnerCancelledBeforeTheStepStartsRunsNothing)
{
    put(QStringLiteral("Plan.md"), QStringLiteral("plan"));
    QFutureInterface<void> recovery;
    recovery.reportStarted();
    store.setLaunchRecovery(recovery.future());

    CancelSource caller;
    std::atomic<int> runs = 0;
    // This step takes a token, while the ones in the test before take nothing; the runner accepts
    // both forms. The counter shows whether the step was entered at all, which the untouched file
    // alone would not.
    auto remove = [&](CancelToken) {
        ++runs;
        return store.removeConfirmedNote({QStringLiteral("Plan"), kApp, MemoryFiles::contentHash(QStringLiteral("plan"))},
                                         store.washGeneration());
    };
    const auto cancelled = OruTest::start(store.runAfterRecovery(remove, caller.token()));
    // Cancelled while the recovery is still running, and only then is the recovery finished. In
    // the other order the step might already have begun, and the outcome would depend on timing.
    caller.cancel();
    recovery.reportFinished();
    ASSERT_TRUE(OruTest::spinUntil([&] { return cancelled->done; }));
    // The caller must be told of the cancellation by a Cancelled error, so that it is not mistaken
    // for a finished removal or a store refusal.
    EXPECT_TRUE(OruTest::errorAs<Cancelled>(cancelled->error).has_value()) << OruTest::whatOf(cancelled->error);
    EXPECT_EQ(runs, 0);
    EXPECT_EQ(fileText(QStringLiteral("Plan.md")), QStringLiteral("plan"));

    // With the recovery over, the step runs and is handed the caller's token.
    CancelSource live;
    std::atomic<bool> handedOn = false;
    auto check = [&](CancelToken token) {
        // Cancels the source from inside the step and then asks the token handed in. It reports
        // the cancellation only if it belongs to that same source; a fresh or copied-off state
        // would still say no.
        live.cancel();
        handedOn = token.isCancelled();
        return store.canRestoreDeletedNote(kApp, QStringLiteral("Plan"));
    };
    // False is the real answer of the step, because Plan.md is still there and the title is taken.
    // It arrives although the token was cancelled meanwhile: a step that has started is allowed to
    // finish and deliver its result.
    EXPECT_FALSE(OruTest::run(store.runAfterRecovery(check, live.token())));
    EXPECT_TRUE(handedOn);
}

} // namespace

}  // namespace MemoryStoreDeletesTests
