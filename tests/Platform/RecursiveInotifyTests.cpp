// The recursive inotify tree on a real temporary folder, read by hand: which
// directories it watches and what it reports as the tree changes under it.
#include "oru/Platform/RecursiveInotify.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <poll.h>

#include <functional>

namespace RecursiveInotifyTests {

namespace {

// Every test gets its own temporary folder, and the watched root is a sub-folder of it. That
// leaves room beside the root for things that must lie outside the watched tree, such as the
// target of a link or a folder that is moved away, and they still go when the temporary folder
// does.
class RecursiveInotifyTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_root = m_folder.path() + QStringLiteral("/root");
        ASSERT_TRUE(QDir().mkpath(m_root));
    }

    QString path(const QString &relative) const { return m_root + u'/' + relative; }

    // A failed ASSERT returns only from this helper, so the calling test is marked as failed but
    // runs on.
    void mkpath(const QString &relative) const { ASSERT_TRUE(QDir().mkpath(path(relative))); }

    static void write(const QString &file)
    {
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("x");
    }

    // Reads (with a generous bound) until the gathered batch holds `done`.
    static RecursiveInotify::Batch readUntil(RecursiveInotify &tree,
                                             const std::function<bool(const RecursiveInotify::Batch &)> &done)
    {
        RecursiveInotify::Batch gathered;
        // The condition is tested before each wait, so a batch that already satisfies it returns
        // at once. With no events at all, 300 rounds of 100 ms give up after about 30 seconds and
        // return what was gathered, so callers must check the result themselves.
        for (int round = 0; round < 300 && !done(gathered); ++round) {
            pollfd descriptor{tree.descriptor(), POLLIN, 0};
            if (::poll(&descriptor, 1, 100) <= 0)
                continue;
            RecursiveInotify::Batch batch = tree.readEvents();
            gathered.paths += batch.paths;
            // Once one batch has asked for a full scan the gathered one keeps asking, whatever
            // later batches say.
            gathered.fullScan = gathered.fullScan || batch.fullScan;
        }
        return gathered;
    }

    QTemporaryDir m_folder;
    QString m_root;
};

bool skipHidden(const QString &relative)
{
    // One dotted part anywhere is enough: ".hidden/inner" is skipped because of its first part,
    // though "inner" is visible.
    for (const QString &part : relative.split(u'/'))
        if (part.startsWith(u'.'))
            return true;
    return false;
}

TEST_F(RecursiveInotifyTest, WatchesEveryVisibleFolderButNoSkippedOneOrLink)
{
    mkpath(QStringLiteral("a/b/c"));
    mkpath(QStringLiteral("d"));
    mkpath(QStringLiteral(".hidden/inner"));
    const QString elsewhere = m_folder.path() + QStringLiteral("/elsewhere/deeper");
    ASSERT_TRUE(QDir().mkpath(elsewhere));
    // Following this link would add two watches, for the link's target and for "deeper" inside it.
    ASSERT_TRUE(QFile::link(m_folder.path() + QStringLiteral("/elsewhere"), path(QStringLiteral("link"))));

    const auto tree = RecursiveInotify::open(m_root, skipHidden);
    ASSERT_NE(tree, nullptr);
    // root, a, a/b, a/b/c, d
    EXPECT_EQ(tree->watchCount(), 5);
}

TEST_F(RecursiveInotifyTest, FoldersThatGoAwayLoseTheirWatchesAndNewOnesGainThem)
{
    mkpath(QStringLiteral("gone/deep"));
    mkpath(QStringLiteral("leaving/deep"));
    const auto tree = RecursiveInotify::open(m_root, skipHidden);
    ASSERT_NE(tree, nullptr);
    ASSERT_EQ(tree->watchCount(), 5);

    ASSERT_TRUE(QDir(path(QStringLiteral("gone"))).removeRecursively());
    // A rename keeps the folders alive outside the root, and inotify watches follow the folder and
    // not its path, so the tree has to drop these two watches itself.
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("leaving")), m_folder.path() + QStringLiteral("/left")));
    mkpath(QStringLiteral("new/one"));
    // All three changes must have been read before the watches are counted, since they may arrive
    // in separate batches.
    const RecursiveInotify::Batch batch = readUntil(*tree, [&](const RecursiveInotify::Batch &b) {
        return b.paths.contains(path(QStringLiteral("new/one"))) && b.paths.contains(path(QStringLiteral("leaving")))
               && b.paths.contains(path(QStringLiteral("gone")));
    });
    ASSERT_TRUE(batch.paths.contains(path(QStringLiteral("new/one"))));
    EXPECT_FALSE(batch.fullScan);
    // root, new, new/one
    EXPECT_EQ(tree->watchCount(), 3);
}

TEST_F(RecursiveInotifyTest, ClosingIsFinalAndIdempotent)
{
    const auto tree = RecursiveInotify::open(m_root, {});
    ASSERT_NE(tree, nullptr);
    // Leaves an event waiting, so the read after closing shows that it is dropped and not reported
    // late.
    write(path(QStringLiteral("a.md")));
    tree->close();
    tree->close();
    EXPECT_EQ(tree->descriptor(), -1);
    EXPECT_EQ(tree->watchCount(), 0);
    const RecursiveInotify::Batch batch = tree->readEvents();
    EXPECT_TRUE(batch.paths.isEmpty());
    EXPECT_FALSE(batch.fullScan);
}

TEST_F(RecursiveInotifyTest, AMissingRootOpensNothing)
{
    EXPECT_EQ(RecursiveInotify::open(path(QStringLiteral("missing")), {}), nullptr);
}

} // namespace

}  // namespace RecursiveInotifyTests
