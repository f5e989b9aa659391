// The linked folder's watcher and the live refresh a Memory screen owns: one
// revision raise per burst of reported changes, whatever thread reports
// them; no watcher for app storage; the watcher follows the notes when they
// move and goes with the screen.
#include "oru/Memory/Store/MemoryFolderWatcher.h"
#include "oru/Memory/Store/MemoryLiveRefresh.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

namespace MemoryFolderWatcherTests {

using namespace std::chrono_literals;

namespace {

// Writes into the existing file instead of putting a new one in its place, which is what the
// "rewritten in place" rows below depend on. The fatal asserts leave only this helper: the test is
// marked failed, but the caller goes on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
}

// Runs the event loop until `condition` holds; false when it never does. The
// bound only keeps a broken build from hanging: nothing is measured by it.
bool spinUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20s);
    // The condition is tested before the deadline, so one that already holds returns true without
    // handling a single event.
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// Fixture behind both suites here, reached through two aliases. The store lives in a temporary
// folder, and the clock is manual, so a burst window ends only when a test advances it. The two
// access callbacks write down the folders they are called with, which lets a test check both how
// often and in what order access was opened and closed.
class WatchTest : public ::testing::Test
{
public:
    WatchTest()
        : store(MemoryLocation(m_dir.filePath(QStringLiteral("app")), &defaults))
    {
        options.clock = &clock;
        // The attempt is recorded before the answer is given, so a refused access shows up in
        // opens too. accessWorks is read when the callback runs, so a test may change it between
        // two watchers without filling the options again.
        options.startAccess = [this](const QString &folder) {
            opens << folder;
            return accessWorks;
        };
        options.stopAccess = [this](const QString &folder) { closes << folder; };
    }

    // Uses EXPECT because a fatal assert cannot stand in a function that returns a value; a failed
    // mkpath still hands back the path.
    QString makeFolder(const QString &name) const
    {
        const QString folder = m_dir.filePath(name);
        EXPECT_TRUE(QDir().mkpath(folder));
        return folder;
    }

    // Links the notes to a new folder the way linking does: the place is
    // stored, then the revision is raised.
    QString link(const QString &name, const QString &identity)
    {
        const QString folder = makeFolder(name);
        store.location().linkFolder(folder, identity);
        store.bumpRevision();
        return folder;
    }

    // Same order as link(): the place is forgotten first, so whoever reacts to the raise already
    // finds the notes in app storage.
    void unlink()
    {
        store.location().forgetFolder();
        store.bumpRevision();
    }

    // Lets the open burst window run out.
    void closeWindow() { clock.advance(options.window); }

private:
    QTemporaryDir m_dir;  // first: the store is made inside it

public:
    // Declared ahead of the store, whose constructor takes its address. Members are built in this
    // order and destroyed in reverse, so the settings outlive the store that points to them.
    MemoryUserDefaults defaults;
    ManualClock clock;
    MemoryStore store;
    MemoryFolderWatcher::Options options;
    bool accessWorks = true;
    QStringList opens;
    QStringList closes;
};

using MemoryFolderWatcherTest = WatchTest;

TEST_F(MemoryFolderWatcherTest, NoWatcherWhereNoFolderIsLinkedOrTheLinkDoesNotResolve)
{
    EXPECT_EQ(MemoryFolderWatcher::make(store, options), nullptr) << "app storage";

    // The link itself stays stored; only the directory behind it goes. That separates "linked but
    // not there" from "not linked", and both must give no watcher.
    const QString gone = link(QStringLiteral("gone"), QStringLiteral("id-gone"));
    ASSERT_TRUE(QDir(gone).removeRecursively());
    EXPECT_EQ(MemoryFolderWatcher::make(store, options), nullptr) << "a bookmark that no longer resolves";

    // Covers both cases above: access is not even asked for when there is no folder to watch.
    EXPECT_TRUE(opens.isEmpty());
    EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty());
}

TEST_F(MemoryFolderWatcherTest, AManyReportBurstFromManyThreadsRaisesTheRevisionOnceOnTheInterfaceThread)
{
    const QString folder = link(QStringLiteral("linked"), QStringLiteral("id-1"));
    const std::unique_ptr<MemoryFolderWatcher> watcher = MemoryFolderWatcher::make(store, options);
    ASSERT_NE(watcher, nullptr);
    EXPECT_EQ(MemoryFolderWatcher::registeredFolders(), QStringList{folder});

    QList<QThread *> raisedOn;
    QObject::connect(&store, &MemoryStore::revisionChanged, &store,
                     [&] { raisedOn << QThread::currentThread(); });

    // Three rounds show that a closed window leaves the watcher ready for the next burst. Each
    // round makes 4 x 100 reports from other threads and 100 from this one, 500 in all, and may
    // move the revision by one.
    for (int burst = 1; burst <= 3; ++burst) {
        const qint64 before = store.revision();
        std::vector<std::thread> reporters;
        for (int t = 0; t < 4; ++t)
            reporters.emplace_back([&] {
                for (int i = 0; i < 100; ++i)
                    watcher->folderChanged();
            });
        for (int i = 0; i < 100; ++i)
            watcher->folderChanged();
        // Joined before the events are processed, so all the queued reports of this burst are
        // already posted and none can spill over into the next round.
        for (auto &reporter : reporters)
            reporter.join();
        // Reports from other threads are queued to the interface thread.
        QCoreApplication::processEvents();
        ASSERT_TRUE(watcher->burstPending());
        EXPECT_EQ(store.revision(), before) << "nothing is raised while the window is open";

        // Steps to one millisecond short of the end and then onto it, so the raise is pinned to
        // the full window length and not to some moment before it.
        clock.advance(options.window - 1ms);
        EXPECT_EQ(store.revision(), before) << "the window is not over yet";
        clock.advance(1ms);
        EXPECT_EQ(store.revision(), before + 1) << "burst " << burst << ": five hundred reports, one raise";
        EXPECT_FALSE(watcher->burstPending());
    }
    // One entry for each of the three bursts, so a second raise in one burst would show here as
    // well.
    EXPECT_EQ(raisedOn, QList<QThread *>(3, QCoreApplication::instance()->thread()));
}

// Each way another program changes the folder is reported by the system.
TEST_F(MemoryFolderWatcherTest, EveryKindOfChangeInTheLinkedFolderIsReportedAndRaisesTheRevision)
{
    const QString folder = link(QStringLiteral("linked"), QStringLiteral("id-1"));
    const QString note = QDir(folder).filePath(QStringLiteral("Trains.md"));
    // Written before the watcher is made, so the note is among the watched paths from the start;
    // the first row then changes a file that is already watched.
    writeFile(note, "I take the 8:10");

    struct Change
    {
        const char *name;
        std::function<void()> run;
    };
    // The rows run in order and build on each other: Bikes.md is made by the second, renamed to
    // Cycling.md by the fifth and removed by the sixth. Moving or dropping one breaks those after
    // it.
    const QList<Change> changes = {
        {"a note rewritten in place", [&] { writeFile(note, "I take the 8:40"); }},
        {"a new note", [&] { writeFile(QDir(folder).filePath(QStringLiteral("Bikes.md")), "blue"); }},
        {"a note replaced by a save through a temporary file",
         [&] {
             // The rename puts a different file under the note's path, so a watch tied to the old
             // file would see nothing more. The row after this one rewrites the note again to
             // prove that the path is still followed.
             const QString temporary = QDir(folder).filePath(QStringLiteral(".Trains.md.tmp"));
             writeFile(temporary, "I take the 9:00");
             // Plain rename replaces an existing target, while QFile::rename refuses to, so the Qt
             // call could not stand in for it here.
             ASSERT_EQ(::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(note).constData()), 0);
         }},
        {"that replaced note rewritten in place again", [&] { writeFile(note, "I cycle"); }},
        {"a note renamed", [&] { ASSERT_TRUE(QFile::rename(QDir(folder).filePath(QStringLiteral("Bikes.md")),
                                                           QDir(folder).filePath(QStringLiteral("Cycling.md")))); }},
        {"a note removed", [&] { ASSERT_TRUE(QFile::remove(QDir(folder).filePath(QStringLiteral("Cycling.md")))); }},
    };

    const std::unique_ptr<MemoryFolderWatcher> watcher = MemoryFolderWatcher::make(store, options);
    ASSERT_NE(watcher, nullptr);
    EXPECT_TRUE(watcher->watchedPaths().contains(note));
    for (const Change &change : changes) {
        const qint64 before = store.revision();
        change.run();
        // Two kinds of time meet here: the system's report arrives in real time and has to be
        // waited for, while the window it opens stands still until the manual clock is moved.
        ASSERT_TRUE(spinUntil([&] { return watcher->burstPending(); })) << change.name << " was not reported";
        closeWindow();
        EXPECT_EQ(store.revision(), before + 1) << change.name;
        // Reports of the same change that come late open a window of their
        // own; let it close so the next change starts from a quiet folder.
        QCoreApplication::processEvents();
        if (watcher->burstPending())
            closeWindow();
    }
}

TEST_F(MemoryFolderWatcherTest, UnregisteringDropsTheRaiseToComeAndClosesTheAccessItOpened)
{
    struct Case
    {
        const char *name;
        bool accessWorks;
        QStringList closed;
    };
    const QString folder = link(QStringLiteral("linked"), QStringLiteral("id-1"));
    const QList<Case> cases = {
        {"access opened", true, {folder}},
        {"access refused: watched all the same, nothing to close", false, {}},
    };
    for (const Case &c : cases) {
        accessWorks = c.accessWorks;
        // Emptied for each case because the expected list names only the closes of the watcher
        // made in this round.
        closes.clear();
        std::unique_ptr<MemoryFolderWatcher> watcher = MemoryFolderWatcher::make(store, options);
        ASSERT_NE(watcher, nullptr) << c.name;
        EXPECT_EQ(watcher->opened(), c.accessWorks) << c.name;
        EXPECT_TRUE(watcher->isRegistered()) << c.name;
        EXPECT_EQ(watcher->folder(), folder);

        // Opens a window first, so that unregistering has a pending raise to drop. The second
        // unregister must change nothing: with access opened, closes still holds the folder once.
        watcher->folderChanged();
        const qint64 before = store.revision();
        watcher->unregister();
        watcher->unregister();
        EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty()) << c.name;
        EXPECT_TRUE(watcher->watchedPaths().isEmpty()) << c.name;
        EXPECT_EQ(closes, c.closed) << c.name << ": closed once, and only when it was opened";

        closeWindow();
        // A report that arrives after unregistering must not open a new window either; advancing
        // the clock once more would bring its raise to light.
        watcher->folderChanged();
        closeWindow();
        EXPECT_EQ(store.revision(), before) << c.name << ": a gone screen is not refreshed";
        // No wait may be left on the clock, neither from the dropped burst nor from the late
        // report.
        EXPECT_EQ(clock.pendingSleepers(), 0);
    }
}

TEST_F(MemoryFolderWatcherTest, AWatcherDroppedWithoutUnregisteringLeavesNoRegistrationOrRaiseBehind)
{
    const QString folder = link(QStringLiteral("linked"), QStringLiteral("id-1"));
    const qint64 before = store.revision();
    {
        // Destroyed with a window still open and no call to unregister, so the destructor alone
        // has to drop the raise, the registration and the access.
        const std::unique_ptr<MemoryFolderWatcher> watcher = MemoryFolderWatcher::make(store, options);
        ASSERT_NE(watcher, nullptr);
        watcher->folderChanged();
    }
    EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty());
    EXPECT_EQ(closes, QStringList{folder});
    closeWindow();
    EXPECT_EQ(store.revision(), before);
}

// ---- the live refresh a screen owns

using MemoryLiveRefreshTest = WatchTest;

TEST_F(MemoryLiveRefreshTest, InAppStorageEachScreenRefreshesWhenShownAndOnActivationWithoutAWatcher)
{
    MemoryLiveRefresh list(store, options);
    MemoryLiveRefresh note(store, options);
    const qint64 start = store.revision();

    list.appear();
    note.appear();
    EXPECT_EQ(store.revision(), start + 2) << "one raise per screen that comes up";
    EXPECT_FALSE(list.watching());
    EXPECT_FALSE(note.watching());
    EXPECT_EQ(list.watched(), QStringLiteral("app"));
    EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty());

    // From start + 2, becoming inactive adds nothing and becoming active adds one, giving start +
    // 3. That number then has to hold after both screens are gone.
    list.applicationStateChanged(Qt::ApplicationInactive);
    EXPECT_EQ(store.revision(), start + 2) << "only becoming active refreshes";
    list.applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(store.revision(), start + 3);

    note.disappear();
    list.disappear();
    list.applicationActivated();
    EXPECT_EQ(store.revision(), start + 3) << "a screen that is gone refreshes nothing";
}

TEST_F(MemoryLiveRefreshTest, TheWatcherFollowsTheNotesWhenAFolderIsLinkedReplacedAndUnlinked)
{
    MemoryLiveRefresh refresh(store, options);
    refresh.appear();
    ASSERT_FALSE(refresh.watching());

    // appear() is not called again: the raise inside link() is all that tells the refresh that the
    // notes have moved.
    const QString first = link(QStringLiteral("first"), QStringLiteral("id-1"));
    ASSERT_TRUE(refresh.watching()) << "the link's raise starts a watcher";
    EXPECT_EQ(refresh.watcher()->folder(), first);
    EXPECT_EQ(refresh.watched(), QStringLiteral("id-1"));
    EXPECT_EQ(MemoryFolderWatcher::registeredFolders(), QStringList{first});

    // A raise with the notes where they were keeps the watcher; so does
    // coming back to the application.
    const MemoryFolderWatcher *same = refresh.watcher();
    // The pointer taken just above is compared after both raises, since a watcher made anew for
    // the same folder would still report the same path.
    store.bumpRevision();
    const qint64 beforeActivation = store.revision();
    refresh.applicationActivated();
    EXPECT_EQ(store.revision(), beforeActivation + 1);
    EXPECT_EQ(refresh.watcher(), same) << "neither removed nor made again";
    EXPECT_TRUE(closes.isEmpty());

    const QString second = link(QStringLiteral("second"), QStringLiteral("id-2"));
    ASSERT_TRUE(refresh.watching());
    EXPECT_EQ(refresh.watcher()->folder(), second);
    EXPECT_EQ(MemoryFolderWatcher::registeredFolders(), QStringList{second}) << "the old one is unregistered";
    EXPECT_EQ(closes, QStringList{first});

    unlink();
    EXPECT_FALSE(refresh.watching()) << "back in app storage: no watcher";
    EXPECT_EQ(refresh.watched(), QStringLiteral("app"));
    EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty());
    // The order tells the story: the first folder was closed when the second replaced it, the
    // second on unlinking, and neither twice.
    EXPECT_EQ(closes, (QStringList{first, second}));
}

TEST_F(MemoryLiveRefreshTest, LeavingTheScreenUnregistersAndAHiddenScreenMakesNoWatcher)
{
    const QString folder = link(QStringLiteral("linked"), QStringLiteral("id-1"));
    MemoryLiveRefresh refresh(store, options);
    EXPECT_FALSE(refresh.watching()) << "nothing before the screen is shown";

    const qint64 start = store.revision();
    refresh.appear();
    EXPECT_EQ(store.revision(), start + 1);
    ASSERT_TRUE(refresh.watching());
    // appear() raises the revision, and the refresh also reacts to raises; a single opened access
    // shows that its own raise did not make a second watcher.
    EXPECT_EQ(opens, QStringList{folder}) << "one watcher, made once";

    // A change reported just before the screen goes is not raised afterwards.
    refresh.watcher()->folderChanged();
    refresh.disappear();
    EXPECT_FALSE(refresh.watching());
    EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty());
    EXPECT_EQ(closes, QStringList{folder});
    closeWindow();
    // Still the one raise from appear(): the reported change was waiting in an open window when
    // the screen went.
    EXPECT_EQ(store.revision(), start + 1);

    link(QStringLiteral("other"), QStringLiteral("id-2"));
    EXPECT_FALSE(refresh.watching()) << "a hidden screen keeps no watcher";
    EXPECT_EQ(opens.size(), 1);

    {
        MemoryLiveRefresh shown(store, options);
        shown.appear();
        EXPECT_EQ(MemoryFolderWatcher::registeredFolders().size(), 1);
    }
    EXPECT_TRUE(MemoryFolderWatcher::registeredFolders().isEmpty()) << "a screen destroyed while shown";
}

} // namespace

}  // namespace MemoryFolderWatcherTests
