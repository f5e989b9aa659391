// Where the notes live: the store identity, the app storage folder, the
// guarded way into the notes folder (its stale-bookmark renewal and how a
// failing body is reported), linking and forgetting a folder, folder
// identities, retained confirmations and whether a folder is app storage.
#include "oru/Memory/Store/MemoryLocation.h"

#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/Memory/MemoryTestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace MemoryLocationTests {

namespace {

using MemoryTest::storeErrorOf;

// The tests read and write the settings store directly under MemoryLocation's own key constants,
// so the raw entries they plant and inspect are the ones the code under test uses.
const QString kBookmark = QString::fromLatin1(MemoryLocation::kBookmarkKey);
const QString kFolderId = QString::fromLatin1(MemoryLocation::kFolderIdKey);
const QString kFolderName = QString::fromLatin1(MemoryLocation::kFolderNameKey);
const QString kIdentities = QString::fromLatin1(MemoryLocation::kIdentitiesKey);
const QString kRetained = QString::fromLatin1(MemoryLocation::kRetainedConfirmationsKey);
const QString kGeneration = QString::fromLatin1(MemoryLocation::kWashGenerationKey);

using Case = MemoryStoreError::Case;

// Bookmarks we can steer: "fresh:<path>" resolves to the path, "old:<path>"
// resolves to it as stale, anything else does not resolve. `make` gives
// "fresh:<path>" unless told to fail; `duringResolve` runs inside every
// resolution, where a concurrent link, unlink or wash would land.
struct FakeBookmarks
{
    // Read through `this` at the moment of each make, so a test may switch it on after the
    // bookmarks were already handed to a location.
    bool makeFails = false;
    // Counts successful makes; a make that fails throws before reaching the increment.
    int made = 0;
    // Empty by default, and resolve tests for that first, because calling an empty std::function
    // throws std::bad_function_call.
    std::function<void()> duringResolve;

    // The path is written as UTF-8 and read back as UTF-8 in resolve, so a folder name with
    // non-ASCII letters survives the round trip.
    static QByteArray fresh(const QString &folder) { return "fresh:" + folder.toUtf8(); }
    static QByteArray old(const QString &folder) { return "old:" + folder.toUtf8(); }

    // Both callbacks capture `this`, so the FakeBookmarks object must stay where it is and outlive
    // any location that was given them.
    MemoryLocation::Bookmarks bookmarks()
    {
        MemoryLocation::Bookmarks result;
        result.make = [this](const QString &folder) {
            if (makeFails)
                throw std::system_error(EACCES, std::generic_category(), "no bookmark");
            ++made;
            return fresh(folder);
        };
        result.resolve = [this](const QByteArray &bytes) {
            // The hook runs when the caller has already fetched the bookmark bytes and passed them
            // in. Whatever it changes in the store therefore lands between that read and whatever
            // the caller does with the result.
            if (duringResolve)
                duringResolve();
            // For "old:/a/b" the first prefix does not match, the second does, and the four prefix
            // bytes are cut off to leave "/a/b", marked stale. "junk" and a zero-length array
            // match neither prefix and reach the throw below.
            for (const auto &[prefix, stale] : {std::pair{QByteArray("fresh:"), false}, std::pair{QByteArray("old:"), true}}) {
                if (bytes.startsWith(prefix))
                    return MemoryLocation::Bookmarks::Resolved{QString::fromUtf8(bytes.mid(prefix.size())), stale};
            }
            throw std::runtime_error("does not resolve");
        };
        return result;
    }
};

// The fixture gives a test its own temporary directory, settings store and steerable bookmarks, so
// nothing carries over from one test to the next. Rows that need a separate store inside one test
// build their own.
class MemoryLocationTest : public ::testing::Test
{
public:
    // Joins the names without creating anything. This and the two makers below are public because
    // some row tables call them through a MemoryLocationTest reference, and protected members
    // cannot be reached that way from a derived test.
    QString path(const QString &relative) const { return m_dir.filePath(relative); }

    // Missing parents are made too, and a folder that already exists counts as success. EXPECT is
    // used because ASSERT returns without a value and cannot stand in a function that returns one.
    QString makeFolder(const QString &relative) const
    {
        const QString folder = path(relative);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }

    // The parent folder has to exist already, since opening a file for writing does not create
    // directories. The byte is flushed when the QFile goes out of scope.
    void makeFile(const QString &where) const
    {
        QFile file(where);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }

    // Puts another folder under the same name. The new one is made while
    // the old one still exists, so the file system cannot hand it the old
    // one's freed inode.
    void replaceFolder(const QString &folder) const
    {
        const QString next = folder + QStringLiteral(".next");
        ASSERT_TRUE(QDir().mkpath(next));
        ASSERT_TRUE(QDir(folder).removeRecursively());
        ASSERT_TRUE(QDir().rename(next, folder));
    }

protected:
    // The root lies below a "Support" folder that the fixture does not make, so tests of first use
    // start with neither level on disk. The result points into `defaults` and `fake` and must not
    // outlive the fixture.
    MemoryLocation location() { return MemoryLocation(path("Support/Memory"), &defaults, fake.bookmarks()); }


    QTemporaryDir m_dir;
    MemoryUserDefaults defaults;
    FakeBookmarks fake;
};

// Accepts the 8-4-4-4-12 form in upper-case hexadecimal without braces. The default text of a
// QUuid, lower case in braces, would be refused.
bool isUuidText(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return shape.match(text).hasMatch();
}

// An absent value reads as an empty dictionary here. A test that must tell the two apart, such as
// the pruning one, has to ask dictionaryValue itself.
QMap<QString, DefaultsValue> dictionary(const UserDefaults &defaults, const QString &key)
{
    return defaults.dictionaryValue(key).value_or(DefaultsDictionary());
}

// ---------------------------------------------------------------- identity

TEST_F(MemoryLocationTest, StoreIdentityFollowsTheStoredBookmarkAndFolderId)
{
    struct Row
    {
        const char *name;
        // Held as a general value instead of bytes so that a row can store text under the bookmark
        // key. An empty optional means nothing is stored, which differs from storing zero bytes.
        std::optional<DefaultsValue> bookmark;
        std::optional<QString> folderId;
        QString expected;
    };
    // The rule behind the rows is that a bookmark stored as data, even of zero length, means a
    // linked folder, whose identity is the stored id or "unknown" if there is none. Without such
    // data the identity is "app", whatever id was left behind.
    const QList<Row> rows = {
        {"no bookmark, a leftover id", std::nullopt, QStringLiteral("F1"), QStringLiteral("app")},
        {"no bookmark, no id", std::nullopt, std::nullopt, QStringLiteral("app")},
        {"bookmark and id", DefaultsValue(QByteArray("fresh:/x")), QStringLiteral("F1"), QStringLiteral("F1")},
        {"bookmark, no id", DefaultsValue(QByteArray("fresh:/x")), std::nullopt, QStringLiteral("unknown")},
        {"zero-length bookmark and id", DefaultsValue(QByteArray()), QStringLiteral("F2"), QStringLiteral("F2")},
        {"zero-length bookmark, no id", DefaultsValue(QByteArray()), std::nullopt, QStringLiteral("unknown")},
        {"bookmark stored as text", DefaultsValue(QStringLiteral("fresh:/x")), QStringLiteral("F1"), QStringLiteral("app")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        if (row.bookmark)
            store.set(kBookmark, *row.bookmark);
        if (row.folderId)
            store.set(kFolderId, *row.folderId);
        const MemoryLocation here(path("Memory"), &store, fake.bookmarks());
        EXPECT_EQ(here.storeIdentity(), row.expected);
        const auto snapshot = here.identitySnapshot();
        EXPECT_EQ(snapshot.defaults, &store);
        EXPECT_EQ(snapshot.identity, row.expected);
    }
}

// ------------------------------------------------------------ app storage

TEST_F(MemoryLocationTest, AppStorageIsMadeOnFirstUseAndIsTheNotesFolder)
{
    const MemoryLocation here = location();
    // Constructing a location must not touch the disk. Without this check the test could not tell
    // a folder made by the first use from one that was there before.
    ASSERT_FALSE(QFileInfo::exists(here.appRoot));
    // The body's return value comes back out of withNotesFolder, which lets the test see the path
    // the body was given.
    const QString seen = here.withNotesFolder([](const QString &folder) { return folder; });
    EXPECT_EQ(seen, here.appRoot);
    EXPECT_TRUE(QFileInfo(here.appRoot).isDir());
    // A second use finds it there and makes nothing new.
    EXPECT_EQ(here.appStorageFolder(), here.appRoot);
}

// The root may be a link to a real folder or to nothing at all, and both must be refused before
// the body runs. The checks afterwards look for anything created through the link.
TEST_F(MemoryLocationTest, AppStorageThatIsALinkIsRefusedAndNothingIsMade)
{
    const QString target = makeFolder("Elsewhere");
    const QString dangling = path("Gone");
    for (const QString &linkTarget : {target, dangling}) {
        SCOPED_TRACE(linkTarget.toStdString());
        const QString root = path("Support/Memory");
        QDir().mkpath(path("Support"));
        // Clears the link left by the previous round; removing a link leaves its target alone. In
        // the first round there is nothing to remove and the failure is ignored.
        QFile::remove(root);
        ASSERT_TRUE(QFile::link(linkTarget, root));
        const MemoryLocation here(root, &defaults, fake.bookmarks());
        bool ran = false;
        EXPECT_EQ(storeErrorOf([&] { here.withNotesFolder([&](const QString &) { ran = true; }); }),
                  MemoryStoreError(Case::symlink));
        EXPECT_FALSE(ran);
        EXPECT_TRUE(QFileInfo(root).isSymLink());
        // Hidden and system entries are included so that a dot file written through the link would
        // be noticed, while "." and ".." are left out because they would make any folder count as
        // filled.
        EXPECT_TRUE(QDir(target).isEmpty(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot));
        EXPECT_FALSE(QFileInfo::exists(dangling));
    }
}

// A plain file under the folder's name is reported as EEXIST from the system, and the file has to
// be left alone, not cleared away to make room.
TEST_F(MemoryLocationTest, AppStorageNameTakenByAFileFailsWithTheSystemsErrorAndKeepsTheFile)
{
    QDir().mkpath(path("Support"));
    makeFile(path("Support/Memory"));
    const MemoryLocation here = location();
    // Written as try and catch because the error code has to be examined; EXPECT_THROW would check
    // the type alone.
    try {
        here.appStorageFolder();
        FAIL() << "a file in the folder's place was accepted";
    } catch (const std::system_error &error) {
        EXPECT_EQ(error.code().value(), EEXIST);
    }
    EXPECT_TRUE(QFileInfo(here.appRoot).isFile());
}

// --------------------------------------------------------- linked folders

TEST_F(MemoryLocationTest, LinkedFolderThatCannotBeReachedIsUnavailable)
{
    struct Row
    {
        const char *name;
        // A function instead of ready bytes, because the folder has to be made, bookmarked and
        // spoiled on disk when the row's turn comes. It gets the fixture as a parameter so the
        // lambdas need no captures.
        std::function<QByteArray(MemoryLocationTest &)> bookmark;
        bool platform;
    };
    const QList<Row> rows = {
        {"zero-length bookmark", [](MemoryLocationTest &) { return QByteArray(); }, false},
        {"bookmark that does not resolve", [](MemoryLocationTest &) { return QByteArray("junk"); }, false},
        {"folder deleted",
         [](MemoryLocationTest &t) {
             // The fake resolves a path without looking at the disk, so this bookmark still
             // resolves after the deletion. The missing folder therefore has to be noticed after
             // resolution.
             const QString folder = t.makeFolder("Deleted");
             QDir(folder).removeRecursively();
             return FakeBookmarks::fresh(folder);
         },
         false},
        {"folder replaced by a file",
         [](MemoryLocationTest &t) {
             const QString folder = t.makeFolder("Replaced");
             QDir(folder).removeRecursively();
             // The path exists again but is no longer a folder, so a mere existence check would
             // let the body run on a file.
             t.makeFile(folder);
             return FakeBookmarks::fresh(folder);
         },
         false},
        {"real bookmark, folder deleted",
         [](MemoryLocationTest &t) {
             const QString folder = t.makeFolder("RealDeleted");
             // A real bookmark can be made only while the folder exists, so the bytes are taken
             // before the folder is removed.
             const QByteArray bytes = MemoryLocation::Bookmarks::platform().make(folder);
             QDir(folder).removeRecursively();
             return bytes;
         },
         true},
        {"real bookmark, folder replaced by a file",
         [](MemoryLocationTest &t) {
             const QString folder = t.makeFolder("RealReplaced");
             const QByteArray bytes = MemoryLocation::Bookmarks::platform().make(folder);
             QDir(folder).removeRecursively();
             t.makeFile(folder);
             return bytes;
         },
         true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        store.set(kBookmark, row.bookmark(*this));
        store.set(kFolderId, QStringLiteral("F1"));
        const MemoryLocation here(path("Support/Memory"), &store,
                                  row.platform ? MemoryLocation::Bookmarks::platform() : fake.bookmarks());
        bool ran = false;
        EXPECT_EQ(storeErrorOf([&] { here.withNotesFolder([&](const QString &) { ran = true; }); }),
                  MemoryStoreError(Case::unavailable));
        EXPECT_FALSE(ran);
        // Being unreachable must not unlink the folder: the identity stays F1 and does not fall
        // back to "app", so the notes are still known to belong elsewhere.
        EXPECT_EQ(here.storeIdentity(), QStringLiteral("F1"));
        // The app's own storage is never used in a linked folder's stead.
        EXPECT_FALSE(QFileInfo::exists(here.appRoot));
    }
}

// Runs the whole path with real bookmarks: link, resolve, run the body. The body must receive the
// same path text that was linked, and the app's own folder must stay unmade.
TEST_F(MemoryLocationTest, LinkedFolderRunsTheBodyThereWithARealBookmark)
{
    const QString folder = makeFolder("Linked");
    const MemoryLocation here(path("Support/Memory"), &defaults, MemoryLocation::Bookmarks::platform());
    here.linkFolder(folder, QStringLiteral("F1"));
    EXPECT_EQ(here.withNotesFolder([](const QString &where) { return where; }), folder);
    EXPECT_EQ(here.bookmarkedFolderURL(), folder);
    EXPECT_EQ(here.storeIdentity(), QStringLiteral("F1"));
    EXPECT_FALSE(QFileInfo::exists(here.appRoot));
}

// A body's failure of our own with a payload, to see it arrive unchanged.
struct BodyFault : std::runtime_error
{
    explicit BodyFault(int code) : std::runtime_error("body fault"), code(code) {}
    int code;
};

// Whether the body's error passes through depends on the state of the disk after it failed. If a
// linked path is no longer a folder, the caller gets `unavailable` in place of the body's error; a
// folder that is still there leaves the error alone.
TEST_F(MemoryLocationTest, FailingBodyKeepsItsErrorUnlessTheLinkedFolderWentAway)
{
    struct Row
    {
        const char *name;
        bool linked;
        std::function<void(const QString &folder)> spoil;   // done by the body before it fails
        bool ownError;                                       // the body throws BodyFault, else notFound
        std::optional<MemoryStoreError> expected;            // nothing: BodyFault(7) arrives
    };
    const auto nothing = [](const QString &) {};
    const auto remove = [](const QString &folder) { QDir(folder).removeRecursively(); };
    const auto replace = [this](const QString &folder) {
        QDir(folder).removeRecursively();
        makeFile(folder);
    };
    // The last two rows show that the translation applies to linked folders alone. Deleting the
    // app storage inside the body still lets notFound or BodyFault(7) through as thrown.
    const QList<Row> rows = {
        {"linked, folder still there, notFound", true, nothing, false, MemoryStoreError(Case::notFound)},
        {"linked, folder still there, own error", true, nothing, true, std::nullopt},
        {"linked, folder deleted, notFound", true, remove, false, MemoryStoreError(Case::unavailable)},
        {"linked, folder deleted, own error", true, remove, true, MemoryStoreError(Case::unavailable)},
        {"linked, folder replaced by a file", true, replace, false, MemoryStoreError(Case::unavailable)},
        {"app storage, folder deleted, notFound", false, remove, false, MemoryStoreError(Case::notFound)},
        {"app storage, folder deleted, own error", false, remove, true, std::nullopt},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        const MemoryLocation here(path("Support/Memory"), &store, fake.bookmarks());
        if (row.linked)
            here.linkFolder(makeFolder("Linked"), QStringLiteral("F1"));
        const auto body = [&](const QString &folder) {
            // The damage has to come before the throw, because what is there when the body fails
            // decides which error the caller sees.
            row.spoil(folder);
            if (row.ownError)
                throw BodyFault(7);
            throw MemoryStoreError(Case::notFound);
        };
        try {
            here.withNotesFolder(body);
            // ADD_FAILURE records the problem and carries on, where FAIL would return at once and
            // skip the clean-up below and the remaining rows.
            ADD_FAILURE() << "the failing body was reported as a success";
        } catch (const BodyFault &fault) {
            EXPECT_FALSE(row.expected.has_value()) << "the body's own error arrived instead of a store error";
            EXPECT_EQ(fault.code, 7);
        } catch (const MemoryStoreError &error) {
            // Wrapping the error in an optional also covers the rows that expect BodyFault: a
            // store error never equals an empty optional, so its arrival there fails the test.
            EXPECT_EQ(std::optional<MemoryStoreError>(error), row.expected);
        }
        // One row leaves a file under this name while others leave a folder or nothing, so both
        // kinds of removal are tried and their results ignored. A linked row needs the name free
        // before it can make its folder.
        QFile::remove(path("Linked"));
        QDir(path("Linked")).removeRecursively();
        QDir(path("Support")).removeRecursively();
    }
}

// A stale bookmark may be replaced only if the stored bookmark, the folder id and the wash
// generation are still as they were before resolving. Otherwise the renewal would overwrite a
// decision made in the meantime, such as a link to another folder.
TEST_F(MemoryLocationTest, StaleBookmarkIsRenewedOnlyWhenNothingChangedMeanwhile)
{
    const QString first = makeFolder("First");
    const QString second = makeFolder("Second");
    struct Row
    {
        const char *name;
        std::optional<QString> folderIdBefore;
        bool makeFails;
        // Done while the bookmark is being resolved, as another thread would.
        std::function<void(MemoryLocation &)> meanwhile;
        // The bookmark stored afterwards, from the first folder's path.
        std::function<QByteArray()> expected;
    };
    // The expectation for rows where no renewal may be written: the stored bytes stay exactly as
    // they were, still in the stale form.
    const auto oldOfFirst = [&] { return FakeBookmarks::old(first); };
    // An id that is absent before and after counts as unchanged, so the second row renews. An id
    // that appears or disappears counts as a change, just like a different id. When another folder
    // is linked, its new bookmark must be the one that stays.
    const QList<Row> rows = {
        {"nothing changed", QStringLiteral("F1"), false, nullptr, [&] { return FakeBookmarks::fresh(first); }},
        {"nothing changed, no folder id", std::nullopt, false, nullptr, [&] { return FakeBookmarks::fresh(first); }},
        {"another folder linked", QStringLiteral("F1"), false,
         [&](MemoryLocation &here) { here.linkFolder(second, QStringLiteral("F2")); },
         [&] { return FakeBookmarks::fresh(second); }},
        {"another folder id stored", QStringLiteral("F1"), false,
         [](MemoryLocation &here) { here.defaults->set(kFolderId, QStringLiteral("F9")); }, oldOfFirst},
        {"folder id removed", QStringLiteral("F1"), false,
         [](MemoryLocation &here) { here.defaults->remove(kFolderId); }, oldOfFirst},
        {"folder id appeared", std::nullopt, false,
         [](MemoryLocation &here) { here.defaults->set(kFolderId, QStringLiteral("F1")); }, oldOfFirst},
        {"washed", QStringLiteral("F1"), false,
         [](MemoryLocation &here) { here.defaults->set(kGeneration, qint64(1)); }, oldOfFirst},
        {"renewal cannot be made", QStringLiteral("F1"), true, nullptr, oldOfFirst},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        // Separate for each row, so that a hook or a failing make set for one row cannot reach the
        // next.
        FakeBookmarks steer;
        steer.makeFails = row.makeFails;
        MemoryLocation here(path("Support/Memory"), &store, steer.bookmarks());
        // Written straight into the store because linkFolder would make a fresh bookmark, and the
        // renewal path needs a stale one.
        store.set(kBookmark, FakeBookmarks::old(first));
        if (row.folderIdBefore)
            store.set(kFolderId, *row.folderIdBefore);
        bool happened = false;
        if (row.meanwhile)
            steer.duringResolve = [&] {
                // exchange returns the previous value, so the change happens at the first
                // resolution and is skipped at later ones. The outcome then does not depend on how
                // often the bookmark is resolved.
                if (!std::exchange(happened, true))
                    row.meanwhile(here);
            };
        // The caller holds the store's lock, as the store's operations do.
        std::lock_guard guard(*here.lock);
        // The body runs in the first folder in all rows, even where another folder was linked
        // during resolution or the renewal failed. The call stays with the folder it resolved, and
        // a failed renewal is not an error for the caller.
        EXPECT_EQ(here.withNotesFolder([](const QString &folder) { return folder; }), first);
        EXPECT_EQ(store.dataValue(kBookmark), row.expected());
    }
}

// Renewal is reserved for stale bookmarks. A fresh one must cause no make at all, which the
// counter shows even where a rewrite would store identical bytes.
TEST_F(MemoryLocationTest, FreshBookmarkIsNeitherRenewedNorRewritten)
{
    const QString folder = makeFolder("Linked");
    const MemoryLocation here = location();
    here.linkFolder(folder, QStringLiteral("F1"));
    // linkFolder makes a bookmark itself, so the count to compare with is taken after linking.
    const int madeAtLink = fake.made;
    here.withNotesFolder([](const QString &) {});
    EXPECT_EQ(fake.made, madeAtLink);
    EXPECT_EQ(defaults.dataValue(kBookmark), FakeBookmarks::fresh(folder));
}

TEST_F(MemoryLocationTest, BookmarkedFolderIsTheResolvedPathOrNothing)
{
    const QString folder = makeFolder("Linked");
    struct Row
    {
        const char *name;
        std::optional<QByteArray> bookmark;
        std::optional<QString> expected;
    };
    // A bookmark that does not resolve gives an empty result here and no exception, unlike
    // withNotesFolder, which reports the folder as unavailable. Staleness does not matter for
    // showing the path.
    const QList<Row> rows = {
        {"no bookmark", std::nullopt, std::nullopt},
        {"does not resolve", QByteArray("junk"), std::nullopt},
        {"zero-length", QByteArray(), std::nullopt},
        {"stale", FakeBookmarks::old(folder), folder},
        {"fresh", FakeBookmarks::fresh(folder), folder},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        if (row.bookmark)
            store.set(kBookmark, *row.bookmark);
        // The whole store is compared, so a change under any key would be noticed, not just one to
        // the bookmark.
        const DefaultsDictionary before = store.snapshot();
        const MemoryLocation here(path("Support/Memory"), &store, fake.bookmarks());
        EXPECT_EQ(here.bookmarkedFolderURL(), row.expected);
        // Presenting the folder never renews its bookmark.
        EXPECT_EQ(store.snapshot(), before);
    }
}

// ------------------------------------------------------- link and forget

TEST_F(MemoryLocationTest, LinkStoresBookmarkNameAndIdentityAndForgetRemovesThem)
{
    const QString folder = makeFolder("Projects/Notes ü");
    const MemoryLocation here = location();
    // Planted before linking so that the last check can tell whether forgetting the folder also
    // wiped the identities.
    defaults.set(kIdentities, DefaultsDictionary{{QStringLiteral("k"), DefaultsValue(QStringLiteral("F1"))}});
    // The trailing slash is deliberate: the part after the last slash is empty, so the stored name
    // must come from the component before it. The bookmark, in contrast, is made from the path
    // exactly as given.
    here.linkFolder(folder + u'/', QStringLiteral("F1"));
    EXPECT_EQ(defaults.dataValue(kBookmark), FakeBookmarks::fresh(folder + u'/'));
    EXPECT_EQ(defaults.stringValue(kFolderName), QStringLiteral("Notes ü"));
    EXPECT_EQ(defaults.stringValue(kFolderId), QStringLiteral("F1"));
    EXPECT_EQ(here.storeIdentity(), QStringLiteral("F1"));

    here.forgetFolder();
    for (const QString &key : {kBookmark, kFolderName, kFolderId})
        EXPECT_FALSE(defaults.contains(key)) << key.toStdString();
    EXPECT_EQ(here.storeIdentity(), QStringLiteral("app"));
    // The folder's identity outlives the unlink, so linking it again finds it.
    EXPECT_TRUE(defaults.contains(kIdentities));
}

// The bookmark has to be made before anything is written. If the name or id were stored first, a
// failing make would leave the new id F1 beside no matching bookmark.
TEST_F(MemoryLocationTest, LinkThatCannotMakeABookmarkStoresNothing)
{
    const QString folder = makeFolder("Linked");
    // An older id gives the comparison something to lose; a store that was touched and then
    // cleared would not pass either.
    defaults.set(kFolderId, QStringLiteral("OLD"));
    const DefaultsDictionary before = defaults.snapshot();
    fake.makeFails = true;
    const MemoryLocation here = location();
    EXPECT_THROW(here.linkFolder(folder, QStringLiteral("F1")), std::system_error);
    EXPECT_EQ(defaults.snapshot(), before);
}

// ------------------------------------------------------ folder identities

TEST_F(MemoryLocationTest, FolderKeyNamesTheFolderNotThePath)
{
    const QString folder = makeFolder("Original");
    const QString key = MemoryLocation::folderKey(folder);
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(key).hasMatch()) << key.toStdString();

    // A link to the folder must give the folder's own key, so the same notes reached by two paths
    // share one identity.
    ASSERT_TRUE(QFile::link(folder, path("Alias")));
    EXPECT_EQ(MemoryLocation::folderKey(path("Alias")), key);
    // The key has to survive a rename, so it cannot be derived from the path while the folder can
    // be examined. From here on the Alias link points to nothing.
    ASSERT_TRUE(QDir().rename(folder, path("Renamed")));
    EXPECT_EQ(MemoryLocation::folderKey(path("Renamed")), key);
    EXPECT_NE(MemoryLocation::folderKey(makeFolder("Other")), key);

    // A folder that cannot be examined is named by its resolved path.
    const QString missing = path("Missing/Deeper");
    // Both spellings reduce to Missing/Deeper: ".." cancels Alias and "." drops out. Alias is
    // dangling by now, so it does not lead to a folder that could be examined.
    EXPECT_EQ(MemoryLocation::folderKey(missing), MemoryLocation::folderKey(path("Alias/../Missing/./Deeper")));
    // Folders that cannot be examined must still get different keys, or unrelated missing folders
    // would share one identity.
    EXPECT_NE(MemoryLocation::folderKey(missing), MemoryLocation::folderKey(path("Missing/Other")));
}

// The identity is random and so cannot be worked out again; finding it a second time depends on
// the entry stored under the folder's key. The final comparison shows exactly two entries, so the
// repeated request added none.
TEST_F(MemoryLocationTest, FolderIdentityIsMadeOnceAndFoundAgain)
{
    const QString first = makeFolder("First");
    const QString second = makeFolder("Second");
    const MemoryLocation here = location();
    const QString identity = here.folderIdentity(first);
    EXPECT_TRUE(isUuidText(identity)) << identity.toStdString();
    EXPECT_EQ(here.folderIdentity(first), identity);
    const QString other = here.folderIdentity(second);
    EXPECT_NE(other, identity);
    EXPECT_EQ(dictionary(defaults, kIdentities),
              (DefaultsDictionary{{MemoryLocation::folderKey(first), DefaultsValue(identity)},
                                  {MemoryLocation::folderKey(second), DefaultsValue(other)}}));
}

// Adding an identity rewrites the dictionary, and that rewrite is where good entries could be
// lost. Entries that are not text are dropped one by one, while the text entries beside them stay.
TEST_F(MemoryLocationTest, FolderIdentityKeepsEveryReadableEntryBesideABrokenOne)
{
    const QString folder = makeFolder("Linked");
    struct Row
    {
        const char *name;
        DefaultsValue stored;
        DefaultsDictionary kept;   // what survives beside the new entry
    };
    const DefaultsDictionary readable{{QStringLiteral("a"), DefaultsValue(QStringLiteral("ID-A"))},
                                      {QStringLiteral("c"), DefaultsValue(QStringLiteral("ID-C"))}};
    // Copying a Qt container gives an independent value, so inserting the broken entry leaves
    // `readable` intact to serve as the expected remainder.
    DefaultsDictionary withNumber = readable;
    withNumber.insert(QStringLiteral("b"), DefaultsValue(qint64(42)));
    DefaultsDictionary withList = readable;
    withList.insert(QStringLiteral("b"), DefaultsValue(DefaultsArray{DefaultsValue(QStringLiteral("x"))}));
    const QList<Row> rows = {
        {"one number among text", DefaultsValue(withNumber), readable},
        {"one list among text", DefaultsValue(withList), readable},
        {"not a dictionary at all", DefaultsValue(QStringLiteral("junk")), {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        store.set(kIdentities, row.stored);
        const MemoryLocation here(path("Support/Memory"), &store, fake.bookmarks());
        const QString identity = here.folderIdentity(folder);
        EXPECT_TRUE(isUuidText(identity));
        // The expectation is completed after the call because the new identity is random and known
        // only from the returned value.
        DefaultsDictionary expected = row.kept;
        expected.insert(MemoryLocation::folderKey(folder), DefaultsValue(identity));
        EXPECT_EQ(dictionary(store, kIdentities), expected);
    }
}

// An identity survives if a journal entry, a retained confirmation or the current link refers to
// it. Pruning one that is still referred to would give its folder a new identity at the next
// request, and the old references would no longer match.
TEST_F(MemoryLocationTest, PruneKeepsTheIdentitiesStillReferred)
{
    const auto journalEntry = [](const QString &folder) {
        MemoryJournal::Entry entry;
        entry.id = QUuid::createUuid();
        entry.name = QStringLiteral(".oru-write-1");
        entry.folder = folder;
        return entry;
    };
    // Key and identity differ on purpose, since references name the identity and the result is
    // judged by key. J, R and L stand for the three kinds of reference, X is referred to by
    // nothing, and the numeric entry is unreadable.
    const DefaultsDictionary every{
        {QStringLiteral("kj"), DefaultsValue(QStringLiteral("J"))},
        {QStringLiteral("kr"), DefaultsValue(QStringLiteral("R"))},
        {QStringLiteral("kl"), DefaultsValue(QStringLiteral("L"))},
        {QStringLiteral("kx"), DefaultsValue(QStringLiteral("X"))},
        {QStringLiteral("kbroken"), DefaultsValue(qint64(3))},
    };
    struct Row
    {
        const char *name;
        QList<QString> journalFolders;
        QList<QString> retained;
        // Kept apart from `linked` so that a leftover id without a bookmark, which must not
        // protect L, and a bookmark without an id can both be set up.
        std::optional<QString> linkedId;
        bool linked;
        // Listed in sorted order, because QMap returns its keys sorted: kj, kl, kr.
        QStringList kept;   // keys left
    };
    const QList<Row> rows = {
        {"nothing refers, app storage", {}, {}, std::nullopt, false, {}},
        {"every kind of reference", {QStringLiteral("J")}, {QStringLiteral("R")}, QStringLiteral("L"), true,
         {QStringLiteral("kj"), QStringLiteral("kl"), QStringLiteral("kr")}},
        {"leftover id without a link", {}, {}, QStringLiteral("L"), false, {}},
        {"linked without an id", {QStringLiteral("J")}, {}, std::nullopt, true, {QStringLiteral("kj")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        MemoryUserDefaults store;
        store.set(kIdentities, every);
        QList<MemoryJournal::Entry> entries;
        for (const QString &folder : row.journalFolders)
            entries.append(journalEntry(folder));
        ASSERT_TRUE(MemoryJournal::save(entries, &store));
        const MemoryLocation here(path("Support/Memory"), &store, fake.bookmarks());
        // The identity is the value of the retained entry and the card is its key. For R the
        // stored pair is "card-R" and "R", and the value is what protects kr.
        for (const QString &identity : row.retained)
            here.retainConfirmation(QStringLiteral("card-") + identity, identity);
        if (row.linked)
            store.set(kBookmark, QByteArray("fresh:/x"));
        if (row.linkedId)
            store.set(kFolderId, *row.linkedId);

        here.pruneFolderIdentities();
        // The helper used below would turn a missing dictionary into an empty one, and two rows
        // expect an empty result, so presence is checked separately first.
        ASSERT_TRUE(store.dictionaryValue(kIdentities).has_value()) << "the pruned dictionary was not written";
        EXPECT_EQ(dictionary(store, kIdentities).keys(), row.kept);
    }
}

// --------------------------------------------------- retained confirmations

TEST_F(MemoryLocationTest, RetainedConfirmationsAreSetAndReleased)
{
    const MemoryLocation here = location();
    EXPECT_TRUE(here.retainedConfirmations().isEmpty());
    here.retainConfirmation(QStringLiteral("c1"), QStringLiteral("app"));
    here.retainConfirmation(QStringLiteral("c2"), QStringLiteral("F1"));
    // Retaining the same confirmation again replaces its folder identity: c1 moves from "app" to
    // F2 and no second entry appears.
    here.retainConfirmation(QStringLiteral("c1"), QStringLiteral("F2"));
    EXPECT_EQ(here.retainedConfirmations(),
              (QHash<QString, QString>{{QStringLiteral("c1"), QStringLiteral("F2")}, {QStringLiteral("c2"), QStringLiteral("F1")}}));
    here.releaseConfirmation(QStringLiteral("c1"));
    EXPECT_EQ(here.retainedConfirmations(), (QHash<QString, QString>{{QStringLiteral("c2"), QStringLiteral("F1")}}));
}

// Reading skips an entry that is not text. Such an entry stays stored until a real change rewrites
// the dictionary, and a release that finds nothing to remove is not a change.
TEST_F(MemoryLocationTest, RetainedConfirmationsSurviveABrokenEntryAndAMissingReleaseWritesNothing)
{
    const DefaultsDictionary stored{{QStringLiteral("c1"), DefaultsValue(QStringLiteral("F1"))},
                                    {QStringLiteral("bad"), DefaultsValue(qint64(5))}};
    defaults.set(kRetained, stored);
    const MemoryLocation here = location();
    EXPECT_EQ(here.retainedConfirmations(), (QHash<QString, QString>{{QStringLiteral("c1"), QStringLiteral("F1")}}));

    // Releasing what is not there leaves the stored value as it was, broken entry and all.
    here.releaseConfirmation(QStringLiteral("absent"));
    EXPECT_EQ(dictionary(defaults, kRetained), stored);

    // This call does change the dictionary, which is rebuilt from the readable entries, so "bad"
    // disappears while c1 is kept beside the new c2.
    here.retainConfirmation(QStringLiteral("c2"), QStringLiteral("F2"));
    EXPECT_EQ(dictionary(defaults, kRetained),
              (DefaultsDictionary{{QStringLiteral("c1"), DefaultsValue(QStringLiteral("F1"))},
                                  {QStringLiteral("c2"), DefaultsValue(QStringLiteral("F2"))}}));
}

// ------------------------------------------------------------ app storage?

TEST_F(MemoryLocationTest, IsAppStorageForTheFolderAndBelowOnly)
{
    const QString root = makeFolder("Support/Memory");
    // Its path begins with the text of the root's path, so comparing strings without regard to the
    // separator would wrongly count it as inside.
    makeFolder("Support/Memory2");
    makeFolder("Support/Memory/Skills");
    ASSERT_TRUE(QFile::link(root, path("Shortcut")));
    const MemoryLocation here = location();
    struct Row
    {
        QString folder;
        bool expected;
    };
    // Links and ".." have to be resolved before comparing, and parts not yet on disk must still
    // count as inside. The parent folder, a shorter name such as "Mem" and an empty path are all
    // outside.
    const QList<Row> rows = {
        {root, true},
        {root + u'/', true},
        {root + QStringLiteral("/Skills"), true},
        {root + QStringLiteral("/Not/Made/Yet"), true},
        {path("Shortcut"), true},
        {path("Shortcut/Skills"), true},
        {path("Support/Memory2/../Memory"), true},
        {path("Support/Memory2"), false},
        {path("Support/Memory2/Skills"), false},
        {path("Support"), false},
        {path("Support/Mem"), false},
        {QString(), false},
    };
    for (const Row &row : rows)
        EXPECT_EQ(here.isAppStorage(row.folder), row.expected) << row.folder.toStdString();
}

// The question has to be answerable before first use, when the root itself cannot be examined on
// disk. Only its parent exists here, made along with Memory2.
TEST_F(MemoryLocationTest, IsAppStorageBeforeTheFolderIsMade)
{
    makeFolder("Support/Memory2");
    const MemoryLocation here = location();
    EXPECT_TRUE(here.isAppStorage(here.appRoot));
    EXPECT_TRUE(here.isAppStorage(here.appRoot + QStringLiteral("/Inside")));
    EXPECT_FALSE(here.isAppStorage(path("Support/Memory2")));
}

// A settings store that remembers what it held each time it was written out.
class RecordingDefaults : public MemoryUserDefaults
{
public:
    bool synchronize() override
    {
        // Taken at the moment of writing out, so a value set after the last synchronize is missing
        // from the copy. A later call replaces the earlier copy.
        synced = snapshot();
        return MemoryUserDefaults::synchronize();
    }
    // Stays empty until the first synchronize, which lets a test tell a store that was never
    // written out from one written out empty.
    std::optional<DefaultsDictionary> synced;
};

// Setting a value in the store is not enough: the operation must also write the store out after
// its last change. The copy taken at the last synchronize is compared with the live store.
TEST_F(MemoryLocationTest, WritesALaterRunReliesOnReachTheDisk)
{
    const QString folder = makeFolder("Linked");
    struct Row
    {
        const char *name;
        std::function<void(const MemoryLocation &)> act;
        QStringList keys;   // what the written-out store holds as the store does
        QStringList absent; // what it no longer holds
    };
    // The forget row links first, and linking writes out all three keys. If forgetting then
    // removed them without writing out again, the copy would still hold them and the row would
    // fail.
    const QList<Row> rows = {
        {"link", [&](const MemoryLocation &here) { here.linkFolder(folder, QStringLiteral("F1")); },
         {kBookmark, kFolderName, kFolderId}, {}},
        {"forget",
         [&](const MemoryLocation &here) {
             here.linkFolder(folder, QStringLiteral("F1"));
             here.forgetFolder();
         },
         {}, {kBookmark, kFolderName, kFolderId}},
        {"new folder identity", [&](const MemoryLocation &here) { here.folderIdentity(folder); }, {kIdentities}, {}},
        {"retain a confirmation",
         [](const MemoryLocation &here) { here.retainConfirmation(QStringLiteral("c"), QStringLiteral("F1")); },
         {kRetained}, {}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        RecordingDefaults store;
        const MemoryLocation here(path("Support/Memory"), &store, fake.bookmarks());
        row.act(here);
        // A fatal check, because the loops below dereference the optional.
        ASSERT_TRUE(store.synced.has_value()) << "nothing was written out";
        for (const QString &key : row.keys)
            EXPECT_EQ(store.synced->value(key), store.value(key).value_or(DefaultsValue())) << key.toStdString();
        for (const QString &key : row.absent)
            EXPECT_FALSE(store.synced->contains(key)) << key.toStdString();
    }
}

// ------------------------------------------------------- platform bookmarks

TEST_F(MemoryLocationTest, PlatformBookmarksResolveFollowAndFail)
{
    const auto platform = MemoryLocation::Bookmarks::platform();
    const QString folder = makeFolder("Linked");
    const QByteArray bytes = platform.make(folder);
    const auto resolved = platform.resolve(bytes);
    EXPECT_EQ(resolved.folder, folder);
    EXPECT_FALSE(resolved.stale);

    // Another folder under the same name: still that path, but stale.
    replaceFolder(folder);
    // The bytes still lead to the same path, but the folder found there is not the one they were
    // made for. The path therefore stays usable while the stale flag tells the caller to renew.
    const auto replaced = platform.resolve(bytes);
    EXPECT_EQ(replaced.folder, folder);
    EXPECT_TRUE(replaced.stale);

    EXPECT_ANY_THROW(platform.resolve(QByteArray()));
    // Being well-formed JSON is not enough for bytes to count as a bookmark; resolving them must
    // throw instead of giving an empty path.
    EXPECT_ANY_THROW(platform.resolve(QByteArray("{\"v\":1}")));
    EXPECT_ANY_THROW(platform.make(path("Missing")));
    // With nothing left under the name, the same bytes that just resolved as stale must now fail,
    // which callers see as an unavailable folder.
    ASSERT_TRUE(QDir(folder).removeRecursively());
    EXPECT_ANY_THROW(platform.resolve(bytes));
}

// Joins the two halves tested above, the real stale flag and the renewal, without the fake in
// between.
TEST_F(MemoryLocationTest, StaleRealBookmarkIsRenewedToTheFolderNowThere)
{
    const QString folder = makeFolder("Linked");
    const MemoryLocation here(path("Support/Memory"), &defaults, MemoryLocation::Bookmarks::platform());
    here.linkFolder(folder, QStringLiteral("F1"));
    const QByteArray before = *defaults.dataValue(kBookmark);
    replaceFolder(folder);
    EXPECT_EQ(here.withNotesFolder([](const QString &where) { return where; }), folder);
    const QByteArray after = *defaults.dataValue(kBookmark);
    // Different bytes alone would not prove a useful renewal, so the new bookmark is resolved as
    // well. It must no longer be stale, or the next use would renew it again.
    EXPECT_NE(after, before);
    EXPECT_FALSE(here.bookmarks.resolve(after).stale);
}

} // namespace

}  // namespace MemoryLocationTests
