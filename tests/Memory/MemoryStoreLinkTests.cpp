// Linking a notes folder and going back to the app: the notes travel without
// a file being overwritten, the place switches only when everything worked,
// and a failed link takes back exactly the copies it made that nobody touched.
#include "LinkedFolderFixture.h"

#include "oru/Memory/Store/MemoryJournal.h"

#include <QUuid>

#include <cerrno>
#include <system_error>

namespace MemoryStoreLinkTests {

namespace {

using namespace linkfixture;
using Case = MemoryStoreError::Case;

// At 12001 characters this text is expected to be no note: linking carries it to the folder as a
// file, while unlinking leaves it behind in the folder.
const QString kLongText = QString(12001, u'x');

class MemoryStoreLinkTest : public LinkedFolderFixture
{
};

// Covers the three ways a name can meet the folder: taken by other text (the app's copy gets a
// suffix), taken by the same text (one file is enough), and free (the name is kept).
TEST_F(MemoryStoreLinkTest, LinkCopiesAppNotesBesideTheFolderOwnFilesAndSwitchesThePlace)
{
    put(appRoot(), "Plan.md", "app plan");
    put(appRoot(), "Groceries.md", "- milk");
    put(appRoot(), "Long.md", kLongText);  // no note: carried over as a file
    put(folder(), "Plan.md", "the folder's own plan");
    put(folder(), "Groceries.md", "- milk");
    // Read before the link, so that the comparison further down shows the link itself moved the
    // revision forward.
    const qint64 before = settledRevision();

    store.linkFolder(folder());

    const Files expected = {
        {"Plan.md", "the folder's own plan"},
        {"Plan (from O.ru).md", "app plan"},
        {"Groceries.md", "- milk"},
        {"Long.md", kLongText},
    };
    EXPECT_EQ(files(folder()), expected) << described(files(folder()));
    // Linking is a move: once the place has switched, the app's originals are gone, the file that
    // is no note among them.
    EXPECT_EQ(files(appRoot()), Files()) << described(files(appRoot()));
    EXPECT_EQ(location.storeIdentity(), location.folderIdentity(folder()));
    EXPECT_EQ(store.folderName(), QStringLiteral("Notes"));
    EXPECT_EQ(setting(MemoryLocation::kBookmarkKey), folder().toUtf8());
    // The cleanup record and the journal serve only while a link is under way. One left after a
    // success would describe files that now belong to the folder.
    EXPECT_FALSE(has(MemoryStore::LinkCleanup::kDefaultsKey));
    EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
    EXPECT_GT(settledRevision(), before);
    // Reads through the store instead of the disk: the plain title must lead to the folder's own
    // file and not to the suffixed copy that came from the app.
    EXPECT_EQ(store.withNotes("Plan")->text, "the folder's own plan");
}

TEST_F(MemoryStoreLinkTest, LinkingAgainCopiesNothingTwiceAndKeepsTheIdentity)
{
    put(appRoot(), "Plan.md", "app plan");
    store.linkFolder(folder());
    // Both values are taken after the first link, because the second one must find the same folder
    // again and neither give it a new identity nor copy Plan.md once more.
    const QString identity = location.storeIdentity();
    const Files afterFirst = files(folder());
    // A note the app kept meanwhile travels too; the rest is not copied again.
    put(appRoot(), "Later.md", "written later");

    store.linkFolder(folder());

    // Built from the first result plus one file, so a repeated copy under a suffixed name would
    // show up as an extra entry.
    Files expected = afterFirst;
    expected["Later.md"] = "written later";
    EXPECT_EQ(files(folder()), expected) << described(files(folder()));
    EXPECT_EQ(files(appRoot()), Files());
    EXPECT_EQ(location.storeIdentity(), identity);
    EXPECT_EQ(setting(MemoryLocation::kBookmarkKey), folder().toUtf8());
}

TEST_F(MemoryStoreLinkTest, LinkWithAnEmptyAppFolderWritesNothingAndLinks)
{
    put(folder(), "Own.md", "kept");
    store.linkFolder(folder());
    // With nothing to carry over the folder stays exactly as it was, yet the link still goes
    // through: the identity below is the folder's.
    EXPECT_EQ(files(folder()), (Files{{"Own.md", "kept"}}));
    EXPECT_EQ(location.storeIdentity(), location.folderIdentity(folder()));
    EXPECT_FALSE(has(MemoryStore::LinkCleanup::kDefaultsKey));
}

// Each row must fail with its own kind and leave both folders, the settings and the identity
// alone. No row links anything, so the next one starts from the same unlinked state.
TEST_F(MemoryStoreLinkTest, RefusedLinksChangeNothing)
{
    put(appRoot(), "Plan.md", "app plan");
    ASSERT_TRUE(QDir().mkpath(appRoot() + "/Inside"));
    put(root.path(), "plain-file", "not a folder");
    // Raised first, so that the last row can name a generation from before the raise.
    store.raiseWashGeneration();
    struct Row
    {
        const char *name;
        QString chosen;
        // Passed on as the second argument of linkFolder. Only the last row sets it, and there the
        // old generation is the sole reason to refuse, since the chosen folder itself is fine.
        std::optional<qint64> generation;
        Case expected;
    };
    const QList<Row> rows = {
        {"the app's own folder", appRoot(), std::nullopt, Case::appOwnFolder},
        {"the app's folder spelt with a trailing slash", appRoot() + "/", std::nullopt, Case::appOwnFolder},
        {"a folder inside the app's folder", appRoot() + "/Inside", std::nullopt, Case::appOwnFolder},
        {"a folder that is not there", root.path() + "/Missing", std::nullopt, Case::unavailable},
        {"a file", root.path() + "/plain-file", std::nullopt, Case::unavailable},
        {"an older wash generation", folder(), store.washGeneration() - 1, Case::washed},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // A snapshot for each row, so the check does not depend on how files() shows the Inside
        // directory.
        const Files app = files(appRoot());
        const std::optional<MemoryStoreError> error = storeErrorOf([&] { store.linkFolder(row.chosen, row.generation); });
        // An assertion, because the next line reads the error; a link that went through would
        // leave nothing to read.
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), row.expected);
        EXPECT_EQ(files(appRoot()), app);
        EXPECT_EQ(files(folder()), Files());
        EXPECT_FALSE(has(MemoryLocation::kBookmarkKey));
        EXPECT_FALSE(has(MemoryStore::LinkCleanup::kDefaultsKey));
        EXPECT_EQ(location.storeIdentity(), MemoryLocation::kAppIdentity);
    }
}

TEST_F(MemoryStoreLinkTest, AppStorageThatIsALinkIsNeitherReadNorLinkedFrom)
{
    const QString elsewhere = root.path() + "/Elsewhere";
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    put(elsewhere, "Secret.md", "not the app's");
    // The real app folder has to go first, as a link cannot be made at a path that is taken.
    // QFile::link takes the target first and the new link's path second, so the app's path now
    // leads to Elsewhere.
    ASSERT_TRUE(QDir(appRoot()).removeRecursively());
    ASSERT_TRUE(QFile::link(elsewhere, appRoot()));

    const std::optional<MemoryStoreError> error = storeErrorOf([&] { store.linkFolder(folder()); });

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->kind(), Case::symlink);
    // An empty folder here shows that Secret.md was not carried across through the link, and the
    // next check that it was not removed from its real place either.
    EXPECT_EQ(files(folder()), Files());
    EXPECT_EQ(files(elsewhere), (Files{{"Secret.md", "not the app's"}}));
    EXPECT_FALSE(has(MemoryLocation::kBookmarkKey));
}

// Five notes are to be copied and the third write fails. Of the two copies already made, the one
// edited meanwhile must stay and the other must be taken back.
TEST_F(MemoryStoreLinkTest, LinkThatFailsMidCopyTakesBackOnlyUntouchedCopies)
{
    const QList<QString> titles = {"One", "Two", "Three", "Four", "Five"};
    for (const QString &title : titles)
        put(appRoot(), title + ".md", "text of " + title);
    const Files app = files(appRoot());

    QString edited;
    int noteWrites = 0;
    MemoryFiles::detail::WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
    // Keeps the real step, since the lambda replaces steps.writeNew and would otherwise end up
    // calling itself.
    const auto writeNew = steps.writeNew;
    steps.writeNew = [&](const QString &path, const QByteArray &bytes) {
        // An empty write passes without being counted, because the || stops before the increment.
        // Writes with content count 1, 2, 3: the first two are below 3 and go through, the third
        // fails.
        if (bytes.isEmpty() || ++noteWrites < 3)
            return writeNew(path, bytes);
        // The person edits the first copy just as the third one fails.
        const Files copied = files(folder());
        // Takes whichever copy is listed first instead of a fixed title, so the test does not
        // depend on the order in which the notes are copied.
        edited = copied.begin()->first;
        put(folder(), edited, "edited in the folder");
        return FileOps::Result::failure(ENOSPC, QStringLiteral("disk full"));
    };
    {
        // The replaced steps apply within this block only, around the one link that is meant to
        // fail.
        const MemoryFiles::detail::ScopedWriteSteps scoped(steps);
        EXPECT_THROW(store.linkFolder(folder()), std::system_error);
    }

    ASSERT_FALSE(edited.isEmpty());
    EXPECT_EQ(files(folder()), (Files{{edited, "edited in the folder"}})) << described(files(folder()));
    // All five originals are still there: the app's notes may be removed only after the link has
    // worked, never while copying.
    EXPECT_EQ(files(appRoot()), app);
    EXPECT_FALSE(has(MemoryStore::LinkCleanup::kDefaultsKey));
    EXPECT_FALSE(has(MemoryLocation::kBookmarkKey));
    EXPECT_EQ(location.storeIdentity(), MemoryLocation::kAppIdentity);
}

TEST_F(MemoryStoreLinkTest, LinkWhoseCommitFailsKeepsTheAppPlaceWithoutCopiesOrRecord)
{
    put(appRoot(), "Plan.md", "app plan");
    put(appRoot(), "Long.md", kLongText);
    MemoryLocation::Bookmarks refusing = pathBookmarks();
    // Making the bookmark is part of switching the place. When it throws, the link has to fail as
    // a whole, leaving neither copies nor the record for taking them back.
    refusing.make = [](const QString &) -> QByteArray {
        throw std::system_error(EACCES, std::generic_category(), "no bookmark");
    };
    // A second store over the same app folder and the same defaults, so the checks below see its
    // effects although the fixture's own store is not used.
    MemoryStore refusingStore{MemoryLocation(appRoot(), &defaults, refusing)};

    EXPECT_THROW(refusingStore.linkFolder(folder()), std::system_error);

    EXPECT_EQ(files(folder()), Files()) << described(files(folder()));
    EXPECT_EQ(files(appRoot()), (Files{{"Plan.md", "app plan"}, {"Long.md", kLongText}}));
    EXPECT_FALSE(has(MemoryStore::LinkCleanup::kDefaultsKey));
    EXPECT_FALSE(has(MemoryLocation::kBookmarkKey));
    EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
}

// Shows two kinds of failure: a folder that takes files but cannot rename them gets a store error
// of its own, while a refused write comes through as the plain system error.
TEST_F(MemoryStoreLinkTest, FolderThatCannotTakeOrRenameFilesIsRefusedAndLeftClean)
{
    put(appRoot(), "Plan.md", "app plan");
    struct Row
    {
        const char *name;
        bool refuseWrite;
        std::optional<Case> expected;  // nothing: the write's own error
    };
    const QList<Row> rows = {
        {"rename refused", false, Case::cannotRename},
        {"new file refused", true, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryFiles::detail::WriteSteps steps = MemoryFiles::detail::defaultWriteSteps();
        const auto writeNew = steps.writeNew;
        const auto moveExclusive = steps.moveExclusive;
        steps.writeNew = [&](const QString &path, const QByteArray &bytes) {
            // Refuses every new file, empty ones included, unlike the counting step in the test of
            // the failing copy.
            if (row.refuseWrite)
                return FileOps::Result::failure(EACCES, QStringLiteral("read-only"));
            return writeNew(path, bytes);
        };
        steps.moveExclusive = [&](const QString &from, const QString &to) {
            // Only a move onto a name starting with .oru-write- is refused; other moves still
            // work. This holds in both rows, but in the second the refused write is what surfaces,
            // as the expected EACCES shows.
            if (QFileInfo(to).fileName().startsWith(".oru-write-"))
                return FileOps::Result::failure(EXDEV, QStringLiteral("no renames here"));
            return moveExclusive(from, to);
        };
        const MemoryFiles::detail::ScopedWriteSteps scoped(steps);
        try {
            store.linkFolder(folder());
            ADD_FAILURE() << "the link went through";
        } catch (const MemoryStoreError &error) {
            // Must stop the test when the row expects no store error, because the next line reads
            // row.expected.
            ASSERT_TRUE(row.expected.has_value()) << error.what();
            EXPECT_EQ(error.kind(), *row.expected);
        } catch (const std::system_error &error) {
            EXPECT_FALSE(row.expected.has_value());
            EXPECT_EQ(error.code().value(), EACCES);
        }
        EXPECT_EQ(files(folder()), Files()) << described(files(folder()));
        EXPECT_EQ(files(appRoot()), (Files{{"Plan.md", "app plan"}}));
        // Trying out the folder may not leave a journal entry behind, or a later pass would look
        // for a file that no longer exists.
        EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
        EXPECT_FALSE(has(MemoryLocation::kBookmarkKey));
    }
}

TEST_F(MemoryStoreLinkTest, RenameCheckInAWritableFolderLeavesNothing)
{
    // Runs with the real write steps. Whatever the check puts into the folder or the journal to
    // try a rename has to be gone when it returns.
    MemoryFiles::checkRename(folder(), &defaults, QStringLiteral("folder-id"));
    EXPECT_EQ(files(folder()), Files());
    EXPECT_TRUE(MemoryJournal::load(&defaults).isEmpty());
}

TEST_F(MemoryStoreLinkTest, UnfinishedWritesOfTheCurrentPlaceAreRefusedByName)
{
    struct Row
    {
        const char *name;
        QString folder;
        std::optional<QString> source;
        // The name the error must carry: the note's title without .md, or the leftover's own file
        // name when the source is no note name.
        std::optional<QString> refusedAs;  // nothing: passes
    };
    const QString app = QString::fromLatin1(MemoryLocation::kAppIdentity);
    const QList<Row> rows = {
        {"a note's write here", app, QStringLiteral("Plan.md"), QStringLiteral("Plan")},
        {"a write elsewhere", QStringLiteral("other-folder"), QStringLiteral("Plan.md"), std::nullopt},
        {"a leftover naming no note", app, std::nullopt, std::nullopt},
        {"a source that is no note name", app, QStringLiteral("Plan.txt"), QStringLiteral(".oru-write-LEFT")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const MemoryJournal journal(&defaults, row.folder);
        // Only the entry is made and no file is written, so refuseUnfinishedWork has nothing but
        // the journal to go by. The entry belongs to the folder its journal was opened for.
        MemoryJournal::Entry entry = journal.makeEntry(MemoryJournal::Entry::Kind::Staging,
                                                       QStringLiteral(".oru-write-LEFT"), row.source);
        // Saving replaces what the row before stored. The second row relies on it: the first row's
        // entry would still cause a refusal.
        ASSERT_TRUE(MemoryJournal::save({entry}, &defaults));
        const std::optional<MemoryStoreError> error = storeErrorOf([&] { store.refuseUnfinishedWork(); });
        if (row.refusedAs)
            EXPECT_EQ(error, MemoryStoreError::unreadableNote(*row.refusedAs));
        else
            EXPECT_FALSE(error.has_value());
    }
}

TEST_F(MemoryStoreLinkTest, UnlinkCopiesTheFolderNotesBackBesideTheAppOwn)
{
    put(folder(), "P.md", "folder P");
    put(folder(), "Q.md", "folder Q");
    put(folder(), "Long.md", kLongText);
    linkedTo(folder());
    put(appRoot(), "P.md", "app P");
    const Files folderBefore = files(folder());

    EXPECT_EQ(store.unlinkFolder(), MemoryStore::Unlinked::copiedBack);

    // On a clash the app's note keeps the plain name and the folder's gets the suffix, the mirror
    // image of linking. Long.md is missing because only notes come back.
    const Files expected = {{"P.md", "app P"}, {"P (from folder).md", "folder P"}, {"Q.md", "folder Q"}};
    EXPECT_EQ(files(appRoot()), expected) << described(files(appRoot()));
    // Unlike linking, going back copies and does not move: the folder keeps all its files.
    EXPECT_EQ(files(folder()), folderBefore);
    EXPECT_EQ(location.storeIdentity(), MemoryLocation::kAppIdentity);
    for (const char *key : {MemoryLocation::kBookmarkKey, MemoryLocation::kFolderNameKey, MemoryLocation::kFolderIdKey})
        EXPECT_FALSE(has(key)) << key;
    // A missing dictionary and an empty one count the same here; what matters is that no folder
    // identity is remembered.
    EXPECT_EQ(defaults.dictionaryValue(MemoryLocation::kIdentitiesKey).value_or(DefaultsDictionary()).size(), 0);
}

TEST_F(MemoryStoreLinkTest, UnlinkOfAnUnreachableFolderSaysNothingWasCopied)
{
    put(folder(), "P.md", "folder P");
    linkedTo(folder());
    // Removed after linking, so the store still points at a folder it can no longer reach.
    // Unlinking must succeed all the same, or the person would be stuck with it.
    ASSERT_TRUE(QDir(folder()).removeRecursively());

    EXPECT_EQ(store.unlinkFolder(), MemoryStore::Unlinked::nothingCopied);

    EXPECT_EQ(files(appRoot()), Files());
    EXPECT_EQ(location.storeIdentity(), MemoryLocation::kAppIdentity);
    EXPECT_FALSE(has(MemoryLocation::kBookmarkKey));
    EXPECT_TRUE(QString::fromLatin1(MemoryStore::kNothingCopiedBack).contains("no notes were copied"));
}

// A folder that can be reached but not read without doubt is different from one that is gone: the
// unlink is refused and the link stays.
TEST_F(MemoryStoreLinkTest, UnlinkThatCannotReadTheFolderKeepsItLinked)
{
    struct Row
    {
        const char *name;
        // Runs inside the loop, after the folder has been rebuilt and linked, and not when the
        // table is set up.
        std::function<void()> prepare;
        std::optional<qint64> generation;
        // Only the kind is compared below; the title inside the first row's error is not checked.
        MemoryStoreError expected;
    };
    const QList<Row> rows = {
        {"two notes share a name", [this] { put(folder(), "plan.md", "lower"); }, std::nullopt,
         MemoryStoreError::sameNameNote("Plan")},
        {"an older wash generation", [] {}, -1, MemoryStoreError(Case::washed)},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        // Starts each row with a fresh folder. Otherwise plan.md from the first row would still
        // clash in the second and hide the error about the generation.
        QDir(folder()).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(folder()));
        put(folder(), "Plan.md", "upper");
        linkedTo(folder());
        row.prepare();
        const QString identity = location.storeIdentity();

        const std::optional<MemoryStoreError> error = storeErrorOf([&] { store.unlinkFolder(row.generation); });

        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->kind(), row.expected.kind());
        EXPECT_EQ(location.storeIdentity(), identity);
        EXPECT_EQ(files(appRoot()), Files());
    }
}

TEST_F(MemoryStoreLinkTest, UnlinkWithNothingLinkedWritesNothing)
{
    put(appRoot(), "Plan.md", "app plan");
    // With no folder linked the answer is still copiedBack; nothingCopied is for a linked folder
    // that could not be reached.
    EXPECT_EQ(store.unlinkFolder(), MemoryStore::Unlinked::copiedBack);
    EXPECT_EQ(files(appRoot()), (Files{{"Plan.md", "app plan"}}));
    EXPECT_EQ(location.storeIdentity(), MemoryLocation::kAppIdentity);
}

} // namespace

}  // namespace MemoryStoreLinkTests
