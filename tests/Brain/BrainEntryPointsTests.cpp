// Activation, manual refresh and status of linked folders.
#include "BrainEntryPointsTests.h"

#include "oru/Brain/BrainRegistry.h"

namespace BrainEntryPointsTests {

namespace {

using Phase = BrainIndexStatus::Phase;

// A watcher that starts as told and remembers its handler, so a test can
// deliver changes the way the platform's watcher would.
struct ScriptedWatchers
{
    // Read each time a watcher's start() is called, so a test that wants a failing start must
    // clear it before it activates a folder.
    bool startSucceeds = true;
    // Counts factory calls, so a watcher whose start() then fails is counted as well.
    int made = 0;
    int stopped = 0;
    // Holds the handler of the last watcher made. With two folders the second overwrites the
    // first, so a test that delivers changes should activate a single folder.
    BrainWatcher::Handler handler;

    // Reports back to the ScriptedWatchers object through a reference, so that object must still
    // exist when stop() is called.
    class Watcher final : public BrainWatcher
    {
    public:
        explicit Watcher(ScriptedWatchers &owner)
            : m_owner(owner)
        {
        }
        bool start() override { return m_owner.startSucceeds; }
        void stop() override { ++m_owner.stopped; }

    private:
        ScriptedWatchers &m_owner;
    };

    // The factory captures this object by address. It has to be called before the activation under
    // test, and the fixture's TearDown() replaces the factory before the object is destroyed.
    void install()
    {
        BrainWatching::installFactory([this](const QString &, BrainWatcher::Handler h) {
            // The path argument is ignored, so every folder gets the same scripted behaviour.
            ++made;
            handler = std::move(h);
            return std::make_unique<Watcher>(*this);
        });
    }
};

class BrainEntryPointsTest : public BrainEntryPointsFixture
{
protected:
    // A member, so it outlives the removal of every index after the test
    // (which stops the watchers it made).
    ScriptedWatchers watchers;
};

} // namespace

// Activates the same connection twice and shows that the second call does not index again: neither
// the time of the last run nor the stored paths change.
TEST_F(BrainEntryPointsTest, ActivationIndexesEachFolderOnceWhileItIsWatched)
{
    const QString notes = folder(QStringLiteral("notes"));
    write(notes + QStringLiteral("/a.md"), "# Alpha\n\nBudget notes.");
    write(notes + QStringLiteral("/b.md"), "More text.");
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));

    // Activation leaves its work on the brain queue, so the status is read only after the drain.
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    const std::optional<BrainIndexStatus> status = liveStatus(connection.key);
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(status->phase, Phase::ready);
    EXPECT_EQ(status->documentCount, 2);
    EXPECT_EQ(status->completedDocuments, 2);
    EXPECT_EQ(status->totalDocuments, 2);
    EXPECT_FALSE(status->message.has_value());
    // Work is asked from the brain queue throughout these tests, which puts the question behind
    // the jobs queued earlier.
    const auto firstRun = onBrainQueue([&] { return BrainEntryPoints::Work::lastRun(connection.key); });
    ASSERT_TRUE(firstRun.has_value());
    EXPECT_TRUE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(connection.key); }));

    // The default watcher never reports, so a new file shows only after a run.
    write(notes + QStringLiteral("/c.md"), "New.");
    // The folder is already watched, so this call starts no run. A run would have picked up c.md
    // and moved the time of the last run.
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    EXPECT_EQ(onBrainQueue([&] { return BrainEntryPoints::Work::lastRun(connection.key); }), firstRun);
    EXPECT_EQ(storedPaths(connection.key), (QStringList{QStringLiteral("a.md"), QStringLiteral("b.md")}));
}

// The list given to activateConnections is the whole wanted set. The stop count goes from 0 to 1
// when one folder is left out, and to 2 when the list is empty.
TEST_F(BrainEntryPointsTest, AnActivationThatLeavesAFolderOutStopsWatchingIt)
{
    watchers.install();
    const BrainConnection one = connectionTo(folder(QStringLiteral("one")), QStringLiteral("One"));
    const BrainConnection two = connectionTo(folder(QStringLiteral("two")), QStringLiteral("Two"));
    BrainEntryPoints::activateConnections({one, two});
    drainBrainQueue();
    EXPECT_EQ(watchers.made, 2);

    BrainEntryPoints::activateConnections({two});
    drainBrainQueue();
    EXPECT_EQ(watchers.stopped, 1);
    // Leaving a folder out must take away both its watcher and its entry in the registry, while
    // the other folder keeps its entry.
    EXPECT_FALSE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(one.key); }));
    EXPECT_FALSE(BrainRegistry::shared().isActive(one.key));
    EXPECT_TRUE(BrainRegistry::shared().isActive(two.key));

    BrainEntryPoints::activateConnections({});
    drainBrainQueue();
    EXPECT_EQ(watchers.stopped, 2);
    EXPECT_TRUE(BrainRegistry::shared().activeKeys().isEmpty());
}

// Unlike an activation, a manual refresh names one folder and must leave the rest of the active
// set alone.
TEST_F(BrainEntryPointsTest, RefreshNowAddsAFolderWithoutRemovingOthers)
{
    const BrainConnection one = connectionTo(folder(QStringLiteral("one")), QStringLiteral("One"));
    const QString twoPath = folder(QStringLiteral("two"));
    write(twoPath + QStringLiteral("/x.md"), "Text.");
    const BrainConnection two = connectionTo(twoPath, QStringLiteral("Two"));
    // There is no drain here, so the refresh is requested while the activation may still be
    // queued. Both keys must be active in the end.
    BrainEntryPoints::activateConnections({one});

    BrainEntryPoints::refreshNow(two);
    drainBrainQueue();
    EXPECT_EQ(BrainRegistry::shared().activeKeys(), (QSet<QString>{one.key, two.key}));
    ASSERT_TRUE(liveStatus(two.key).has_value());
    EXPECT_EQ(liveStatus(two.key)->phase, Phase::ready);
    EXPECT_EQ(liveStatus(two.key)->documentCount, 1);
}

TEST_F(BrainEntryPointsTest, ADeletedFolderIsUnavailableWithTheBookmarkMessage)
{
    const QString notes = folder(QStringLiteral("notes"));
    write(notes + QStringLiteral("/a.md"), "Text.");
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    // Fixes the count at 1 before the folder goes, so that the same count at the end shows the old
    // value was kept.
    ASSERT_EQ(liveStatus(connection.key)->documentCount, 1);

    ASSERT_TRUE(QDir(notes).removeRecursively());
    BrainEntryPoints::refreshNow(connection);
    drainBrainQueue();
    // The run that finds no folder changes the phase and the message but does not reset the counts
    // to zero.
    const BrainIndexStatus status = *liveStatus(connection.key);
    EXPECT_EQ(status.phase, Phase::unavailable);
    EXPECT_EQ(status.message, QStringLiteral("The folder permission could not be restored. Relink the folder."));
    EXPECT_EQ(status.documentCount, 1);  // the last counts stay
}

TEST_F(BrainEntryPointsTest, AFolderReplacedByAFileIsUnavailableToo)
{
    // The bookmark still names an existing path, but no folder is there.
    const QString notes = folder(QStringLiteral("notes"));
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    ASSERT_TRUE(QDir(notes).removeRecursively());
    // Creates a plain file under the folder's old name, so a check that the path merely exists
    // would pass.
    write(notes, "now a file");

    // Takes the path of a reported change first and the manual refresh afterwards. Both have to
    // notice that the root is no longer a folder.
    BrainLiveRefresh::scheduleLiveRefresh(connection, {notes + QStringLiteral("/a.md")}, false);
    drainBrainQueue();
    EXPECT_EQ(liveStatus(connection.key)->phase, Phase::unavailable);
    BrainEntryPoints::refreshNow(connection);
    drainBrainQueue();
    EXPECT_EQ(liveStatus(connection.key)->phase, Phase::unavailable);
}

TEST_F(BrainEntryPointsTest, AWatcherThatCannotStartShowsFailedUntilTheRefreshEnds)
{
    watchers.startSucceeds = false;
    watchers.install();
    const BrainConnection connection = connectionTo(folder(QStringLiteral("notes")), QStringLiteral("Notes"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    EXPECT_EQ(liveStatus(connection.key)->phase, Phase::ready);  // the refresh's phase is the last word
    // The factory was called once, yet the watcher is not kept, because start() returned false.
    // The folder is still indexed by the refresh.
    EXPECT_FALSE(onBrainQueue([&] { return BrainEntryPoints::Work::hasWatcher(connection.key); }));
    EXPECT_EQ(watchers.made, 1);
}

TEST_F(BrainEntryPointsTest, ARefreshThatIsNotForcedWaitsOutThePause)
{
    const BrainConnection connection = connectionTo(folder(QStringLiteral("notes")), QStringLiteral("Notes"));
    BrainEntryPoints::refreshNow(connection);
    drainBrainQueue();
    const auto first = onBrainQueue([&] { return BrainEntryPoints::Work::lastRun(connection.key); });
    ASSERT_TRUE(first.has_value());
    // Comes right after a run, so the unforced call returns without running and the recorded time
    // stays equal to the first.
    onBrainQueue([&] { BrainEntryPoints::refresh(connection, false); });
    EXPECT_EQ(onBrainQueue([&] { return BrainEntryPoints::Work::lastRun(connection.key); }), first);

    // Moves the last run 301 seconds into the past, which is long enough for the same unforced
    // call to run.
    onBrainQueue([&] { BrainEntryPoints::Work::setLastRun(connection.key, first->addSecs(-301)); });
    onBrainQueue([&] { BrainEntryPoints::refresh(connection, false); });
    // Compared with the moved time and not with the first one. If the first run was at 12:10:00,
    // the stored time becomes 12:04:59, and a new run must record something later than that.
    EXPECT_GT(*onBrainQueue([&] { return BrainEntryPoints::Work::lastRun(connection.key); }), first->addSecs(-301));
}

// Asking for a status must not have side effects: the answer is the empty waiting status, and no
// database file appears in the index folder.
TEST_F(BrainEntryPointsTest, StatusOfAFolderNeverIndexedIsWaitingAndCreatesNothing)
{
    const BrainConnection connection = connectionTo(folder(QStringLiteral("notes")), QStringLiteral("Notes"));
    const auto statuses = OruTest::run(BrainEntryPoints::status({connection}));
    // Checked first, because value() would return a default status for a missing key and hide the
    // real cause of a failure.
    ASSERT_TRUE(statuses.contains(connection.key));
    EXPECT_EQ(statuses.value(connection.key), BrainIndexStatus::empty(connection.key, Phase::waiting));
    EXPECT_FALSE(QFileInfo::exists(BrainLiveRefresh::indexDirectory(connection.key) + QStringLiteral("/index.sqlite3")));
}

TEST_F(BrainEntryPointsTest, DeliveriesOfTheWatcherReachTheIndex)
{
    watchers.install();
    const QString notes = folder(QStringLiteral("notes"));
    write(notes + QStringLiteral("/a.md"), "First.");
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));
    BrainEntryPoints::activateConnections({connection});
    drainBrainQueue();
    // Calling an empty std::function throws, so the test stops here if activation never reached
    // the scripted factory.
    ASSERT_TRUE(watchers.handler);

    write(notes + QStringLiteral("/b.md"), "Second.");
    ASSERT_TRUE(QFile::remove(notes + QStringLiteral("/a.md")));
    // One delivery carries a new file and a deleted one. Nothing is indexed until this call,
    // because the scripted watcher does not look at the disk. The count goes 1 + 1 - 1 = 1.
    watchers.handler({notes + QStringLiteral("/b.md"), notes + QStringLiteral("/a.md")}, false);
    drainBrainQueue();
    EXPECT_EQ(storedPaths(connection.key), QStringList{QStringLiteral("b.md")});
    EXPECT_EQ(liveStatus(connection.key)->phase, Phase::ready);
    EXPECT_EQ(liveStatus(connection.key)->documentCount, 1);
}

TEST_F(BrainEntryPointsTest, ARunOfAFolderThatIsNoLongerWantedPauses)
{
    const QString notes = folder(QStringLiteral("notes"));
    write(notes + QStringLiteral("/a.md"), "Text.");
    // Never activated: the run stops before its first document.
    const BrainConnection connection = connectionTo(notes, QStringLiteral("Notes"));
    // The error is caught inside the job and turned into a bool. No error, or a BrainError of
    // another kind, gives false and fails the test.
    const bool interrupted = onBrainQueue([&] {
        try {
            BrainEntryPoints::refresh(connection, true);
        } catch (const BrainError &error) {
            return error.kind() == BrainError::Kind::Interrupted;
        }
        return false;
    });
    EXPECT_TRUE(interrupted);
    const BrainIndexStatus status = *liveStatus(connection.key);
    EXPECT_EQ(status.phase, Phase::waiting);
    EXPECT_EQ(status.message, QStringLiteral("Indexing paused and will resume when O.ru opens again."));
    // The total is already known when the run stops, so the status reads 0 of 1 and not 0 of 0.
    EXPECT_EQ(status.totalDocuments, 1);
    EXPECT_EQ(status.completedDocuments, 0);
}

TEST_F(BrainEntryPointsTest, StatusWithoutADataFolderReadsAsNeverIndexed)
{
    const BrainConnection connection = connectionTo(folder(QStringLiteral("notes")), QStringLiteral("Notes"));
    // Kept so that the variable can be put back before TearDown(), whose removal of all indexes
    // needs the temporary home again.
    const QByteArray home = qgetenv("ORU_HOME");
    qputenv("ORU_HOME", "relative/home");  // makes the data folder unusable
    const auto statuses = OruTest::run(BrainEntryPoints::status({connection}));
    qputenv("ORU_HOME", home);
    // An unusable data folder gives the same answer as a folder that was never indexed, not an
    // error.
    EXPECT_EQ(statuses.value(connection.key), BrainIndexStatus::empty(connection.key, Phase::waiting));
}

}  // namespace BrainEntryPointsTests
