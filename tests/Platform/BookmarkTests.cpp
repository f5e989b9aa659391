/*
 * Checks how a Bookmark is made from a path, stored as JSON, read back and resolved against the
 * file system. The fixture builds a folder with one file and one subfolder, and the tests replace
 * or remove these to see what an older bookmark makes of it. resolve() still gives the recorded
 * path when something else has taken its place, but marks it stale; with nothing there it gives no
 * result. The decoding test needs no files and feeds text straight to deserialize().
 */
#include "oru/Platform/Bookmark.h"
#include "tests/support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace BookmarkTests {

namespace {

class BookmarkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(home.isValid());
        base = home.root() + "/chosen";
        // Creates the missing parents too, so base exists before the note is written into it.
        ASSERT_TRUE(QDir().mkpath(base + "/folder"));
        ASSERT_TRUE(FileOps::writeAtomically(base + "/note.txt", "hello").ok);
    }

    TempHome home;
    QString base;
};

TEST_F(BookmarkTest, RoundTripsThroughItsStoredForm)
{
    struct Case { QString path; bool folder; };
    const Case cases[] = {{base + "/note.txt", false}, {base + "/folder", true}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path.toStdString());
        const auto bookmark = Bookmark::make(c.path);
        ASSERT_TRUE(bookmark.has_value());
        EXPECT_EQ(bookmark->path, c.path);
        EXPECT_EQ(bookmark->isFolder, c.folder);
        EXPECT_EQ(bookmark->identity, FileOps::identity(c.path));

        const QByteArray stored = bookmark->serialize();
        // Compares the stored form byte for byte, so the order of the keys, the lack of spaces and
        // the bare numbers are all part of the format.
        const QByteArray expected = QStringLiteral(R"({"v":1,"path":"%1","dev":%2,"ino":%3,"folder":%4})")
                                        .arg(c.path)
                                        .arg(bookmark->identity.device)
                                        .arg(bookmark->identity.inode)
                                        .arg(c.folder ? "true" : "false")
                                        .toUtf8();
        EXPECT_EQ(stored, expected);
        // Compares two optionals, so it also fails when nothing could be read back.
        EXPECT_EQ(Bookmark::deserialize(stored), bookmark);

        const auto resolved = bookmark->resolve();
        ASSERT_TRUE(resolved.has_value());
        EXPECT_EQ(resolved->path, c.path);
        EXPECT_FALSE(resolved->stale);
        EXPECT_TRUE(bookmark->startAccessing());
        bookmark->stopAccessing();
    }
}

TEST_F(BookmarkTest, MakesAbsolutePathsAndRefusesMissingOnes)
{
    const QString old = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base));
    const auto relative = Bookmark::make("./folder/../note.txt");
    // The current directory belongs to the whole process, so it is put back before any assertion
    // can leave the test.
    QDir::setCurrent(old);
    ASSERT_TRUE(relative.has_value());
    // Starting from base, "./folder/../note.txt" loses its dot parts and becomes base +
    // "/note.txt".
    EXPECT_EQ(relative->path, base + "/note.txt");

    EXPECT_FALSE(Bookmark::make(base + "/missing").has_value());
    EXPECT_FALSE(Bookmark::make("").has_value());
}

TEST_F(BookmarkTest, ResolvesStaleAfterReplacementAndNothingAfterRemoval)
{
    const QString note = base + "/note.txt";
    const QString folder = base + "/folder";
    // Both bookmarks are made before anything is replaced, so they carry the identities of the
    // first file and folder.
    const auto noteMark = Bookmark::make(note);
    const auto folderMark = Bookmark::make(folder);
    ASSERT_TRUE(noteMark && folderMark);

    // Same name, different file.
    ASSERT_TRUE(FileOps::writeAtomically(note, "replaced").ok);
    // Goes through the stored form, so the recorded identity must survive it for the replacement
    // to be noticed.
    auto resolved = Bookmark::deserialize(noteMark->serialize())->resolve();
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(resolved->stale);
    EXPECT_EQ(resolved->path, note);

    // A folder replaced by a file of the same name.
    ASSERT_TRUE(FileOps::removeRecursively(folder).ok);
    ASSERT_TRUE(FileOps::writeAtomically(folder, "now a file").ok);
    resolved = folderMark->resolve();
    ASSERT_TRUE(resolved.has_value());
    EXPECT_TRUE(resolved->stale);

    ASSERT_TRUE(FileOps::removeRecursively(note).ok);
    EXPECT_FALSE(noteMark->resolve().has_value());
}

TEST(BookmarkDecoding, RejectsAnythingButAVersionOneBookmark)
{
    const char *garbage[] = {
        "",
        "not json",
        "\xff\xfe",
        "null",
        "[]",
        "{}",
        R"({"v":1,"path":"/x","dev":1,"ino":2)",
        R"({"v":2,"path":"/x","dev":1,"ino":2,"folder":false})",
        R"({"v":"1","path":"/x","dev":1,"ino":2,"folder":false})",
        R"({"v":1.5,"path":"/x","dev":1,"ino":2,"folder":false})",
        R"({"path":"/x","dev":1,"ino":2,"folder":false})",
        R"({"v":1,"path":"relative/x","dev":1,"ino":2,"folder":false})",
        R"({"v":1,"path":"","dev":1,"ino":2,"folder":false})",
        R"({"v":1,"path":42,"dev":1,"ino":2,"folder":false})",
        R"({"v":1,"path":"/x\u0000y","dev":1,"ino":2,"folder":false})",
        R"({"v":1,"path":"/x","dev":-1,"ino":2,"folder":false})",
        R"({"v":1,"path":"/x","dev":"1","ino":2,"folder":false})",
        R"({"v":1,"path":"/x","dev":1,"ino":2.5,"folder":false})",
        R"({"v":1,"path":"/x","dev":1,"folder":false})",
        R"({"v":1,"path":"/x","dev":1,"ino":2,"folder":1})",
        R"({"v":1,"path":"/x","dev":1,"ino":2})",
    };
    for (const char *text : garbage)
        EXPECT_FALSE(Bookmark::deserialize(QByteArray(text)).has_value()) << text;

    // The device is the largest unsigned 64-bit number. A double would round it to 2^64, so it has
    // to be read as an integer.
    const auto ok = Bookmark::deserialize(
        R"({"v":1,"path":"/a/./b/","dev":18446744073709551615,"ino":2,"folder":true})");
    ASSERT_TRUE(ok.has_value());
    // The path is cleaned while decoding: "/a/./b/" loses its dot part and the slash at the end.
    EXPECT_EQ(ok->path, "/a/b");
    EXPECT_EQ(ok->identity.device, 18446744073709551615ull);
    EXPECT_EQ(ok->identity.inode, 2u);
    EXPECT_TRUE(ok->isFolder);
}

} // namespace

}  // namespace BookmarkTests
