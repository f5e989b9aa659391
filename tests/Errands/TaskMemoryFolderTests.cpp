// The errand side's way into the notes folder: the app's storage or the
// linked folder, a stale bookmark renewed only when nothing changed
// meanwhile, a missing folder told apart from a bad note, and reads under
// the store's file coordination.
#include "oru/Errands/Contract/TaskMemoryFolder.h"

#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include <sys/stat.h>

namespace TaskMemoryFolderTests {

namespace {

// The keys come from MemoryLocation's own constants, so the tests plant and inspect the same
// entries that the code under test uses.
const QString kBookmark = QString::fromLatin1(MemoryLocation::kBookmarkKey);
const QString kFolderId = QString::fromLatin1(MemoryLocation::kFolderIdKey);
const QString kGeneration = QString::fromLatin1(MemoryLocation::kWashGenerationKey);

using Case = MemoryStoreError::Case;

// Gives each test an empty temporary folder, its own defaults and a fake bookmark maker and
// resolver. Tests steer the fake through failMake and duringResolve, and set the scene by writing
// a bookmark into the defaults.
class TaskMemoryFolderTest : public ::testing::Test
{
protected:
    // Bookmark data is "stale:" or "fresh:" followed by the folder's path.
    MemoryLocation::Bookmarks bookmarks()
    {
        MemoryLocation::Bookmarks made;
        // Both lambdas capture the fixture and look at its switches when called, so a test may set
        // failMake or duringResolve even after the location has been built.
        made.make = [this](const QString &folder) {
            if (failMake)
                throw std::runtime_error("cannot bookmark");
            return QByteArray("fresh:") + folder.toUtf8();
        };
        made.resolve = [this](const QByteArray &bytes) {
            // Runs once the caller has already read the bookmark bytes, so a change made here
            // falls between that read and any renewal. It comes before the prefix check, so it
            // fires for unresolvable bytes too.
            if (duringResolve)
                duringResolve();
            if (!bytes.startsWith("stale:") && !bytes.startsWith("fresh:"))
                throw std::runtime_error("unresolvable");
            // Both prefixes are six characters long, so mid(6) leaves just the path: "stale:/a"
            // gives "/a" with the stale flag set. Whether the path exists is not checked here.
            return MemoryLocation::Bookmarks::Resolved{QString::fromUtf8(bytes.mid(6)), bytes.startsWith("stale:")};
        };
        return made;
    }

    // Builds a new location on each call, but over the same defaults and root, so what one call
    // stores is seen by the next.
    MemoryLocation location() { return MemoryLocation(root.filePath(QStringLiteral("Memory")), &defaults, bookmarks()); }

    QString linkedFolder()
    {
        const QString path = root.filePath(QStringLiteral("Linked"));
        QDir().mkpath(path);
        return path;
    }

    // Returns the kind of the MemoryStoreError thrown by the call. Any other exception passes
    // through and fails the test in its own way.
    Case caseOf(const std::function<void()> &call)
    {
        try {
            call();
        } catch (const MemoryStoreError &error) {
            return error.kind();
        }
        ADD_FAILURE() << "no MemoryStoreError";
        // Only there to return something: the failure recorded above already fails the test,
        // whatever kind the caller expected.
        return Case::unreadable;
    }

    QTemporaryDir root;
    MemoryUserDefaults defaults;
    bool failMake = false;
    std::function<void()> duringResolve;
};

TEST_F(TaskMemoryFolderTest, WithoutABookmarkTheAppStorageIsMadeAndUsed)
{
    const MemoryLocation here = location();
    // Building the location must not create the folder, otherwise the check after the call would
    // prove nothing.
    ASSERT_FALSE(QFileInfo::exists(here.appRoot));

    const QString seen = TaskContract::withMemoryFolder(here, [](const QString &folder) { return folder; });

    EXPECT_EQ(seen, here.appRoot);
    EXPECT_TRUE(QFileInfo(here.appRoot).isDir());
}

TEST_F(TaskMemoryFolderTest, AnAppStorageThatIsALinkIsRefused)
{
    const MemoryLocation here = location();
    // The link points to a real, usable directory, so the refusal can only come from the app
    // storage being a link, not from a missing target.
    ASSERT_TRUE(QFile::link(linkedFolder(), here.appRoot));
    bool ran = false;
    EXPECT_EQ(caseOf([&] { TaskContract::withMemoryFolder(here, [&](const QString &) { ran = true; }); }), Case::symlink);
    EXPECT_FALSE(ran);
}

TEST_F(TaskMemoryFolderTest, AStaleBookmarkIsRenewedBeforeTheBodyRuns)
{
    const QString linked = linkedFolder();
    defaults.set(kBookmark, DefaultsValue(QByteArray("stale:") + linked.toUtf8()));

    std::optional<QByteArray> storedDuringBody;
    const QString seen = TaskContract::withMemoryFolder(location(), [&](const QString &folder) {
        // The bookmark is read inside the body because a look after the call could not tell a
        // renewal made before the body from one made after it.
        storedDuringBody = defaults.dataValue(kBookmark);
        return folder;
    });

    EXPECT_EQ(seen, linked);
    EXPECT_EQ(storedDuringBody, QByteArray("fresh:") + linked.toUtf8());
}

TEST_F(TaskMemoryFolderTest, ARenewalThatCannotBeMadeStillRunsTheBody)
{
    const QByteArray stale = QByteArray("stale:") + linkedFolder().toUtf8();
    defaults.set(kBookmark, DefaultsValue(stale));
    failMake = true;
    bool ran = false;
    TaskContract::withMemoryFolder(location(), [&](const QString &) { ran = true; });
    EXPECT_TRUE(ran);
    // When make throws, the old bookmark stays byte for byte. It still resolves, so the next call
    // can use the folder and try the renewal again.
    EXPECT_EQ(defaults.dataValue(kBookmark), stale);
}

TEST_F(TaskMemoryFolderTest, AStaleBookmarkIsKeptWhenTheLinkChangedWhileResolving)
{
    // One row describes what happens to the defaults during resolving. A renewal is expected only
    // if the bookmark, the folder id and the wash generation are all as they were; a folder id
    // absent both times counts as unchanged.
    struct Change
    {
        const char *name;
        std::optional<QString> folderIdBefore;
        std::function<void(MemoryUserDefaults &)> change;
        bool renewed;
    };
    const QList<Change> changes{
        {"nothing changed, no folder id either time", std::nullopt, [](MemoryUserDefaults &) {}, true},
        {"nothing changed, same folder id", QStringLiteral("id-1"), [](MemoryUserDefaults &) {}, true},
        {"another folder linked",
         QStringLiteral("id-1"),
         [](MemoryUserDefaults &d) { d.set(kBookmark, DefaultsValue(QByteArray("fresh:/elsewhere"))); },
         false},
        {"folder id changed", QStringLiteral("id-1"),
         [](MemoryUserDefaults &d) { d.set(kFolderId, DefaultsValue(QStringLiteral("id-2"))); }, false},
        {"folder id appeared", std::nullopt,
         [](MemoryUserDefaults &d) { d.set(kFolderId, DefaultsValue(QStringLiteral("id-2"))); }, false},
        {"folder id vanished", QStringLiteral("id-1"), [](MemoryUserDefaults &d) { d.remove(kFolderId); }, false},
        {"unlinked", std::nullopt, [](MemoryUserDefaults &d) { d.remove(kBookmark); }, false},
        {"washed", std::nullopt, [](MemoryUserDefaults &d) { d.set(kGeneration, DefaultsValue(qint64(1))); }, false},
    };
    const QString linked = linkedFolder();
    const QByteArray stale = QByteArray("stale:") + linked.toUtf8();
    for (const Change &change : changes) {
        SCOPED_TRACE(change.name);
        // Rows leave entries behind, such as a new folder id or generation, so everything is
        // cleared before the next row sets its starting state.
        for (const QString &key : defaults.keys())
            defaults.remove(key);
        defaults.set(kBookmark, DefaultsValue(stale));
        if (change.folderIdBefore)
            defaults.set(kFolderId, DefaultsValue(*change.folderIdBefore));
        // Replaced on each round before the location is used, so the captured row is the current
        // one whenever the hook fires.
        duringResolve = [&] { change.change(defaults); };

        bool ran = false;
        TaskContract::withMemoryFolder(location(), [&](const QString &) { ran = true; });

        // The body runs in every row, since losing the renewal, or even the link itself, midway
        // does not stop a call that has already resolved its folder.
        EXPECT_TRUE(ran);
        const std::optional<QByteArray> stored = defaults.dataValue(kBookmark);
        // Only the renewed form of the original link is looked for. In the row that links another
        // folder the stored value is "fresh:/elsewhere", which also starts with "fresh:" but must
        // not count as a renewal.
        EXPECT_EQ(stored == QByteArray("fresh:") + linked.toUtf8(), change.renewed);
    }
}

TEST_F(TaskMemoryFolderTest, AFolderThatCannotBeReachedIsUnavailableAndTheBodyNeverRuns)
{
    QFile file(root.filePath(QStringLiteral("plain-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // Three different ways to fail: bytes that make resolve throw, a path that resolves but does
    // not exist, and a stale bookmark whose path is a plain file instead of a directory. All must
    // end in the same kind of error.
    const QList<QByteArray> bookmarksOfNoFolder{
        QByteArray("garbage"),
        QByteArray("fresh:") + root.filePath(QStringLiteral("missing")).toUtf8(),
        QByteArray("stale:") + file.fileName().toUtf8(),
    };
    for (const QByteArray &bytes : bookmarksOfNoFolder) {
        SCOPED_TRACE(bytes.toStdString());
        defaults.set(kBookmark, DefaultsValue(bytes));
        bool ran = false;
        EXPECT_EQ(caseOf([&] { TaskContract::withMemoryFolder(location(), [&](const QString &) { ran = true; }); }),
                  Case::unavailable);
        EXPECT_FALSE(ran);
    }
}

TEST_F(TaskMemoryFolderTest, ABodyFailureIsPassedOnWhileTheFolderIsThere)
{
    const QString linked = linkedFolder();
    defaults.set(kBookmark, DefaultsValue(QByteArray("fresh:") + linked.toUtf8()));
    // More entries than the probe keeps: a big healthy folder still passes.
    for (int i = 0; i < 5001; ++i) {
        QFile note(QDir(linked).filePath(QStringLiteral("n%1.md").arg(i)));
        ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    }

    // The folder still exists when the body throws, so its tooLarge must come out unchanged and
    // not be turned into unavailable.
    EXPECT_EQ(caseOf([&] {
                  TaskContract::withMemoryFolder(location(), [](const QString &) {
                      throw MemoryStoreError(Case::tooLarge);
                  });
              }),
              Case::tooLarge);
}

TEST_F(TaskMemoryFolderTest, ABodyFailureAfterTheFolderWentIsUnavailable)
{
    const QString linked = linkedFolder();
    defaults.set(kBookmark, DefaultsValue(QByteArray("fresh:") + linked.toUtf8()));

    EXPECT_EQ(caseOf([&] {
                  TaskContract::withMemoryFolder(location(), [&](const QString &folder) {
                      // The body throws the same tooLarge as in the test before, but removes the
                      // folder first. The different result shows that the folder is looked at
                      // again after a failure, and that its absence outranks the body's own error.
                      QDir(folder).removeRecursively();
                      throw MemoryStoreError(Case::tooLarge);
                  });
              }),
              Case::unavailable);
}

TEST_F(TaskMemoryFolderTest, TheOtherNameIsTheSameOperation)
{
    const MemoryLocation here = location();
    EXPECT_EQ(TaskContract::withMemoryFolderResult(here, [](const QString &folder) { return folder; }), here.appRoot);
}

TEST_F(TaskMemoryFolderTest, CoordinatedReadsRefuseSpecialFilesAndLeaveMissingOnesToTheBody)
{
    // Opening a pipe for reading can block until a writer appears, so it has to be turned away
    // before the body gets the path.
    const QString fifo = root.filePath(QStringLiteral("pipe"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    bool ran = false;
    EXPECT_EQ(caseOf([&] { TaskContract::coordinatedRead(fifo, [&](const QString &) { ran = true; }); }),
              Case::notAFile);
    EXPECT_FALSE(ran);

    const QString missing = root.filePath(QStringLiteral("nothing-here.md"));
    // A missing file is no error at this level: the body still runs, gets the path unchanged, and
    // decides for itself what absence means.
    EXPECT_EQ(TaskContract::coordinatedRead(missing, [](const QString &path) { return path; }), missing);

    QFile note(root.filePath(QStringLiteral("note.md")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("hello");
    note.close();
    // The body's return value is handed back as it is, here the bytes of the file and above a
    // path. A failed open would give an empty array and so fail the comparison.
    EXPECT_EQ(TaskContract::coordinatedRead(note.fileName(), [](const QString &path) {
                  QFile file(path);
                  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
              }),
              QByteArray("hello"));
}

} // namespace

}  // namespace TaskMemoryFolderTests
