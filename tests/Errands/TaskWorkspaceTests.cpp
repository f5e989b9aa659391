// The errand's workspace: paths of plain names only, walked by descriptor
// and never through a link; cut results kept beside it, readable by the
// model but never writable; page reads that hold only the stretch they read.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cerrno>

#include <unistd.h>

namespace TaskWorkspaceTests {

namespace {

// Gives each test its own temporary home with an errand folder in it and the workspace one level
// below that. This layout lets a test look beside the workspace, at errand + "/offloads", and
// above it, at home.root(), to see whether something landed outside.
class TaskWorkspaceTest : public ::testing::Test
{
protected:
    // Must stay the first member: errand is built from home.root() and workspace from errand, and
    // members are initialised in the order they are declared.
    TempHome home;
    QString errand = home.root() + QStringLiteral("/Tasks/E1");
    TaskWorkspace workspace{errand + QStringLiteral("/workspace")};

    // Writes straight through Qt, past the workspace, so a test can plant what the workspace would
    // refuse to write itself, such as files under offloads/ or bytes that are not text. A failed
    // open leaves only this helper; the test goes on with the failure recorded.
    static void put(const QString &path, const QByteArray &bytes)
    {
        QDir().mkpath(QFileInfo(path).path());
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }
    // Reads the disk without going through the workspace, so a write is checked independently of
    // read(). The "(missing)" marker keeps a file that cannot be opened apart from an empty one,
    // which gives no bytes.
    static QByteArray contents(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
    }
    // Takes the target first, as symlink does. The target need not exist, but an entry already at
    // the link's own path makes the call fail.
    static void link(const QString &target, const QString &at)
    {
        QDir().mkpath(QFileInfo(at).path());
        ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(at).constData()), 0);
    }
    // Runs the work and hands back the kind of the refusal it threw, so one EXPECT_EQ checks both
    // that it was refused and why. Other exception types are not caught here and fail the test by
    // escaping.
    TaskWorkspaceRefusal::Kind refusalOf(const std::function<void()> &work)
    {
        try {
            work();
        } catch (const TaskWorkspaceRefusal &refusal) {
            return refusal.kind();
        }
        // The failure is recorded before the return because the value returned is a real kind:
        // without this line, a test expecting keptByOru would pass when nothing was thrown.
        ADD_FAILURE() << "not refused";
        return TaskWorkspaceRefusal::Kind::keptByOru;
    }
};

// None of these files exist, so resolving must not depend on the disk. A doubled slash is folded,
// so "a//b.txt" ends in "a/b.txt", and a name that merely begins with a dot is an ordinary name.
TEST_F(TaskWorkspaceTest, PlainRelativePathsResolveInside)
{
    for (const char *path : {"report.txt", "out/2024/report.txt", "a//b.txt", "notes/.hidden"}) {
        SCOPED_TRACE(path);
        const QString resolved = workspace.resolve(QString::fromUtf8(path));
        // The added slash matters: a sibling folder such as "workspace2" also starts with the
        // root's text, but not with the root and a slash.
        EXPECT_TRUE(resolved.startsWith(workspace.root + u'/'));
        EXPECT_FALSE(resolved.contains(QStringLiteral("//")));
    }
}

// Adds the path parameter to the fixture, so each bad path runs as a test of its own with a fresh
// home.
class TaskWorkspaceBadPathTest : public TaskWorkspaceTest, public ::testing::WithParamInterface<const char *>
{
};

// The path rule has to hold at each entry point, and to be judged before the disk is: nothing here
// exists, yet read answers badPath and not missing. From the workspace, "../escaped" and
// "a/../../escaped" both lead to "escaped" in the errand folder, which is why that place is
// checked afterwards.
TEST_P(TaskWorkspaceBadPathTest, IsRefusedForEveryUseAndNothingIsWritten)
{
    const QString path = QString::fromUtf8(GetParam());
    EXPECT_EQ(refusalOf([&] { workspace.resolve(path); }), TaskWorkspaceRefusal::Kind::badPath);
    EXPECT_EQ(refusalOf([&] { workspace.read(path); }), TaskWorkspaceRefusal::Kind::badPath);
    EXPECT_EQ(refusalOf([&] { workspace.write(QStringLiteral("x"), path); }), TaskWorkspaceRefusal::Kind::badPath);
    EXPECT_FALSE(QFileInfo::exists(errand + QStringLiteral("/escaped")));
    EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/escaped")));
}

// Dot components are refused for being there, not for where they lead: "a/../b" would end up
// inside the workspace as "b" and is still a bad path. "~/x" is refused too, not taken as a folder
// called "~".
INSTANTIATE_TEST_SUITE_P(Paths, TaskWorkspaceBadPathTest,
                         ::testing::Values("", "/", "/etc/hosts", "~/x", "./a", "a/./b", "a/../b", "..", "../escaped",
                                           "a/../../escaped"));

// The texts are pinned word for word, with the path exactly as the caller gave it and not the
// resolved absolute one.
TEST_F(TaskWorkspaceTest, RefusalsQuoteThePathAsSent)
{
    EXPECT_EQ(TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::badPath, QStringLiteral("../x")).errorDescription(),
              QStringLiteral("\"../x\" is not a relative path inside the workspace."));
    EXPECT_EQ(TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::missing, QStringLiteral("a.txt")).errorDescription(),
              QStringLiteral("There is no file \"a.txt\" in the workspace."));
    EXPECT_EQ(TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::notText, QStringLiteral("p.png")).errorDescription(),
              QStringLiteral("\"p.png\" is not a text file."));
    // The sentence is what a failed step tells the model.
    const auto missing = TaskWorkspaceRefusal(TaskWorkspaceRefusal::Kind::missing, QStringLiteral("a.txt"));
    // The refusal travels as an exception_ptr, as a failed step would hold it. Its sentence
    // already ends in a full stop, so the text must come through without a second one.
    EXPECT_EQ(stepFailureText(std::make_exception_ptr(missing)),
              QStringLiteral("There is no file \"a.txt\" in the workspace."));
    // This description has no full stop at its end, and stepFailureText is expected to add it.
    // Together with the case above, this fixes the rule that the text ends in exactly one.
    const QString full = QStringLiteral("The file could not be written (No space left on device)");
    EXPECT_EQ(stepFailureText(std::make_exception_ptr(TaskWorkspaceError(ENOSPC, full))), full + u'.');
}

// The first write has to create both missing folders, and the second must replace the content, not
// add to it.
TEST_F(TaskWorkspaceTest, WritesMakeTheFoldersAndReplaceWhole)
{
    workspace.write(QStringLiteral("first"), QStringLiteral("new/dir/file.txt"));
    workspace.write(QStringLiteral("second ✓"), QStringLiteral("new/dir/file.txt"));
    // The check mark is one UTF-16 unit but three bytes in UTF-8, so comparing the raw bytes shows
    // which encoding reached the disk.
    EXPECT_EQ(contents(workspace.root + QStringLiteral("/new/dir/file.txt")), QStringLiteral("second ✓").toUtf8());
    EXPECT_EQ(workspace.read(QStringLiteral("new//dir/file.txt")), QStringLiteral("second ✓"));
    // No temporary file stays behind.
    EXPECT_EQ(QDir(workspace.root + QStringLiteral("/new/dir")).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

// Any link on the way is refused, whether it leads out or stays inside, and
// nothing reached through one is listed.
TEST_F(TaskWorkspaceTest, LinksAreNeverFollowed)
{
    // A sibling of the Tasks folder: inside the temporary home, so it is cleaned up with it, but
    // outside both the errand and the workspace.
    const QString outside = home.root() + QStringLiteral("/outside");
    put(outside + QStringLiteral("/secret.txt"), "secret");
    put(workspace.root + QStringLiteral("/inside/real.txt"), "real");
    link(outside, workspace.root + QStringLiteral("/out"));
    link(outside + QStringLiteral("/secret.txt"), workspace.root + QStringLiteral("/secret.txt"));
    // This link stays inside the workspace, so a check that merely compared the final location
    // with the root would let it through. It is there to show that being a link is enough to be
    // refused.
    link(workspace.root + QStringLiteral("/inside"), workspace.root + QStringLiteral("/again"));

    // Covers a linked folder leading out, a linked file, and a linked folder leading back in. The
    // targets exist and hold readable text, so the refusal can come from nothing but the link.
    for (const char *path : {"out/secret.txt", "secret.txt", "again/real.txt"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(refusalOf([&] { workspace.read(QString::fromUtf8(path)); }), TaskWorkspaceRefusal::Kind::badPath);
    }
    // Here the link is a folder on the way to the new file, which is refused, unlike a link
    // standing at the file's own name further down.
    EXPECT_EQ(refusalOf([&] { workspace.write(QStringLiteral("x"), QStringLiteral("out/escaped")); }),
              TaskWorkspaceRefusal::Kind::badPath);
    EXPECT_FALSE(QFileInfo::exists(outside + QStringLiteral("/escaped")));

    // Writing at a link's own name replaces the link, never its target.
    workspace.write(QStringLiteral("mine"), QStringLiteral("secret.txt"));
    EXPECT_EQ(contents(outside + QStringLiteral("/secret.txt")), "secret");
    EXPECT_EQ(workspace.read(QStringLiteral("secret.txt")), QStringLiteral("mine"));

    // By now secret.txt is a real file, while "out" and "again" are still links. Hence two
    // entries: real.txt shows up once, under "inside", and not a second time as "again/real.txt".
    const QList<TaskWorkspace::Entry> listed = workspace.list();
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed.at(0).path, QStringLiteral("inside/real.txt"));
    EXPECT_EQ(listed.at(1).path, QStringLiteral("secret.txt"));
}

TEST_F(TaskWorkspaceTest, ReadsOnlyTextFiles)
{
    put(workspace.root + QStringLiteral("/folder/a.txt"), "a");
    // The length is given because the bytes contain zeros: built from the bare literal, the array
    // would stop at the first zero and hold eight bytes instead of ten.
    put(workspace.root + QStringLiteral("/p.png"), QByteArray("\x89PNG\r\n\x1a\n\x00\x00", 10));
    // The last two bytes open a three-byte UTF-8 sequence whose third byte is absent, so the file
    // looks like text until its very end. Reading must refuse it, not drop or replace the broken
    // character.
    put(workspace.root + QStringLiteral("/cut.txt"), "ab\xE2\x82");
    put(workspace.root + QStringLiteral("/empty.txt"), "");
    put(workspace.root + QStringLiteral("/plain.txt"), "a/b");
    // A folder is not a file to read, so it is answered as missing, the same as a name that does
    // not exist.
    EXPECT_EQ(refusalOf([&] { workspace.read(QStringLiteral("folder")); }), TaskWorkspaceRefusal::Kind::missing);
    EXPECT_EQ(refusalOf([&] { workspace.read(QStringLiteral("nothing.txt")); }), TaskWorkspaceRefusal::Kind::missing);
    // Uses a plain file as if it were a folder. The path itself is well formed, so the answer is
    // missing and not badPath.
    EXPECT_EQ(refusalOf([&] { workspace.read(QStringLiteral("plain.txt/x")); }), TaskWorkspaceRefusal::Kind::missing);
    EXPECT_EQ(refusalOf([&] { workspace.read(QStringLiteral("p.png")); }), TaskWorkspaceRefusal::Kind::notText);
    EXPECT_EQ(refusalOf([&] { workspace.read(QStringLiteral("cut.txt")); }), TaskWorkspaceRefusal::Kind::notText);
    // An empty file counts as text. QString compares null and empty strings as equal, so this does
    // not fix which of the two comes back.
    EXPECT_EQ(workspace.read(QStringLiteral("empty.txt")), QString());
}

TEST_F(TaskWorkspaceTest, ListsEveryFileSortedByPathWithItsSize)
{
    // A root that does not exist is an ordinary state for list, answered with an empty list and
    // not an exception.
    EXPECT_TRUE(workspace.list().isEmpty()) << "a workspace not made yet lists nothing";
    put(workspace.root + QStringLiteral("/b.txt"), "bb");
    put(workspace.root + QStringLiteral("/a/z.txt"), "z");
    put(workspace.root + QStringLiteral("/a.txt"), "");
    put(workspace.root + QStringLiteral("/.hidden"), "hhh");
    // Folders are not entries in themselves: this one must leave no trace in the expected list.
    QDir().mkpath(workspace.root + QStringLiteral("/empty-folder"));
    // The order is that of the whole path as text: "a.txt" comes before "a/z.txt" because the dot
    // sorts just below the slash. A walk that finished folder "a" before moving on to "a.txt"
    // would give another order.
    const QList<TaskWorkspace::Entry> expected{{QStringLiteral(".hidden"), 3},
                                               {QStringLiteral("a.txt"), 0},
                                               {QStringLiteral("a/z.txt"), 1},
                                               {QStringLiteral("b.txt"), 2}};
    EXPECT_EQ(workspace.list(), expected);
}

// A cut result is kept where no file_write can reach, read by the path the
// model was given, and listed with the workspace's files.
TEST_F(TaskWorkspaceTest, KeptResultsAreReadableButNotWritable)
{
    // The "offloads/" path is a name given to the model, not a place under the root: the bytes go
    // to the errand folder, beside the workspace, as the next two checks show.
    workspace.keepResult(QStringLiteral("offloads/web_1_c1.txt"), QStringLiteral("the whole result"));
    EXPECT_EQ(contents(errand + QStringLiteral("/offloads/web_1_c1.txt")), "the whole result");
    EXPECT_FALSE(QFileInfo::exists(workspace.root + QStringLiteral("/offloads")));

    EXPECT_EQ(workspace.read(QStringLiteral("offloads/web_1_c1.txt")), QStringLiteral("the whole result"));
    // The first component alone decides, after slashes are folded. So the bare name "offloads", a
    // file that does not exist yet and a path with a doubled slash are refused just like the kept
    // file itself.
    for (const char *path : {"offloads/web_1_c1.txt", "offloads/new.txt", "offloads//x/y.txt", "offloads"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(refusalOf([&] { workspace.write(QStringLiteral("forged"), QString::fromUtf8(path)); }),
                  TaskWorkspaceRefusal::Kind::keptByOru);
    }
    EXPECT_EQ(workspace.read(QStringLiteral("offloads/web_1_c1.txt")), QStringLiteral("the whole result"));
    // The rule in the other direction: keepResult takes only paths under offloads/. The same name
    // is fine for write, as the next step shows, so nothing but the missing prefix is at fault.
    EXPECT_EQ(refusalOf([&] { workspace.keepResult(QStringLiteral("notes.txt"), QStringLiteral("x")); }),
              TaskWorkspaceRefusal::Kind::badPath);

    workspace.write(QStringLiteral("n"), QStringLiteral("notes.txt"));
    // One list merges both places, with kept files under the path that read accepts. The size 16
    // is the length of "the whole result".
    const QList<TaskWorkspace::Entry> expected{{QStringLiteral("notes.txt"), 1},
                                               {QStringLiteral("offloads/web_1_c1.txt"), 16}};
    EXPECT_EQ(workspace.list(), expected);
}

// Errands recorded before results were kept apart have them in the
// workspace; they still read, and a kept one of the same name wins.
TEST_F(TaskWorkspaceTest, OlderResultsInTheWorkspaceStillRead)
{
    // Planted with put because write refuses anything under offloads/, so the workspace itself
    // could not create this state.
    put(workspace.root + QStringLiteral("/offloads/old.txt"), "old result");
    put(workspace.root + QStringLiteral("/offloads/both.txt"), "workspace copy");
    workspace.keepResult(QStringLiteral("offloads/both.txt"), QStringLiteral("kept copy"));
    EXPECT_EQ(workspace.read(QStringLiteral("offloads/old.txt")), QStringLiteral("old result"));
    EXPECT_EQ(workspace.read(QStringLiteral("offloads/both.txt")), QStringLiteral("kept copy"));
    // A name present in both places is listed once, and with the size of the copy that read
    // returns: 9 bytes for "kept copy", where "workspace copy" would be 14.
    const QList<TaskWorkspace::Entry> expected{{QStringLiteral("offloads/both.txt"), 9},
                                               {QStringLiteral("offloads/old.txt"), 10}};
    EXPECT_EQ(workspace.list(), expected);
}

TEST_F(TaskWorkspaceTest, AWindowHoldsOnlyItsStretchAndCountsTheWhole)
{
    // One character that takes two UTF-16 units and four UTF-8 bytes, so offsets counted in
    // characters, units or bytes all differ after it.
    const QString astral = QString::fromUcs4(U"\U0001F600");
    const QString text = QStringLiteral("abc") + astral + QStringLiteral("défg");
    workspace.write(text, QStringLiteral("t.txt"));
    // Offsets are UTF-16 units: "abc" is 0 to 2, the pair 3 and 4, "défg" 5 to 8, so the total is
    // 9. Starting at 4 lands on the pair's second half and steps back to 3. Two units from 2 would
    // end after its first half, so a third is added. Starting at 50 is brought back to 9, with no
    // text.
    const struct
    {
        qint64 from, length;
        qint64 start;
        QString text;
    } cases[] = {
        {0, 2, 0, QStringLiteral("ab")},
        {4, 1, 3, astral},                       // a pair cut by the edge is kept whole
        {2, 2, 2, QStringLiteral("c") + astral}, // the far edge too
        {5, 100, 5, QStringLiteral("défg")},
        {50, 10, 9, QString()},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.from);
        const TaskWorkspace::TextWindow window = workspace.readWindow(QStringLiteral("t.txt"), c.from, c.length);
        EXPECT_EQ(window.text, c.text);
        EXPECT_EQ(window.start, c.start);
        // The total stays that of the whole file for each window, even one that starts past the
        // end.
        EXPECT_EQ(window.total, text.size());
    }
}

// However the root is spelt, kept results go beside the workspace, and a
// workspace without a root reaches nothing at all.
TEST_F(TaskWorkspaceTest, KeptResultsGoBesideTheWorkspaceAndNoRootReachesNothing)
{
    // The trailing slashes are the point: a parent found by cutting at the last slash would still
    // be the workspace, and kept results would land inside it.
    const TaskWorkspace slashed{workspace.root + QStringLiteral("//")};
    EXPECT_EQ(slashed.keptResultsRoot(), errand + QStringLiteral("/offloads"));
    slashed.keepResult(QStringLiteral("offloads/r.txt"), QStringLiteral("r"));
    EXPECT_EQ(contents(errand + QStringLiteral("/offloads/r.txt")), "r");

    // Without a root, list and read behave as if nothing were there, while write and keepResult
    // refuse the path. The read asks for the very name kept just above, so it must not find that
    // errand's file.
    const TaskWorkspace none;
    EXPECT_TRUE(none.list().isEmpty());
    EXPECT_EQ(refusalOf([&] { none.read(QStringLiteral("offloads/r.txt")); }), TaskWorkspaceRefusal::Kind::missing);
    EXPECT_EQ(refusalOf([&] { none.write(QStringLiteral("x"), QStringLiteral("x.txt")); }),
              TaskWorkspaceRefusal::Kind::badPath);
    EXPECT_EQ(refusalOf([&] { none.keepResult(QStringLiteral("offloads/x.txt"), QStringLiteral("x")); }),
              TaskWorkspaceRefusal::Kind::badPath);
}

TEST_F(TaskWorkspaceTest, FolderAndFileHelpers)
{
    const QString folder = home.root() + QStringLiteral("/x/y/z");
    TaskFiles::makeFolder(folder);
    // The repeated call is deliberate: a folder that is already there is a success, not an error.
    TaskFiles::makeFolder(folder);
    EXPECT_TRUE(QFileInfo(folder).isDir());
    put(folder + QStringLiteral("/f"), "bytes");
    // Despite the name, the file may already exist; its five bytes are then cut to none.
    TaskFiles::createEmptyFile(folder + QStringLiteral("/f"));
    EXPECT_EQ(contents(folder + QStringLiteral("/f")), QByteArray());
    try {
        // Missing parent folders are not created here, so a caller has to run makeFolder first or
        // gets ENOENT.
        TaskFiles::createEmptyFile(home.root() + QStringLiteral("/no/such/folder/f"));
        ADD_FAILURE() << "created";
    } catch (const TaskWorkspaceError &error) {
        EXPECT_EQ(error.error(), ENOENT);
        // The message names just the last part of the path, while the error code stays available
        // apart from the text.
        EXPECT_EQ(error.errorDescription(),
                  QStringLiteral("The file \"f\" could not be written (No such file or directory)."));
    }
    EXPECT_TRUE(TaskFiles::removeItemIfPresent(home.root() + QStringLiteral("/x")));
    // The second call finds nothing and still returns true: the result means that the item is
    // gone, not that this call removed it. The first call had a whole tree to remove, down to
    // x/y/z/f.
    EXPECT_TRUE(TaskFiles::removeItemIfPresent(home.root() + QStringLiteral("/x")));
    EXPECT_FALSE(QFileInfo::exists(home.root() + QStringLiteral("/x")));
}

} // namespace

}  // namespace TaskWorkspaceTests
