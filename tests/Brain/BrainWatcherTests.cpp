// The brain's folder watcher on real temporary folders. Intervals are short;
// every wait is a generous bound on a condition checked afterwards, never a
// claim about how fast something happens.
#include "oru/Brain/BrainInotifyWatching.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/inotify.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace BrainWatcherTests {

using namespace std::chrono_literals;

namespace {

// One call of the handler, kept whole, so a test can check which paths came together and whether
// that same call asked for a full scan.
struct Delivery
{
    QStringList paths;
    bool fullScan = false;
};

// Collects deliveries from the watcher's thread.
class Recorder
{
public:
    // The returned function captures `this`, so the recorder has to outlive the watcher that calls
    // it. In the fixture the recorder is a member and the watchers are locals of the test body,
    // which are destroyed first.
    BrainWatcher::Handler handler()
    {
        return [this](const QStringList &paths, bool fullScan) { record({paths, fullScan}); };
    }

    // Runs on the watcher's thread while the test's thread may be inside waitFor() or
    // deliveries(), so the list is changed only under m_mutex.
    void record(Delivery delivery)
    {
        {
            std::lock_guard guard(m_mutex);
            m_deliveries.push_back(std::move(delivery));
        }
        // Notifying after the lock is released lets the woken thread take m_mutex without blocking
        // on it again.
        m_changed.notify_all();
    }

    // Waits (bounded) until the deliveries so far satisfy `done`.
    bool waitFor(const std::function<bool(const std::vector<Delivery> &)> &done)
    {
        std::unique_lock lock(m_mutex);
        // The condition is checked before the first sleep as well, so a delivery that came before
        // this call still counts. `done` runs with m_mutex held and must not call deliveries() or
        // allPaths(), which lock the same mutex. The result is false only when 30 seconds pass and
        // the condition still does not hold.
        return m_changed.wait_for(lock, 30s, [&] { return done(m_deliveries); });
    }

    // Looks at everything delivered so far, so a path that was already reported satisfies it
    // immediately. A test that wants proof of a later change needs a file name it has not used
    // before.
    bool waitForPath(const QString &path)
    {
        return waitFor([&](const std::vector<Delivery> &deliveries) { return contains(deliveries, path); });
    }

    bool waitForFullScan()
    {
        return waitFor([](const std::vector<Delivery> &deliveries) {
            return std::any_of(deliveries.begin(), deliveries.end(), [](const Delivery &d) { return d.fullScan; });
        });
    }

    // Returns a copy taken under the lock, so the caller can loop over it while the watcher's
    // thread goes on adding.
    std::vector<Delivery> deliveries()
    {
        std::lock_guard guard(m_mutex);
        return m_deliveries;
    }

    // Static and given its list, so that it can be used inside a waitFor() condition, where
    // locking again would deadlock. The path must equal one whole entry.
    static bool contains(const std::vector<Delivery> &deliveries, const QString &path)
    {
        return std::any_of(deliveries.begin(), deliveries.end(),
                           [&](const Delivery &d) { return d.paths.contains(path); });
    }

    // Keeps repeats and the order of delivery; a test that compares the paths exactly has to
    // remove duplicates itself.
    QStringList allPaths()
    {
        QStringList paths;
        for (const Delivery &delivery : deliveries())
            paths += delivery.paths;
        return paths;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Delivery> m_deliveries;
};

// Stands in for the kernel where a real one cannot be provoked: a watch
// limit that runs out for chosen directories, and a queue overflow reported
// on the next read.
class FakeCalls final : public InotifyCalls
{
public:
    std::atomic<bool> failInit = false;
    // Set by the test's thread and taken by read() on the watcher's thread without a lock, hence
    // atomic.
    std::atomic<bool> overflowOnNextRead = false;
    std::atomic<int> readsWithEvents = 0;
    // Guards limitedName, a string that cannot be atomic like the flags, because addWatch() may
    // read it on the watcher's thread.
    std::mutex mutex;
    QString limitedName; // directories with this last name hit the watch limit

    int init() override
    {
        if (failInit) {
            // A failing system call returns -1 and leaves its reason in errno; EMFILE is what
            // inotify_init() gives when no further instance or descriptor is allowed.
            errno = EMFILE;
            return -1;
        }
        return InotifyCalls::init();
    }

    int addWatch(int descriptor, const char *path, std::uint32_t mask) override
    {
        {
            std::lock_guard guard(mutex);
            // Compares only the last part of the path, so a folder of this name is refused under
            // whichever parent it sits. While limitedName is empty, nothing is refused.
            if (!limitedName.isEmpty() && QFileInfo(QFile::decodeName(path)).fileName() == limitedName) {
                // inotify_add_watch() uses ENOSPC for a used-up watch limit; it does not mean a
                // full disk here.
                errno = ENOSPC;
                return -1;
            }
        }
        return InotifyCalls::addWatch(descriptor, path, mask);
    }

    ssize_t read(int descriptor, void *buffer, size_t size) override
    {
        const ssize_t got = InotifyCalls::read(descriptor, buffer, size);
        // Errors and empty reads leave before the flag is looked at, so the overflow waits for a
        // read that really brings events.
        if (got <= 0)
            return got;
        ++readsWithEvents;
        // exchange(false) makes the overflow a one-time event. The size check ensures room for one
        // more header; without it the memmove() below could write past the caller's buffer.
        if (!overflowOnNextRead.exchange(false) || static_cast<size_t>(got) + sizeof(inotify_event) > size)
            return got;
        // The overflow event comes first, as the kernel queues it.
        inotify_event overflow{};
        // An overflow belongs to no watch, which the kernel marks with descriptor -1. The
        // remaining fields are zero, and a `len` of 0 means that no name follows, so the next
        // event starts right after this header.
        overflow.wd = -1;
        overflow.mask = IN_Q_OVERFLOW;
        auto *bytes = static_cast<char *>(buffer);
        // The ranges overlap once the events are longer than one header, which memcpy() does not
        // allow. With a 16-byte header and 32 bytes read, bytes 0 to 31 move to 16 to 47, and 48
        // is returned.
        std::memmove(bytes + sizeof overflow, bytes, static_cast<size_t>(got));
        std::memcpy(bytes, &overflow, sizeof overflow);
        return got + static_cast<ssize_t>(sizeof overflow);
    }
};

class BrainWatcherTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // The watched folder lies one level inside the temporary one. Tests can so keep files
        // beside it, outside the watch but on the same file system, and can rename the watched
        // folder itself.
        m_root = QDir(m_folder.path()).filePath(QStringLiteral("linked"));
        ASSERT_TRUE(QDir().mkpath(m_root));
    }

    // Gives back a watcher that is already running. `calls` is passed by reference, so a test with
    // its own FakeCalls declares it before the watcher and thereby destroys it afterwards.
    std::unique_ptr<BrainInotifyWatcher> watch(std::chrono::milliseconds debounce = 50ms,
                                               InotifyCalls &calls = InotifyCalls::system())
    {
        auto watcher = BrainInotifyWatcher::create(m_root, m_recorder.handler(), 10ms, debounce, calls);
        // An ASSERT macro returns without a value and would not compile in a function that has to
        // return one.
        EXPECT_NE(watcher, nullptr);
        return watcher;
    }

    QString path(const QString &relative) const { return m_root + u'/' + relative; }

    static void write(const QString &path, const QByteArray &bytes = "text")
    {
        // Missing parent folders are made too, so one call can cause events for several new
        // folders before the file appears. A failed ASSERT leaves only this helper; the test body
        // goes on.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    QTemporaryDir m_folder;
    QString m_root;
    Recorder m_recorder;
};

enum class Change { created, modified, deleted };

class BrainWatcherFileChangeTest : public BrainWatcherTest, public ::testing::WithParamInterface<Change>
{
};

TEST_P(BrainWatcherFileChangeTest, ReportsTheChangedFile)
{
    const QString note = path(QStringLiteral("notes/today.md"));
    // A modified or deleted note has to exist before the watch starts. For a created one only its
    // folder is made, so that the file itself is the single change.
    if (GetParam() != Change::created)
        write(note, "before");
    else
        ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("notes"))));
    const auto watcher = watch();

    switch (GetParam()) {
    case Change::created: write(note); break;
    case Change::modified: write(note, "after"); break;
    case Change::deleted: ASSERT_TRUE(QFile::remove(note)); break;
    }

    ASSERT_TRUE(m_recorder.waitForPath(note));
    // The wait proves that the path came; this loop checks that no delivery was empty or fell back
    // to a full scan.
    for (const Delivery &delivery : m_recorder.deliveries()) {
        EXPECT_FALSE(delivery.fullScan);
        EXPECT_FALSE(delivery.paths.isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Changes, BrainWatcherFileChangeTest,
                         ::testing::Values(Change::created, Change::modified, Change::deleted));

TEST_F(BrainWatcherTest, NewSubfolderIsReportedWithWhatItAlreadyHoldsAndWatchedFromThen)
{
    const auto watcher = watch();
    // Made faster than the watcher can add watches: whatever lands before
    // the watch exists must still be reported.
    write(path(QStringLiteral("project/a.md")));
    write(path(QStringLiteral("project/deep/er/b.md")));

    ASSERT_TRUE(m_recorder.waitFor([&](const std::vector<Delivery> &deliveries) {
        return Recorder::contains(deliveries, path(QStringLiteral("project")))
               && Recorder::contains(deliveries, path(QStringLiteral("project/a.md")))
               && Recorder::contains(deliveries, path(QStringLiteral("project/deep/er/b.md")));
    }));

    // The new folders are watched now.
    write(path(QStringLiteral("project/deep/er/c.md")));
    EXPECT_TRUE(m_recorder.waitForPath(path(QStringLiteral("project/deep/er/c.md"))));
}

TEST_F(BrainWatcherTest, RenamesInAndOutAreReported)
{
    // A sibling of the watched folder on the same file system, so entries can cross the border by
    // a plain rename instead of a copy.
    const QString outside = QDir(m_folder.path()).filePath(QStringLiteral("outside"));
    write(outside + QStringLiteral("/arriving.md"));
    write(outside + QStringLiteral("/folder/inner.md"));
    write(path(QStringLiteral("leaving.md")));
    write(path(QStringLiteral("moving/kept.md")));
    const auto watcher = watch();

    ASSERT_TRUE(QFile::rename(outside + QStringLiteral("/arriving.md"), path(QStringLiteral("arriving.md"))));
    ASSERT_TRUE(QDir().rename(outside + QStringLiteral("/folder"), path(QStringLiteral("folder"))));
    ASSERT_TRUE(QFile::rename(path(QStringLiteral("leaving.md")), outside + QStringLiteral("/leaving.md")));
    ASSERT_TRUE(QDir().rename(path(QStringLiteral("moving")), path(QStringLiteral("moved"))));

    ASSERT_TRUE(m_recorder.waitFor([&](const std::vector<Delivery> &deliveries) {
        // folder/inner.md was never touched itself: it came along with its folder, so it can only
        // be reported by looking into the folder that arrived. For the move inside the root both
        // the old and the new name are expected.
        for (const char *relative : {"arriving.md", "folder", "folder/inner.md", "leaving.md", "moving", "moved"}) {
            if (!Recorder::contains(deliveries, path(QString::fromLatin1(relative))))
                return false;
        }
        return true;
    }));

    // A folder that arrived, or moved inside, is watched under its new name;
    // the one that left is not reported any more.
    write(path(QStringLiteral("folder/later.md")));
    write(path(QStringLiteral("moved/later.md")));
    write(outside + QStringLiteral("/leaving.md"), "changed after it left");
    ASSERT_TRUE(m_recorder.waitFor([&](const std::vector<Delivery> &deliveries) {
        return Recorder::contains(deliveries, path(QStringLiteral("folder/later.md")))
               && Recorder::contains(deliveries, path(QStringLiteral("moved/later.md")));
    }));
    // The slash is part of the check: without it a sibling whose name merely begins like the
    // root's would pass as inside.
    for (const QString &reported : m_recorder.allPaths())
        EXPECT_TRUE(reported.startsWith(m_root + u'/')) << reported.toStdString();
}

TEST(BrainWatcherRule, HiddenNamesAreLeftOutSaveIgnoreFilesAndTheRepositoryEntry)
{
    // The paths are relative to the watched folder, and the empty one is that folder itself. One
    // hidden part anywhere leaves a path out, even a .gitignore below .hidden. The .git exception
    // holds at the top level and one step below: .git/refs stays, .git/refs/heads/main does not,
    // nor does docs/.git. Names are compared whole, so .github gains nothing from its first
    // letters.
    const struct
    {
        const char *relative;
        bool leftOut;
    } cases[] = {
        {"", false},
        {"note.md", false},
        {"a.b/c.md", false},
        {".secret.md", true},
        {".obsidian", true},
        {".obsidian/workspace.json", true},
        {"docs/.cache/x.md", true},
        {".gitignore", false},
        {"docs/.gitignore", false},
        {".hidden/.gitignore", true},
        {".git", false},
        {".git/HEAD", false},
        {".git/refs", false},
        {".git/refs/heads/main", true},
        {"docs/.git", true},
        {".github/workflows/ci.yml", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrainInotifyWatcher::isLeftOut(QString::fromLatin1(c.relative)), c.leftOut) << c.relative;
}

TEST_F(BrainWatcherTest, HiddenNamesAreNotReportedSaveIgnoreFilesAndTheRepositoryEntry)
{
    // These two exist before the watch starts, while .cache and visible/.hidden appear later, so
    // hidden folders are tried both at start and while running.
    write(path(QStringLiteral(".obsidian/workspace.json")));
    write(path(QStringLiteral(".git/refs/heads/main")));
    const auto watcher = watch();

    write(path(QStringLiteral(".git/refs/heads/main")), "another commit");
    write(path(QStringLiteral(".git/HEAD")), "ref: refs/heads/other");
    write(path(QStringLiteral("visible/.gitignore")), "*.log");

    write(path(QStringLiteral(".secret.md")));
    write(path(QStringLiteral(".obsidian/workspace.json")), "changed");
    write(path(QStringLiteral(".cache/new/deep.md")));
    write(path(QStringLiteral("visible/.hidden/inner.md")));
    write(path(QStringLiteral("visible/.dotfile.md")));
    // Events come in order: once this is reported, any report of the hidden
    // names above would have come already.
    write(path(QStringLiteral("visible/note.md")));

    ASSERT_TRUE(m_recorder.waitForPath(path(QStringLiteral("visible/note.md"))));
    QStringList hidden;
    for (const QString &reported : m_recorder.allPaths()) {
        // Cuts off the root and the slash after it. A report of the root itself becomes empty and
        // is not counted as hidden.
        const QString relative = reported.mid(m_root.size() + 1);
        if (relative.startsWith(u'.') || relative.contains(QStringLiteral("/.")))
            hidden.append(relative);
    }
    // One file can appear in several deliveries and in varying order, so the list is reduced and
    // sorted before the exact comparison, which fails on a missing name as well as on an extra
    // one.
    hidden.removeDuplicates();
    hidden.sort();
    EXPECT_EQ(hidden, QStringList({QStringLiteral(".git/HEAD"), QStringLiteral("visible/.gitignore")}));
}

TEST_F(BrainWatcherTest, SymbolicLinksAreReportedButNeverFollowed)
{
    const QString outside = QDir(m_folder.path()).filePath(QStringLiteral("elsewhere"));
    ASSERT_TRUE(QDir().mkpath(outside));
    const auto watcher = watch();

    ASSERT_TRUE(QFile::link(outside, path(QStringLiteral("link"))));
    ASSERT_TRUE(m_recorder.waitForPath(path(QStringLiteral("link"))));
    // Written by its real path outside the root. A watcher that followed the link would report it
    // as link/through-the-link.md; after.md, written later, marks the point by which that report
    // would have come.
    write(outside + QStringLiteral("/through-the-link.md"));
    write(path(QStringLiteral("after.md")));

    ASSERT_TRUE(m_recorder.waitForPath(path(QStringLiteral("after.md"))));
    EXPECT_FALSE(Recorder::contains(m_recorder.deliveries(), path(QStringLiteral("link/through-the-link.md"))));
}

TEST_F(BrainWatcherTest, ABurstBecomesOneSortedDeliveryWithoutRepeats)
{
    // The quiet time is long next to a burst made in a tight loop.
    const auto watcher = watch(1500ms);
    // Twenty writes to two files, with b.md before a.md each time, so the expected order can come
    // only from sorting and the single entries only from removing repeats.
    for (int round = 0; round < 10; ++round) {
        write(path(QStringLiteral("b.md")), QByteArray::number(round));
        write(path(QStringLiteral("a.md")), QByteArray::number(round));
    }
    write(path(QStringLiteral("c.md")));

    ASSERT_TRUE(m_recorder.waitFor([](const std::vector<Delivery> &deliveries) { return !deliveries.empty(); }));
    // Later events come after the whole burst: one more delivery shows that
    // nothing of the burst was split off.
    write(path(QStringLiteral("sentinel.md")));
    ASSERT_TRUE(m_recorder.waitForPath(path(QStringLiteral("sentinel.md"))));

    const std::vector<Delivery> deliveries = m_recorder.deliveries();
    // Exactly two, the burst and the sentinel. A third would mean that the burst was split; the
    // ASSERT also protects the indexing below.
    ASSERT_EQ(deliveries.size(), 2u);
    EXPECT_EQ(deliveries[0].paths,
              QStringList({path(QStringLiteral("a.md")), path(QStringLiteral("b.md")), path(QStringLiteral("c.md"))}));
    EXPECT_FALSE(deliveries[0].fullScan);
    EXPECT_EQ(deliveries[1].paths, QStringList({path(QStringLiteral("sentinel.md"))}));
}

enum class RootChange { deleted, moved };

class BrainWatcherRootTest : public BrainWatcherTest, public ::testing::WithParamInterface<RootChange>
{
};

TEST_P(BrainWatcherRootTest, LosingTheRootAsksForAFullScan)
{
    write(path(QStringLiteral("sub/note.md")));
    const auto watcher = watch();

    if (GetParam() == RootChange::deleted)
        ASSERT_TRUE(QDir(m_root).removeRecursively());
    else
        ASSERT_TRUE(QDir().rename(m_root, m_root + QStringLiteral("-renamed")));

    ASSERT_TRUE(m_recorder.waitForFullScan());
    // The full scan has to come together with the root's own path, whether the folder is gone or
    // lives on under another name.
    EXPECT_TRUE(Recorder::contains(m_recorder.deliveries(), m_root));
}

INSTANTIATE_TEST_SUITE_P(RootChanges, BrainWatcherRootTest, ::testing::Values(RootChange::deleted, RootChange::moved));

TEST_F(BrainWatcherTest, StartingNeedsAFolderAndAWorkingInotify)
{
    // An existing path that is a file and not a folder, which has to be refused just like a
    // missing one.
    write(path(QStringLiteral("plain.md")));
    EXPECT_EQ(BrainInotifyWatcher::create(path(QStringLiteral("missing")), m_recorder.handler(), 10ms, 10ms), nullptr);
    EXPECT_EQ(BrainInotifyWatcher::create(path(QStringLiteral("plain.md")), m_recorder.handler(), 10ms, 10ms), nullptr);

    FakeCalls calls;
    // The root is valid here, so the failing init() is the only reason left for a null result.
    calls.failInit = true;
    EXPECT_EQ(BrainInotifyWatcher::create(m_root, m_recorder.handler(), 10ms, 10ms, calls), nullptr);
}

TEST_F(BrainWatcherTest, StopIsFinalAndHarmlessTwice)
{
    FakeCalls calls;
    // A delivery long in the future, so it is surely still pending at stop.
    auto watcher = watch(1h, calls);
    write(path(QStringLiteral("pending.md")));
    // Bounded wait until the watcher has read the event.
    for (int tries = 0; tries < 3000 && calls.readsWithEvents == 0; ++tries)
        std::this_thread::sleep_for(10ms);
    // The loop gives up after 3000 × 10 ms, which is 30 seconds. A counted read shows that the
    // event has reached the watcher; stopping earlier would not test a pending delivery.
    ASSERT_GT(calls.readsWithEvents.load(), 0);

    watcher->stop();
    watcher->stop();
    EXPECT_FALSE(watcher->start());
    write(path(QStringLiteral("after-stop.md")));
    watcher.reset(); // joins the watcher's thread: nothing can be delivered later

    EXPECT_TRUE(m_recorder.deliveries().empty());
}

TEST_F(BrainWatcherTest, StoppingFromItsOwnHandlerDoesNotWaitOnItself)
{
    std::unique_ptr<BrainInotifyWatcher> watcher;
    std::atomic<int> calls = 0;
    std::mutex mutex;
    std::condition_variable stopped;
    bool done = false;
    // The handler uses `watcher` before it has a value in the source, but it can run only after a
    // change, and first.md is written after create() has returned and the pointer is set.
    watcher = BrainInotifyWatcher::create(
        m_root,
        [&](const QStringList &, bool) {
            ++calls;
            // This runs on the watcher's own thread, where a stop() that waited for that thread to
            // end would never return.
            watcher->stop();
            {
                // Setting `done` under the mutex keeps the change from slipping in between the
                // waiter's check and its sleep, where the notification would be lost.
                std::lock_guard guard(mutex);
                done = true;
            }
            stopped.notify_all();
        },
        10ms, 50ms);
    ASSERT_NE(watcher, nullptr);

    write(path(QStringLiteral("first.md")));
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(stopped.wait_for(lock, 30s, [&] { return done; }));
    }
    write(path(QStringLiteral("second.md")));
    // `watcher` is declared first and would be destroyed last, after the counter and the mutex its
    // handler uses. Resetting it here ends the thread while they still exist, and the count below
    // is then final.
    watcher.reset();
    EXPECT_EQ(calls.load(), 1);
}

TEST_F(BrainWatcherTest, StartingTwiceOrAfterStopIsRefused)
{
    // Built by its constructor rather than by create(), so it is not running yet and stop() comes
    // before a first start().
    BrainInotifyWatcher watcher(m_root, m_recorder.handler(), 10ms, 10ms);
    watcher.stop();
    EXPECT_FALSE(watcher.start());

    BrainInotifyWatcher running(m_root, m_recorder.handler(), 10ms, 10ms);
    EXPECT_TRUE(running.start());
    EXPECT_FALSE(running.start());
    running.stop();
}

TEST_F(BrainWatcherTest, KernelQueueOverflowAsksForAFullScan)
{
    FakeCalls calls;
    const auto watcher = watch(50ms, calls);
    // Set only once the watcher runs; the flag is then used up by the read that brings the events
    // of note.md.
    calls.overflowOnNextRead = true;
    write(path(QStringLiteral("note.md")));

    ASSERT_TRUE(m_recorder.waitForFullScan());
    // The real events follow the inserted overflow in the same buffer, so this fails if the
    // watcher drops the rest of a read after an overflow.
    EXPECT_TRUE(Recorder::contains(m_recorder.deliveries(), path(QStringLiteral("note.md"))));
}

TEST_F(BrainWatcherTest, RunningOutOfWatchesForANewFolderAsksForAFullScan)
{
    FakeCalls calls;
    {
        std::lock_guard guard(calls.mutex);
        calls.limitedName = QStringLiteral("crowded");
    }
    // A folder that cannot be watched at start leaves the watcher running:
    // the brain looks at the whole folder whenever it starts watching.
    write(path(QStringLiteral("old/crowded/note.md")));
    const auto watcher = watch(50ms, calls);

    // Here `new` can be watched but the folder inside it cannot, and this happens while the
    // watcher is running, when a full scan has to make up for the gap.
    write(path(QStringLiteral("new/crowded/note.md")));

    ASSERT_TRUE(m_recorder.waitForFullScan());
    EXPECT_TRUE(Recorder::contains(m_recorder.deliveries(), path(QStringLiteral("new"))));
}

TEST_F(BrainWatcherTest, InstalledAsTheBrainsWatcher)
{
    BrainInotifyWatching::install();
    std::unique_ptr<BrainWatcher> watcher = BrainWatching::make(m_root, m_recorder.handler());
    // Takes the installed factory away again before the first ASSERT can leave the test, so later
    // tests do not inherit it.
    BrainWatching::installFactory({});
    ASSERT_NE(watcher, nullptr);
    // Unlike create(), the factory hands out a watcher that has not been started.
    ASSERT_TRUE(watcher->start());
    write(path(QStringLiteral("seen.md")));

    EXPECT_TRUE(m_recorder.waitForPath(path(QStringLiteral("seen.md"))));
    watcher->stop();
}

TEST(BrainWatchingMissingFolder, TheInstalledWatcherDoesNotStartWithoutAFolder)
{
    const auto make = BrainInotifyWatching::factory();
    // The factory gives an object even for a missing folder; the failure shows only in start().
    // The empty handler is never called, as nothing runs.
    const std::unique_ptr<BrainWatcher> watcher = make(QStringLiteral("/nonexistent/oru-brain-watch"), {});
    ASSERT_NE(watcher, nullptr);
    EXPECT_FALSE(watcher->start());
}

} // namespace

}  // namespace BrainWatcherTests
