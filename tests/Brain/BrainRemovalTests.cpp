// Removing one folder's index, or every index.
#include "BrainEntryPointsTests.h"
#include "support/ImmutableFiles.h"
#include "support/LiveRequirement.h"

#include "oru/Brain/BrainRegistry.h"
#include "oru/Brain/BrainRetrievalHandles.h"
#include "oru/Brain/BrainRetriever.h"

#include <QScopeGuard>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace BrainRemovalTests {

namespace {

using Phase = BrainIndexStatus::Phase;

// Removal tests need something real to take away, so the helper here leaves a folder with a
// finished index on disk.
class BrainRemovalTest : public BrainEntryPointsFixture
{
protected:
    BrainConnection indexedFolder(const QString &name)
    {
        const QString path = folder(name);
        write(path + QStringLiteral("/a.md"), "Text.");
        const BrainConnection connection = connectionTo(path, name);
        BrainEntryPoints::refreshNow(connection);
        // The refresh runs on the brain queue, so the index directory can be relied on only after
        // this drain.
        drainBrainQueue();
        // An EXPECT, because the fatal ASSERT form returns without a value and does not compile in
        // a function that returns one.
        EXPECT_TRUE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(connection.key)));
        return connection;
    }
};

using OruTest::pinAgainstRemoval;

} // namespace

TEST_F(BrainRemovalTest, AnIndexThatCannotBeDeletedStaysLinkedWatchedAndIndexed)
{
    const BrainConnection connection = indexedFolder(QStringLiteral("one"));
    // A file in a folder of the index directory that nothing may delete;
    // the index itself stays writable, so the restore can index the folder
    // again.
    const QString stuck = BrainLiveRefresh::indexDirectory(connection.key) + QStringLiteral("/stuck/file");
    write(stuck, "x");
    ORU_LIVE_REQUIRE(pinAgainstRemoval(stuck, true),
                     "files cannot be made impossible to remove here (the superuser needs a file system "
                     "that keeps the immutable flag)");
    // Unpins at the end of the test body, also when an ASSERT leaves it early, so the pinned file
    // is not left behind to block the clean-up of the test folder.
    const auto unstick = qScopeGuard([&] { pinAgainstRemoval(stuck, false); });

    const std::exception_ptr failure = OruTest::failureOf(BrainRemoval::remove(connection));
    EXPECT_TRUE(OruTest::errorAs<BrainRemovalError>(failure).has_value());
    // Checked before the drain: the folder must be linked again as soon as the failed removal
    // returns, while watcher and status may wait for the queued restore.
    EXPECT_TRUE(BrainRegistry::shared().isActive(connection.key));
    drainBrainQueue();  // the restore
    EXPECT_TRUE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(connection.key); }));
    ASSERT_TRUE(liveStatus(connection.key).has_value());
    EXPECT_EQ(liveStatus(connection.key)->phase, Phase::ready);
    // The one note, counted again by the restore.
    EXPECT_EQ(liveStatus(connection.key)->documentCount, 1);
}

TEST_F(BrainRemovalTest, RemovingAFolderForgetsItAndDeletesItsIndexAfterEarlierRetrievals)
{
    const BrainConnection one = indexedFolder(QStringLiteral("one"));
    const BrainConnection two = indexedFolder(QStringLiteral("two"));

    // A retrieval that started earlier holds the retrieval queue until released.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> retrievalEnded = false;
    // A promise can be set only once and a second set_value throws, so the guard needs to know
    // whether the test has already released it.
    bool releasedYet = false;
    // Released in every case, so a failing check cannot leave the queue stuck.
    const auto releaseOnExit = qScopeGuard([&] {
        if (!releasedYet)
            release.set_value();
    });
    // Posted before the removal starts, which is what makes it an earlier retrieval that the
    // removal must wait for.
    BrainQueues::retrieval().post([released, &retrievalEnded] {
        released.wait();
        retrievalEnded = true;
    });

    // Started but not run to its end: the removal cannot finish while the gate is shut, so waiting
    // for it here would never return.
    const auto removal = OruTest::start(BrainRemoval::remove(one));
    drainBrainQueue();  // the deletion itself is done...
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(one.key)));
    // Gives the removal every chance to resume. Without this, the false below might only mean that
    // its events had not been handled yet.
    OruTest::drainEvents();
    EXPECT_FALSE(removal->done);  // ...but the removal waits for the retrieval
    release.set_value();
    releasedYet = true;
    ASSERT_TRUE(OruTest::spinUntil([&] { return removal->done; }));
    // The flag is set as the last step of the held block, so seeing it here shows that the removal
    // did not finish ahead of the retrieval.
    EXPECT_TRUE(retrievalEnded);
    EXPECT_FALSE(removal->error);

    EXPECT_FALSE(BrainRegistry::shared().isActive(one.key));
    EXPECT_FALSE(liveStatus(one.key).has_value());
    EXPECT_FALSE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(one.key); }));
    // The record of the last run must go too, not only the watcher and the status.
    EXPECT_FALSE(onBrainQueue([&] { return BrainEntryPoints::Work::lastRun(one.key).has_value(); }));
    // The other folder is untouched.
    EXPECT_TRUE(BrainRegistry::shared().isActive(two.key));
    EXPECT_TRUE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(two.key)));
    EXPECT_EQ(liveStatus(two.key)->phase, Phase::ready);
}

TEST_F(BrainRemovalTest, RemovingAFolderThatWasNeverIndexedSucceeds)
{
    const BrainConnection connection = connectionTo(folder(QStringLiteral("new")), QStringLiteral("New"));
    // A missing index directory counts as already removed, not as a failure, and the removal must
    // not create one.
    EXPECT_FALSE(OruTest::failureOf(BrainRemoval::remove(connection)));
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(connection.key)));
}

TEST_F(BrainRemovalTest, ALiveRefreshQueuedAfterRemovalWritesNothing)
{
    const BrainConnection connection = indexedFolder(QStringLiteral("one"));
    const auto removal = OruTest::start(BrainRemoval::remove(connection));
    // Queued right after the removal starts and before the test waits for it, so the refresh still
    // carries a connection that is being forgotten.
    BrainLiveRefresh::scheduleLiveRefresh(connection, {QStringLiteral("/x")}, false);
    ASSERT_TRUE(OruTest::spinUntil([&] { return removal->done; }));
    // The late refresh must have had its turn before the checks, or finding no index would prove
    // nothing.
    drainBrainQueue();
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(connection.key)));
    EXPECT_FALSE(liveStatus(connection.key).has_value());
}

TEST_F(BrainRemovalTest, RemovingEverythingEmptiesTheRegistryAndTheIndexRoot)
{
    const BrainConnection one = indexedFolder(QStringLiteral("one"));
    const BrainConnection two = indexedFolder(QStringLiteral("two"));
    EXPECT_FALSE(OruTest::failureOf(BrainRemoval::removeAll()));
    // The root itself goes, not only the directories in it.
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexRoot()));
    EXPECT_TRUE(BrainRegistry::shared().activeKeys().isEmpty());
    EXPECT_TRUE(BrainRegistry::shared().connections().isEmpty());
    EXPECT_FALSE(liveStatus(one.key).has_value());
    EXPECT_FALSE(liveStatus(two.key).has_value());
    EXPECT_FALSE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(two.key); }));
}

// Status and retrieval open indexes beside the brain queue, and an open makes
// SQLite's journal files: a removal running while such readers keep opening
// the index still deletes it whole, and no reader brings it back.
TEST_F(BrainRemovalTest, ReadersOpeningTheIndexDuringItsRemovalNeitherStopItNorBringItBack)
{
    // Whether a reader opens the index at the critical moment is a matter of timing, so the race
    // is run five times, each with a new folder and key.
    for (int round = 0; round < 5; ++round) {
        const BrainConnection connection = indexedFolder(QStringLiteral("busy") + QString::number(round));
        const QString directory = BrainLiveRefresh::indexDirectory(connection.key);
        std::atomic<bool> stop = false;
        std::vector<std::thread> readers;
        for (int i = 0; i < 3; ++i)
            readers.emplace_back([&] {
                while (!stop)
                    BrainStatus::storedStatus(directory, connection.key);
            });
        // Covers an early exit from the round: destroying a thread that has not been joined ends
        // the whole program.
        const auto joinReaders = qScopeGuard([&] {
            stop = true;
            for (std::thread &reader : readers)
                reader.join();
        });
        EXPECT_FALSE(OruTest::failureOf(BrainRemoval::remove(connection))) << "round " << round;
        // The readers are stopped and joined before the directory is checked, so none of them can
        // still be opening the index and bring it back afterwards.
        stop = true;
        for (std::thread &reader : readers)
            reader.join();
        // Leaves the guard nothing to join, since joining a thread a second time throws.
        readers.clear();
        EXPECT_FALSE(QFileInfo::exists(directory)) << "round " << round;
        // Asking for the status of a deleted index must answer waiting.
        EXPECT_EQ(BrainStatus::storedStatus(directory, connection.key).phase, Phase::waiting);
        // Nothing is left beside the other indexes either.
        EXPECT_EQ(QDir(BrainLiveRefresh::indexRoot()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
                      .filter(QStringLiteral(".removing-")),
                  QStringList());
    }
}

TEST_F(BrainRemovalTest, RemovalClosesTheHandlesRetrievalKeepsOpen)
{
    const BrainConnection one = indexedFolder(QStringLiteral("kept-one"));
    const BrainConnection two = indexedFolder(QStringLiteral("kept-two"));
    BrainRetrievalHandles &handles = BrainRetrievalHandles::shared();
    // The handle store is shared by the whole process, so handles kept by earlier tests would
    // spoil the counts below.
    handles.closeAll();
    BrainRetriever::Environment environment;
    // Each folder is reported as active even after its removal, so the second question still
    // reaches for the removed index instead of being turned away beforehand.
    environment.isActive = [](const QString &) { return true; };
    environment.includeAudio = [] { return false; };
    const BrainRetriever retriever(environment);
    const auto askBoth = [&] { return retriever.retrieveHere(QStringLiteral("text"), {one, two}, 17); };
    askBoth(); // whatever it finds, it reads both indexes
    ASSERT_EQ(handles.keptCount(), 2);

    // The handle of the removed folder goes before its files; the other stays.
    EXPECT_FALSE(OruTest::failureOf(BrainRemoval::remove(one)));
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(one.key)));
    // Two handles were kept and one folder was removed, so exactly the other one remains.
    EXPECT_EQ(handles.keptCount(), 1);
    askBoth();
    // Asking again must neither reopen the removed index nor keep a handle for it.
    EXPECT_EQ(handles.keptCount(), 1);

    EXPECT_FALSE(OruTest::failureOf(BrainRemoval::removeAll()));
    EXPECT_EQ(handles.keptCount(), 0);
}

}  // namespace BrainRemovalTests
