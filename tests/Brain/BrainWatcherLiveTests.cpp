// The inotify watcher installed as the brain's: edits in a linked folder reach
// its index without a manual refresh, and hidden names never do.
#include "BrainEntryPointsTests.h"

#include "oru/Brain/BrainInotifyWatching.h"

#include <thread>

namespace BrainWatcherLiveTests {

namespace {

using namespace std::chrono_literals;

// Runs the inotify watcher against real folders and checks that changes on disk end up in the
// index. Each test writes its files, activates a connection and drains the brain queue so that the
// first indexing is done. It then edits the folder without asking for a refresh and polls the
// index until the expected paths appear.
class BrainWatcherLiveTest : public BrainEntryPointsFixture
{
protected:
    void SetUp() override
    {
        BrainEntryPointsFixture::SetUp();
        // The program's watcher with short intervals.
        BrainWatching::installFactory([](const QString &folder, BrainWatcher::Handler handler) {
            return std::make_unique<BrainInotifyWatcher>(folder, std::move(handler), 10ms, 50ms);
        });
    }

    // Waits (bounded) until the folder's index holds exactly `expected`.
    QStringList waitForIndex(const QString &key, const QStringList &expected)
    {
        QStringList stored;
        // At most 1500 rounds of 20 ms, so about 30 seconds of sleeping before giving up. The last
        // list seen is returned either way, so a failed comparison shows what the index really
        // held.
        for (int round = 0; round < 1500; ++round) {
            stored = onBrainQueue([&] { return storedPaths(key); });
            // The lists are compared in order, so the expected paths must be given in the order
            // storedPaths returns them.
            if (stored == expected)
                break;
            std::this_thread::sleep_for(20ms);
        }
        return stored;
    }
};

TEST_F(BrainWatcherLiveTest, EditsReachTheIndexAndHiddenNamesNever)
{
    const QString notes = folder(QStringLiteral("notes"));
    write(notes + QStringLiteral("/a.md"), "Alpha.");
    write(notes + QStringLiteral("/old.md"), "Old.");
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    // Confirms that old.md was indexed; otherwise its absence later would prove nothing about the
    // removal.
    ASSERT_EQ(onBrainQueue([&] { return storedPaths(connection.key); }),
              (QStringList{QStringLiteral("a.md"), QStringLiteral("old.md")}));

    // The hidden files are written before the visible one, and new/b.md sits in a folder that did
    // not exist when the connection was activated.
    write(notes + QStringLiteral("/.private/secret.md"), "Hidden.");
    write(notes + QStringLiteral("/.draft.md"), "Hidden too.");
    write(notes + QStringLiteral("/new/b.md"), "Beta.");
    ASSERT_TRUE(QFile::remove(notes + QStringLiteral("/old.md")));

    EXPECT_EQ(waitForIndex(connection.key, {QStringLiteral("a.md"), QStringLiteral("new/b.md")}),
              (QStringList{QStringLiteral("a.md"), QStringLiteral("new/b.md")}));
}

TEST_F(BrainWatcherLiveTest, ANewIgnoreFileTakesItsFolderOutOfTheIndex)
{
    const QString notes = folder(QStringLiteral("notes"));
    write(notes + QStringLiteral("/a.md"), "Alpha.");
    write(notes + QStringLiteral("/drafts/b.md"), "Beta.");
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    ASSERT_EQ(onBrainQueue([&] { return storedPaths(connection.key); }),
              (QStringList{QStringLiteral("a.md"), QStringLiteral("drafts/b.md")}));

    // The note b.md itself is not touched, so only the arrival of the ignore file can remove it.
    // The pattern would also match a.md, which must stay because it lies outside drafts.
    write(notes + QStringLiteral("/drafts/.gitignore"), "*.md\n");

    EXPECT_EQ(waitForIndex(connection.key, {QStringLiteral("a.md")}), QStringList{QStringLiteral("a.md")});
}

} // namespace

}  // namespace BrainWatcherLiveTests
