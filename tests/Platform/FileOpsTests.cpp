/*
 * Runs the FileOps functions on real files and links and then reads the disk back to see what
 * happened. Most tests use a fixture that gives them a work folder inside a temporary home, plus
 * helpers to write, read, link and list. Failures are checked by their errno value and, where
 * files exist already, by making sure these are unchanged. The writeAll test needs no folder and
 * goes through a pipe instead.
 */
#include "oru/Platform/FileOps.h"
#include "oru/Platform/WriteAll.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <thread>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileOpsTests {

namespace {

// GoogleTest builds a new fixture object for each test, so home and base are not shared between
// tests. Paths from at() lie under base; a test that needs something beyond the work folder starts
// from home.root().
class FileOpsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs with an
        // unusable base path.
        ASSERT_TRUE(home.isValid());
        base = home.root() + "/work";
        ASSERT_TRUE(QDir().mkpath(base));
    }

    QString at(const QString &name) const { return base + "/" + name; }

    // Creates missing parent folders first, so writing "b/inner" also makes the folder b. The
    // assertions return from this helper only; the calling test goes on. The data reaches the file
    // at the latest when f is destroyed on return.
    static void write(const QString &path, const QByteArray &data)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
        ASSERT_EQ(f.write(data), data.size());
    }
    // The marker text keeps a file that cannot be opened apart from one that is empty.
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
    }
    // The target comes first, as in symlink(2), and need not exist, which lets tests plant
    // dangling links.
    static void link(const QString &target, const QString &linkPath)
    {
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(linkPath).constData()), 0)
            << linkPath.toStdString();
    }
    // Hidden brings in dot files and System brings in links whose target is gone, so leftovers of
    // either kind are seen. Sorting by name lets two listings be compared directly.
    static QStringList entries(const QString &folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                                      QDir::Name);
    }

    TempHome home;
    QString base;
};

// ------------------------------------------------------------ renameExclusive

// A pipe takes a large buffer in several short writes; all of it arrives,
// in order. A descriptor that cannot be written gives its errno.
TEST(FileOpsWriteAll, WritesEveryByteThroughShortWritesAndReportsFailure)
{
    int ends[2];
    ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
    // One MiB is more than a pipe holds by default, so the writer blocks until the thread below
    // drains it; without a reader running, writeAll would not return.
    QByteArray data(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i)
        data[i] = char(i * 31 % 251);
    QByteArray received;
    std::thread reader([&] {
        char chunk[4096];
        ssize_t n;
        while ((n = ::read(ends[0], chunk, sizeof chunk)) > 0)
            received.append(chunk, n);
    });
    const int error = FileOps::writeAll(ends[1], data);
    ::close(ends[1]);
    // The write end must be closed before this join, because the reader's loop ends only when
    // read() reports end of file. Checks on the received bytes wait until after the join, when the
    // thread no longer touches them.
    reader.join();
    ::close(ends[0]);
    EXPECT_EQ(error, 0);
    EXPECT_EQ(received, data);

    EXPECT_EQ(FileOps::writeAll(-1, QByteArrayLiteral("x")), EBADF);
    EXPECT_EQ(FileOps::writeAll(-1, QByteArray()), 0); // nothing to write
}

TEST_F(FileOpsTest, RenameExclusiveNeverReplaces)
{
    enum Kind { None, File, Folder };
    struct Case { const char *name; Kind source; Kind destination; int error; };
    // A plain rename would silently replace the file in the "file onto file" row. Here any
    // existing destination gives EEXIST, whichever types meet.
    const Case cases[] = {
        {"file to free name", File, None, 0},
        {"folder to free name", Folder, None, 0},
        {"file onto file", File, File, EEXIST},
        {"folder onto folder", Folder, Folder, EEXIST},
        {"file onto folder", File, Folder, EEXIST},
        {"folder onto file", Folder, File, EEXIST},
        {"missing source", None, None, ENOENT},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QString from = at(QString("from%1").arg(n));
        // The counter moves on only here, so both names of a case share one number, such as from0
        // and to0, and no case meets the files of another.
        const QString to = at(QString("to%1").arg(n++));
        // A folder is given a file named inner to carry the content, which shows later whether the
        // folder arrived with what it held. None plants nothing.
        auto plant = [&](Kind kind, const QString &path, const QByteArray &content) {
            if (kind == File)
                write(path, content);
            else if (kind == Folder)
                write(path + "/inner", content);
        };
        auto content = [&](Kind kind, const QString &path) {
            return kind == Folder ? read(path + "/inner") : read(path);
        };
        plant(c.source, from, "source");
        plant(c.destination, to, "destination");

        const FileOps::Result r = FileOps::renameExclusive(from, to);
        EXPECT_EQ(r.ok, c.error == 0) << r.message.toStdString();
        EXPECT_EQ(r.error, c.error);
        if (c.error == 0) {
            EXPECT_FALSE(QFileInfo::exists(from));
            EXPECT_EQ(content(c.source, to), "source");
        } else if (c.source != None) {
            EXPECT_FALSE(r.message.isEmpty());
            EXPECT_EQ(content(c.source, from), "source");
            EXPECT_EQ(content(c.destination, to), "destination");
        }
    }
}

// ------------------------------------------------------------ exchange

TEST_F(FileOpsTest, ExchangeSwapsTwoNames)
{
    write(at("a"), "alpha");
    write(at("b/inner"), "beta");
    // One name is a file and the other a folder, so this also shows that the two need not be of
    // the same type.
    ASSERT_TRUE(FileOps::exchange(at("a"), at("b")).ok);
    EXPECT_EQ(read(at("b")), "alpha");
    EXPECT_EQ(read(at("a/inner")), "beta");
}

TEST_F(FileOpsTest, ExchangeWithAMissingNameChangesNothing)
{
    write(at("a"), "alpha");
    const FileOps::Result r = FileOps::exchange(at("a"), at("missing"));
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.error, ENOENT);
    EXPECT_EQ(read(at("a")), "alpha");
    // The missing name must stay missing; a half-done swap would have moved the file there.
    EXPECT_FALSE(QFileInfo::exists(at("missing")));
}

// ------------------------------------------------------------ writeAtomically

TEST_F(FileOpsTest, WriteAtomicallyCreatesOrReplacesWholeAndLeavesNoTemporary)
{
    const QByteArray big(1 << 20, 'x');
    struct Case { const char *name; QByteArray before; QByteArray after; };
    // Braces give a null array, meaning no earlier file, while the quoted empty string is real
    // content of length zero. Replacing long content by short would leave a tail if the old file
    // were overwritten in place.
    const Case cases[] = {
        {"new file", {}, "fresh"},
        {"longer replaced by shorter", "a much longer previous content", "short"},
        {"empty content", "something", ""},
        {"large content", "small", big},
    };
    int n = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a folder of its own, so the exact listing below catches a temporary file
        // left under any name.
        const QString folder = at(QString("w%1").arg(n++));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QString path = folder + "/data.json";
        if (!c.before.isNull())
            write(path, c.before);
        const FileOps::Result r = FileOps::writeAtomically(path, c.after);
        ASSERT_TRUE(r.ok) << r.message.toStdString();
        EXPECT_EQ(read(path), c.after);
        EXPECT_EQ(entries(folder), QStringList{"data.json"});
    }
}

TEST_F(FileOpsTest, WriteAtomicallyAppliesTheMode)
{
    // The umask belongs to the whole process. It is fixed so that the outcome does not depend on
    // the user's setting, and it is put back before an assertion can leave the test.
    const mode_t old = ::umask(022);
    const FileOps::Result r = FileOps::writeAtomically(at("secret"), "s", 0600);
    ::umask(old);
    ASSERT_TRUE(r.ok);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(at("secret")).constData(), &st), 0);
    // The mask drops the file type bits that stat also returns in st_mode.
    EXPECT_EQ(st.st_mode & 0777, mode_t(0600));
}

TEST_F(FileOpsTest, WriteAtomicallyFailsCleanly)
{
    struct Case { const char *name; std::function<QString()> prepare; int error; };
    const Case cases[] = {
        {"target is a folder", [&] { write(at("f1/target/keep"), "kept"); return at("f1/target"); }, EISDIR},
        {"folder missing", [&] { return at("f2/missing/target"); }, ENOENT},
        {"folder is a file", [&] { write(at("f3/plain"), "plain"); return at("f3/plain/target"); }, ENOTDIR},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Prepare builds the case on disk and must run before the listing below, or its own files
        // would look like leftovers. For the missing folder and the one that is a file, both
        // listings are empty.
        const QString path = c.prepare();
        const QString folder = QFileInfo(path).path();
        const QStringList before = entries(folder);
        const FileOps::Result r = FileOps::writeAtomically(path, "new");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.error, c.error) << r.message.toStdString();
        EXPECT_EQ(entries(folder), before) << "no temporary file is left behind";
    }
    EXPECT_EQ(read(at("f1/target/keep")), "kept");
}

// ------------------------------------------------------------ removeRecursively

TEST_F(FileOpsTest, RemoveRecursivelyNeverFollowsLinks)
{
    const QString outside = home.root() + "/outside";
    write(outside + "/precious.txt", "precious");
    write(outside + "/sub/deep.txt", "deep");
    write(home.root() + "/outside-file", "file");

    struct Case { const char *name; QString remove; std::function<void()> build; };
    // A trailing slash makes the system resolve a link to its target folder, so a careless removal
    // would empty the outside folder. A path ending in a dot cannot be given to rmdir as it
    // stands. Inside the tree there are links at two depths, to a folder, to a file and to
    // nothing; each has to go as a link.
    const Case cases[] = {
        {"link at the top", at("top-link"), [&] { link(outside, at("top-link")); }},
        {"link at the top, trailing slash", at("top-link2") + "/", [&] { link(outside, at("top-link2")); }},
        {"links inside the tree", at("tree"), [&] {
             write(at("tree/a.txt"), "a");
             write(at("tree/sub/b.txt"), "b");
             write(at("tree/sub/.hidden"), "h");
             link(outside, at("tree/folder-link"));
             link(outside, at("tree/sub/deeper-link"));
             link(home.root() + "/outside-file", at("tree/sub/file-link"));
             link(at("tree/nowhere"), at("tree/dangling"));
         }},
        {"tree under a trailing dot", at("tree2") + "/.", [&] {
             write(at("tree2/x"), "x");
             link(outside, at("tree2/l"));
         }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        c.build();
        const FileOps::Result r = FileOps::removeRecursively(c.remove);
        EXPECT_TRUE(r.ok) << r.message.toStdString();
        // exists() follows links and says false for a dangling one, so isSymLink() is needed to
        // notice a link left behind. cleanPath strips the trailing slash or dot, which would
        // otherwise lead past the link.
        EXPECT_FALSE(QFileInfo(QDir::cleanPath(c.remove)).exists() || QFileInfo(QDir::cleanPath(c.remove)).isSymLink());
        EXPECT_EQ(read(outside + "/precious.txt"), "precious");
        EXPECT_EQ(read(outside + "/sub/deep.txt"), "deep");
        EXPECT_EQ(read(home.root() + "/outside-file"), "file");
    }
    EXPECT_TRUE(entries(base).isEmpty()) << entries(base).join(",").toStdString();
}

TEST_F(FileOpsTest, RemoveRecursivelyHandlesPlainFilesAndMissingPaths)
{
    write(at("plain"), "p");
    EXPECT_TRUE(FileOps::removeRecursively(at("plain")).ok);
    EXPECT_FALSE(QFileInfo::exists(at("plain")));
    // A path that is already gone counts as removed, so callers need not check first.
    EXPECT_TRUE(FileOps::removeRecursively(at("never-existed")).ok);
    EXPECT_TRUE(FileOps::removeRecursively(at("never/existed/either")).ok);
    // This passes the real root folder, so the refusal has to come before anything is deleted.
    EXPECT_FALSE(FileOps::removeRecursively("/").ok);
    EXPECT_FALSE(FileOps::removeRecursively("").ok);
}

// ------------------------------------------------------------ identity

TEST_F(FileOpsTest, IdentityFollowsTheFileNotTheName)
{
    write(at("original"), "one");
    // A hard link is a second name for the same file, unlike the symbolic link below, which is a
    // small file of its own.
    ASSERT_EQ(::link(QFile::encodeName(at("original")).constData(),
                     QFile::encodeName(at("hard")).constData()), 0);
    link(at("original"), at("soft"));

    const auto original = FileOps::identity(at("original"));
    // Must hold first, because two empty optionals compare equal and would let the checks below
    // pass for nothing.
    ASSERT_TRUE(original.has_value());
    EXPECT_EQ(FileOps::identity(at("hard")), original) << "hard links are the same file";
    EXPECT_EQ(FileOps::identity(at("soft")), original) << "a followed link is its target";
    EXPECT_NE(FileOps::identity(at("soft"), false), original) << "an unfollowed link is itself";

    // An atomic write puts a new file under the old name, so "original" changes identity while
    // "hard" still names the old file. That second name also keeps the old file alive, so the file
    // system cannot reuse its number for the new one.
    ASSERT_TRUE(FileOps::writeAtomically(at("original"), "two").ok);
    EXPECT_NE(FileOps::identity(at("original")), original) << "a replaced file is another file";
    EXPECT_EQ(FileOps::identity(at("hard")), original);

    EXPECT_FALSE(FileOps::identity(at("missing")).has_value());
    EXPECT_FALSE(FileOps::identity("").has_value());
}

// ------------------------------------------------------------ isInside

TEST_F(FileOpsTest, IsInsideResolvesLinksAndDots)
{
    const QString root = at("root");
    write(root + "/child/file.txt", "x");
    // This name starts with the same letters as root, so a comparison of text without the
    // separating slash would wrongly count it as inside.
    write(at("rootbc/file.txt"), "x");
    write(at("outside/secret.txt"), "x");
    link(at("outside"), root + "/escape");
    link(root + "/child", root + "/inner-link");
    // The target does not exist yet, but a file created through this link would land outside, so
    // the link has to count as outside.
    link(at("outside/new-file"), root + "/dangling-out");

    struct Case { QString path; bool inside; };
    // Paths need not exist: missing parts after an inside folder are still inside, unless dots or
    // a link lead out. So not-yet/../../outside ends up beside root and is refused. Relative and
    // empty paths are refused whatever the current folder is.
    const Case cases[] = {
        {root, true},
        {root + "/", true},
        {root + "/child/file.txt", true},
        {root + "/child/not-yet/created.txt", true},
        {root + "/child/../child/file.txt", true},
        {root + "/./child", true},
        {root + "/inner-link/file.txt", true},
        {root + "/../outside/secret.txt", false},
        {root + "/child/../../outside", false},
        {root + "/not-yet/../../outside", false},
        {root + "/escape", false},
        {root + "/escape/secret.txt", false},
        {root + "/escape/new.txt", false},
        {root + "/dangling-out", false},
        {at("rootbc"), false},
        {at("rootbc/file.txt"), false},
        {at("root-sibling"), false},
        {"relative/path", false},
        {"", false},
        {"/", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(FileOps::isInside(root, c.path), c.inside) << c.path.toStdString();

    EXPECT_TRUE(FileOps::isInside(root + "/", root + "/child")) << "a trailing slash on the root";
    // A root that does not exist contains nothing, not even a path written beneath it.
    EXPECT_FALSE(FileOps::isInside(at("missing-root"), at("missing-root/x")));
    EXPECT_FALSE(FileOps::isInside("", root));
    // The root folder already ends in a slash, so a check that added another would look for "//"
    // and fail.
    EXPECT_TRUE(FileOps::isInside("/", root));
}

// ------------------------------------------------------------ sync

TEST_F(FileOpsTest, SyncReportsMissingPaths)
{
    write(at("f"), "x");
    EXPECT_TRUE(FileOps::syncFile(at("f")).ok);
    EXPECT_TRUE(FileOps::syncFolder(base).ok);
    const FileOps::Result file = FileOps::syncFile(at("missing"));
    EXPECT_FALSE(file.ok);
    EXPECT_EQ(file.error, ENOENT);
    // The name exists but is a plain file, so the error is ENOTDIR and not ENOENT.
    const FileOps::Result folder = FileOps::syncFolder(at("f"));
    EXPECT_FALSE(folder.ok);
    EXPECT_EQ(folder.error, ENOTDIR);
}

} // namespace

}  // namespace FileOpsTests
