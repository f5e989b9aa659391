/*
 * Checks on a real file system that what the program stores is readable by its owner alone,
 * whatever creation mask the session has. Each test works in a temporary home: it lays out files,
 * folders and links with known modes, calls PrivateFiles, FileOps, AppPaths or FileUserDefaults,
 * and reads the modes back. Two promises are tested together: new things get an exact private
 * mode, and things that belong to someone else, or are reached through a link, keep theirs. Some
 * tests change the creation mask or the environment, so the order of set-up and calls matters.
 */
#include "oru/Platform/PrivateFiles.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/UserDefaults.h"
#include "tests/support/FileModes.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateFilesTests {

using OruTest::CreationMask;
using OruTest::modeOf;

namespace {

// The masks a person's session may run under, from fully open to one that
// takes the owner's own bits away.
constexpr mode_t kMasks[] = {0, 002, 022, 077, 0277};

// Gives each test a fresh home with a work folder in it. The helpers use fatal assertions, which
// leave only the helper itself, so callers wrap them in ASSERT_NO_FATAL_FAILURE to stop the test
// too.
class PrivateFilesTest : public ::testing::Test
{
protected:
    // A fatal failure here keeps the test body from running, so tests can rely on base being
    // there.
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        base = home.root() + "/work";
        ASSERT_TRUE(QDir().mkpath(base));
    }

    QString at(const QString &name) const { return base + "/" + name; }

    // Sets the mode with chmod after writing, because the mode given at creation would be cut by
    // the mask in force. It also lets a test ask for a mode wider than that mask allows.
    static void put(const QString &path, const QByteArray &data, mode_t mode)
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(data), data.size());
        f.close();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }
    // Only the last folder gets the given mode. Parents that mkpath has to make take theirs from
    // the current mask, 0755 under 022.
    static void folder(const QString &path, mode_t mode)
    {
        ASSERT_TRUE(QDir().mkpath(path)) << path.toStdString();
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0) << path.toStdString();
    }
    static void link(const QString &target, const QString &linkPath)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0)
            << linkPath.toStdString();
    }
    // Returns a marker text when the file cannot be opened, so a missing file is not mistaken for
    // an empty one in a comparison.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }

    TempHome home;
    QString base;
};

} // namespace

// ------------------------------------------------------------ folders

TEST_F(PrivateFilesTest, NewFoldersAreExactly0700WhateverTheMask)
{
    // Fixes the starting mode, which otherwise depends on the mask the test run was started with.
    ASSERT_EQ(::chmod(QFile::encodeName(base).constData(), 0755), 0);
    for (const mode_t mask : kMasks) {
        SCOPED_TRACE(mask);
        // Naming the top folder after the mask in octal gives each round a tree that is not there
        // yet. With a shared name, later rounds would test existing folders instead of new ones.
        const QString top = at(QString::number(mask, 8));
        const QString deep = top + "/a/b/c";
        {
            // Mask 0277 is the hard case: mkdir with 0700 would give 0500, and an unprivileged
            // owner could not make the next folder inside that. The mode therefore has to be put
            // right at each level before going deeper.
            const CreationMask scoped(mask);
            const FileOps::Result made = PrivateFiles::makeFolder(deep);
            ASSERT_TRUE(made.ok) << made.message.toStdString();
        }
        for (const QString &made : {top, top + "/a", top + "/a/b", deep})
            EXPECT_EQ(modeOf(made), mode_t(0700)) << made.toStdString();
        // The folder above, which was there, is left as it was.
        EXPECT_EQ(modeOf(base), mode_t(0755));
    }
}

// Tells the two calls apart. makeFolder narrows the folder it is asked for even if it was there
// before; makeMissingFolders leaves an existing one alone unless it is the program's own. Both
// narrow the program's own folders, and neither touches other folders above.
TEST_F(PrivateFilesTest, ExistingFoldersAreNarrowedOnlyWhenTheyAreTheProgramsOwnOrTheOneAskedFor)
{
    // The mode expected of person below depends on this mask, since mkpath makes that folder and
    // no chmod follows.
    const CreationMask mask(022);
    // Someone's folders above: never changed.
    const QString person = at("person");
    ASSERT_NO_FATAL_FAILURE(folder(person + "/shared", 0755));
    ASSERT_TRUE(PrivateFiles::makeFolder(person + "/shared/mine").ok);
    EXPECT_EQ(modeOf(person), mode_t(0755));
    EXPECT_EQ(modeOf(person + "/shared"), mode_t(0755));
    EXPECT_EQ(modeOf(person + "/shared/mine"), mode_t(0700));

    // The one asked for, already there and open: narrowed, contents kept.
    ASSERT_NO_FATAL_FAILURE(folder(person + "/loose", 0777));
    ASSERT_NO_FATAL_FAILURE(put(person + "/loose/kept", "kept", 0600));
    ASSERT_TRUE(PrivateFiles::makeFolder(person + "/loose").ok);
    EXPECT_EQ(modeOf(person + "/loose"), mode_t(0700));
    EXPECT_EQ(read(person + "/loose/kept"), QByteArray("kept"));

    // The program's own folders on the way: narrowed as well; the home above
    // them, which the person chose, is not.
    const QString support = AppPaths::applicationSupport();
    ASSERT_NO_FATAL_FAILURE(folder(support + "/Index", 0755));
    ASSERT_EQ(::chmod(QFile::encodeName(home.root()).constData(), 0755), 0);
    // The data folder is opened up after applicationSupport() has been called, so the narrowing
    // seen below can only come from the makeFolder call that follows.
    ASSERT_EQ(::chmod(QFile::encodeName(home.root() + "/data").constData(), 0755), 0);
    ASSERT_TRUE(PrivateFiles::makeFolder(support + "/Index/key").ok);
    EXPECT_EQ(modeOf(home.root() + "/data"), mode_t(0700));
    EXPECT_EQ(modeOf(support + "/Index"), mode_t(0700));
    EXPECT_EQ(modeOf(support + "/Index/key"), mode_t(0700));
    EXPECT_EQ(modeOf(home.root()), mode_t(0755));

    // Without narrowing the last one unless it is the program's.
    ASSERT_NO_FATAL_FAILURE(folder(person + "/parent", 0755));
    // The same kind of open folder that makeFolder narrowed above stays at 0755 here, because this
    // call promises only to fill in what is missing.
    ASSERT_TRUE(PrivateFiles::makeMissingFolders(person + "/parent").ok);
    EXPECT_EQ(modeOf(person + "/parent"), mode_t(0755));
    ASSERT_TRUE(PrivateFiles::makeMissingFolders(person + "/parent/new").ok);
    EXPECT_EQ(modeOf(person + "/parent/new"), mode_t(0700));
    ASSERT_NO_FATAL_FAILURE(folder(support + "/Loose", 0755));
    ASSERT_TRUE(PrivateFiles::makeMissingFolders(support + "/Loose").ok);
    EXPECT_EQ(modeOf(support + "/Loose"), mode_t(0700));
}

TEST_F(PrivateFilesTest, ALinkOnTheWayIsFollowedButNeverChangedAndAFileOnTheWayFails)
{
    const CreationMask mask(022);
    const QString elsewhere = at("elsewhere");
    ASSERT_NO_FATAL_FAILURE(folder(elsewhere, 0755));
    ASSERT_NO_FATAL_FAILURE(link(elsewhere, at("linked")));
    // The new folder lands behind the link and is private, while the folder the link points to
    // keeps 0755.
    ASSERT_TRUE(PrivateFiles::makeFolder(at("linked/inside")).ok);
    EXPECT_EQ(modeOf(elsewhere), mode_t(0755));
    EXPECT_EQ(modeOf(elsewhere + "/inside"), mode_t(0700));
    // The link as the last name: it stands for the folder, and is left alone.
    ASSERT_TRUE(PrivateFiles::makeFolder(at("linked")).ok);
    EXPECT_EQ(modeOf(elsewhere), mode_t(0755));

    ASSERT_NO_FATAL_FAILURE(put(at("file"), "x", 0644));
    // A plain file cannot be a parent, and the caller gets the system's own error for it. The same
    // error is expected below when a link leads to a file.
    const FileOps::Result blocked = PrivateFiles::makeFolder(at("file/inside"));
    EXPECT_FALSE(blocked.ok);
    EXPECT_EQ(blocked.error, ENOTDIR);
    ASSERT_NO_FATAL_FAILURE(link(at("file"), at("file-link")));
    EXPECT_EQ(PrivateFiles::makeFolder(at("file-link")).error, ENOTDIR);
    ASSERT_NO_FATAL_FAILURE(link(at("nowhere"), at("dangling")));
    // Making the folder must fail rather than create the missing place the link names.
    EXPECT_FALSE(PrivateFiles::makeFolder(at("dangling/inside")).ok);
    EXPECT_FALSE(QFileInfo::exists(at("nowhere")));
    // An empty path is refused as an invalid argument instead of being taken for the current
    // folder.
    EXPECT_EQ(PrivateFiles::makeFolder(QString()).error, EINVAL);
}

// ------------------------------------------------------------ narrowing

TEST_F(PrivateFilesTest, NarrowingDropsOthersBitsOfThisAccountsFilesAndFoldersOnly)
{
    ASSERT_NO_FATAL_FAILURE(put(at("target"), "t", 0644));
    ASSERT_NO_FATAL_FAILURE(link(at("target"), at("link")));
    ASSERT_EQ(::mkfifo(QFile::encodeName(at("fifo")).constData(), 0666), 0);
    // mkfifo applies the mask to its mode, so the exact 0666 has to be set afterwards.
    ASSERT_EQ(::chmod(QFile::encodeName(at("fifo")).constData(), 0666), 0);
    struct Case
    {
        const char *name;
        std::function<void(const QString &)> make; // empty: made above
        mode_t before;
        mode_t after;
    };
    // Narrowing clears the group's and others' bits and adds none: 0644 becomes 0600, and 0740
    // becomes 0700 rather than 0600, because the owner's execute bit stays. A pipe is neither file
    // nor folder and keeps 0666.
    const Case cases[] = {
        {"loose file", [](const QString &p) { put(p, "x", 0644); }, 0644, 0600},
        {"open file", [](const QString &p) { put(p, "x", 0666); }, 0666, 0600},
        {"owner-only bits kept", [](const QString &p) { put(p, "x", 0740); }, 0740, 0700},
        {"private file", [](const QString &p) { put(p, "x", 0600); }, 0600, 0600},
        {"loose folder", [](const QString &p) { folder(p, 0755); }, 0755, 0700},
        {"private folder", [](const QString &p) { folder(p, 0700); }, 0700, 0700},
        {"pipe", {}, 0666, 0666},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // An empty function tests as false, so the pipe row uses the fifo made before the loop.
        const QString path = c.make ? at(c.name) : at("fifo");
        if (c.make) {
            ASSERT_NO_FATAL_FAILURE(c.make(path));
        }
        // Confirms the starting mode first; otherwise a file that was already private would pass
        // without being narrowed.
        ASSERT_EQ(modeOf(path), c.before);
        const FileOps::Result narrowed = PrivateFiles::narrow(path);
        ASSERT_TRUE(narrowed.ok) << narrowed.message.toStdString();
        EXPECT_EQ(modeOf(path), c.after);
    }
    // A link is never followed: its target keeps its mode.
    EXPECT_TRUE(PrivateFiles::narrow(at("link")).ok);
    EXPECT_EQ(modeOf(at("target")), mode_t(0644));
    // Nothing there, or a name below a file: nothing to do.
    EXPECT_TRUE(PrivateFiles::narrow(at("missing")).ok);
    EXPECT_TRUE(PrivateFiles::narrow(at("target/below")).ok);
    // A missing file counts as success, but an empty path is a caller's mistake and gives an
    // error.
    EXPECT_EQ(PrivateFiles::narrow(QString()).error, EINVAL);
}

TEST_F(PrivateFilesTest, AnotherAccountsFileIsNeverNarrowed)
{
    // Run as root (as CI does) this gives the file to another account; an
    // unprivileged run cannot, and then checks that its own file is narrowed.
    ASSERT_NO_FATAL_FAILURE(put(at("theirs"), "x", 0644));
    ASSERT_NO_FATAL_FAILURE(folder(at("their-folder"), 0755));
    // True only if both changes of owner worked. An unprivileged run fails at the first, and the
    // second is then not tried, so both items still belong to the account running the test.
    const bool given = ::chown(QFile::encodeName(at("theirs")).constData(), 65534, 65534) == 0
                       && ::chown(QFile::encodeName(at("their-folder")).constData(), 65534, 65534) == 0;
    EXPECT_TRUE(PrivateFiles::narrow(at("theirs")).ok);
    EXPECT_TRUE(PrivateFiles::narrow(at("their-folder")).ok);
    // Another account's folder may be used as a parent: the new folder in it is private, and the
    // parent keeps its mode.
    EXPECT_TRUE(PrivateFiles::makeFolder(at("their-folder/mine")).ok);
    EXPECT_EQ(modeOf(at("theirs")), given ? mode_t(0644) : mode_t(0600));
    EXPECT_EQ(modeOf(at("their-folder")), given ? mode_t(0755) : mode_t(0700));
    EXPECT_EQ(modeOf(at("their-folder/mine")), mode_t(0700));
}

// ------------------------------------------------------------ files

TEST_F(PrivateFilesTest, NewFilesAreExactly0600AndNeverReplaceOrFollowAnything)
{
    for (const mode_t mask : kMasks) {
        SCOPED_TRACE(mask);
        // A new name for each mask, since createFile refuses a name that is already taken.
        const QString path = at("new-" + QString::number(mask, 8));
        const CreationMask scoped(mask);
        const FileOps::Result made = PrivateFiles::createFile(path);
        ASSERT_TRUE(made.ok) << made.message.toStdString();
        // Under 0277 a plain open with 0600 would leave 0400, so the exact mode cannot come from
        // the creation call alone.
        EXPECT_EQ(modeOf(path), mode_t(0600));
    }
    ASSERT_NO_FATAL_FAILURE(put(at("there"), "kept", 0644));
    EXPECT_EQ(PrivateFiles::createFile(at("there")).error, EEXIST);
    EXPECT_EQ(read(at("there")), QByteArray("kept"));
    // The link's target is not there in this test. Creation must still fail because the name is
    // taken, and must not make the target through the link.
    ASSERT_NO_FATAL_FAILURE(link(at("target"), at("link")));
    EXPECT_EQ(PrivateFiles::createFile(at("link")).error, EEXIST);
    EXPECT_FALSE(QFileInfo::exists(at("target")));
}

TEST_F(PrivateFilesTest, WriteAtomicallyGivesAPrivateModeExactlyAndLeavesAWiderOneToTheMask)
{
    struct Case
    {
        mode_t mask;
        mode_t asked;
        mode_t expected;
    };
    // A request for 0600 is met exactly, even under 0277, which would otherwise cut it to 0400. A
    // wider request goes through the mask as usual: 0644 under 077 becomes 0600, and under 022 it
    // stays 0644.
    const Case cases[] = {
        {0277, 0600, 0600}, {0, 0600, 0600}, {022, 0600, 0600},
        {022, 0644, 0644},  {077, 0644, 0600}, {0, 0644, 0644},
    };
    for (const Case &c : cases) {
        // Mask and mode are both part of the name, in octal, as in written-22-644, so no case
        // overwrites a file left by an earlier one.
        const QString path = at(QStringLiteral("written-%1-%2").arg(c.mask, 0, 8).arg(c.asked, 0, 8));
        SCOPED_TRACE(path.toStdString());
        FileOps::Result written;
        {
            // The mask covers only the write. The result is declared outside the block so it can
            // be checked after the mask is gone.
            const CreationMask scoped(c.mask);
            written = FileOps::writeAtomically(path, "data", c.asked);
        }
        ASSERT_TRUE(written.ok) << written.message.toStdString();
        EXPECT_EQ(modeOf(path), c.expected);
        EXPECT_EQ(read(path), QByteArray("data"));
    }
}

// ------------------------------------------------------------ databases

TEST_F(PrivateFilesTest, ADatabaseAndTheFilesSqliteMakesBesideItArePrivate)
{
    const CreationMask mask(022);
    const QString path = at("index.sqlite3");
    ASSERT_TRUE(PrivateFiles::prepareDatabase(path).ok);
    EXPECT_EQ(modeOf(path), mode_t(0600));
    // SQLite takes an empty file for a new database, so the file can be made private before SQLite
    // opens it.
    EXPECT_EQ(QFileInfo(path).size(), 0);

    sqlite3 *db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(path).constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              nullptr),
              SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "PRAGMA journal_mode=WAL; CREATE TABLE t(x); INSERT INTO t VALUES (1);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    // The modes have to be checked while the connection is open, because closing the last one
    // normally removes the -wal and -shm files. SQLite gives both the mode of the database file,
    // which is why preparing that one file is enough here. The empty suffix stands for the
    // database itself.
    for (const char *suffix : {"", "-wal", "-shm"}) {
        SCOPED_TRACE(suffix);
        ASSERT_TRUE(QFileInfo::exists(path + suffix));
        EXPECT_EQ(modeOf(path + suffix), mode_t(0600));
    }
    sqlite3_close(db);
}

TEST_F(PrivateFilesTest, ADatabaseAnOlderVersionLeftOpenIsNarrowedWithItsCompanions)
{
    const QString path = at("store.sqlite3");
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        ASSERT_NO_FATAL_FAILURE(put(path + suffix, "", 0644));
    // Shares the database's name as a prefix but has none of the companion suffixes, so it shows
    // that names are matched exactly.
    ASSERT_NO_FATAL_FAILURE(put(at("store.sqlite3.other"), "", 0644));
    ASSERT_TRUE(PrivateFiles::prepareDatabase(path).ok);
    for (const char *suffix : {"", "-wal", "-shm", "-journal"})
        EXPECT_EQ(modeOf(path + suffix), mode_t(0600)) << suffix;
    // Only the database's own files.
    EXPECT_EQ(modeOf(at("store.sqlite3.other")), mode_t(0644));

    // A link in the database's place is neither followed nor replaced.
    ASSERT_NO_FATAL_FAILURE(put(at("target"), "t", 0644));
    ASSERT_NO_FATAL_FAILURE(link(at("target"), at("linked.sqlite3")));
    // Reported as success although nothing is changed, so a caller cannot tell from the result
    // that the path is a link.
    EXPECT_TRUE(PrivateFiles::prepareDatabase(at("linked.sqlite3")).ok);
    EXPECT_EQ(modeOf(at("target")), mode_t(0644));
    EXPECT_EQ(read(at("target")), QByteArray("t"));
    // A folder that cannot hold it: told, nothing made.
    EXPECT_FALSE(PrivateFiles::prepareDatabase(at("missing/store.sqlite3")).ok);
}

// ------------------------------------------------------------ the program's folders

TEST_F(PrivateFilesTest, TheProgramsOwnFoldersAreKnownByName)
{
    struct Case
    {
        QString path;
        bool own;
    };
    const QString h = home.root();
    // Whole path components count, not a text prefix: /data is the program's, /datastore is not. A
    // path with .. in it is resolved before it is compared, and relative or empty paths belong to
    // nobody.
    const Case cases[] = {
        {h + "/data", true},
        {h + "/data/O.ru/ExternalBrain/key", true},
        {h + "/cache/O.ru", true},
        {h + "/runtime/O.ru/x", true},
        {h + "/data/../data/O.ru", true},
        {h, false},
        {h + "/datastore", false},
        {h + "/elsewhere", false},
        {"relative/data", false},
        {QString(), false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppPaths::isOwnFolder(c.path), c.own) << c.path.toStdString();

    // Without a home of its own: only the program's folders inside the
    // person's data, cache and runtime folders.
    qunsetenv("ORU_HOME");
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(h + "/run"));
    // Now the shared data and runtime folders are the person's and only the program's folders in
    // them count, whereas under its own home the whole data folder did.
    const Case xdg[] = {
        {h + "/xdg/data/O.ru/Memory", true},
        {h + "/xdg/data/O.ru-groups/group.ai.quoril.oru", true},
        {h + "/xdg/cache/O.ru", true},
        {h + "/run/O.ru", true},
        {h + "/xdg/data", false},
        {h + "/xdg/data/other", false},
        {h + "/run", false},
    };
    for (const Case &c : xdg)
        EXPECT_EQ(AppPaths::isOwnFolder(c.path), c.own) << c.path.toStdString();
}

TEST_F(PrivateFilesTest, TheProgramsFoldersAndThoseMadeAboveThemArePrivateUnderAnOpenMask)
{
    const CreationMask mask(022);
    // Asking for these paths also makes the folders, so the three calls have to come before the
    // modes are checked.
    EXPECT_EQ(AppPaths::applicationSupport(), home.root() + "/data/O.ru");
    EXPECT_EQ(AppPaths::privateTemp(), home.root() + "/runtime/O.ru");
    EXPECT_FALSE(AppPaths::groupContainer().isEmpty());
    for (const char *made : {"/data", "/data/O.ru", "/runtime", "/runtime/O.ru", "/data/O.ru-groups"})
        EXPECT_EQ(modeOf(home.root() + made), mode_t(0700)) << made;

    // The person's data folder, already there, stays as it is; a missing one
    // is made private, as the base directory rules ask.
    qunsetenv("ORU_HOME");
    ASSERT_NO_FATAL_FAILURE(folder(home.root() + "/share", 0755));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.root() + "/share"));
    // Neither new nor new/cache is there yet, so this covers the missing case, while share covers
    // the existing one.
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.root() + "/new/cache"));
    EXPECT_EQ(AppPaths::applicationSupport(), home.root() + "/share/O.ru");
    EXPECT_EQ(AppPaths::caches(), home.root() + "/new/cache/O.ru");
    EXPECT_EQ(modeOf(home.root() + "/share"), mode_t(0755));
    EXPECT_EQ(modeOf(home.root() + "/share/O.ru"), mode_t(0700));
    EXPECT_EQ(modeOf(home.root() + "/new"), mode_t(0700));
    EXPECT_EQ(modeOf(home.root() + "/new/cache"), mode_t(0700));
}

// ------------------------------------------------------------ settings

TEST_F(PrivateFilesTest, SettingsLeftOpenAreNarrowedOnLoadAndTheirCopiesArePrivate)
{
    const CreationMask mask(022);
    const QString path = at("defaults.json");
    // One good entry and one of an unknown type. The good one must still load, while the damaged
    // file is set aside as a copy, which holds the same settings and so must be just as private.
    ASSERT_NO_FATAL_FAILURE(put(path, R"({"kept": {"t": "bool", "v": true}, "bad": {"t": "nope"}})", 0644));
    {
        FileUserDefaults defaults(path);
        EXPECT_EQ(defaults.boolValue("kept"), std::optional<bool>(true));
        EXPECT_EQ(modeOf(path), mode_t(0600));
        // Fatal, because the mode check on the next line needs a real path.
        ASSERT_FALSE(defaults.corruptFileMovedTo().isEmpty());
        EXPECT_EQ(modeOf(defaults.corruptFileMovedTo()), mode_t(0600));
    }
    // A file in a folder that is not there yet: both are private.
    const QString fresh = at("new/folder/defaults.json");
    {
        FileUserDefaults defaults(fresh);
        // Saving is what creates the file and both folders above it. The modes are read after the
        // object is gone, so they are the ones left behind on disk.
        ASSERT_TRUE(defaults.setDurably("k", 1));
    }
    EXPECT_EQ(modeOf(fresh), mode_t(0600));
    EXPECT_EQ(modeOf(at("new")), mode_t(0700));
    EXPECT_EQ(modeOf(at("new/folder")), mode_t(0700));
}

}  // namespace PrivateFilesTests
