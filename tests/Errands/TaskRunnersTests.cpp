#include "oru/Errands/Runtime/TaskRunners.h"
#include "tests/Errands/ErrandRecordFixture.h"

#include "oru/Errands/Runtime/TaskRunner.h"

#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Errands/Runtime/TaskScreenErrands.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace TaskRunnersTests {

using OruTest::run;

namespace {

// Fixed UTC instants instead of the clock, so ages and ties are exact: at(10) is always ten
// seconds after at(0).
QDateTime at(qint64 secondsAfter)
{
    return QDateTime::fromSecsSinceEpoch(1'800'000'000 + secondsAfter, Qt::UTC);
}

// Errands made with the default offset share one creation instant; tests about order must pass
// different offsets.
OruTask errand(const QString &ask, qint64 createdAfter = 0)
{
    return ErrandRecordFixture::fresh(ask, at(createdAfter));
}

// Stands in for the errand runner: it keeps the record and counts what the
// registry asked of it.
class StandInRunner final : public TaskRunnerControl
{
public:
    // Members are initialised in declaration order, so making has to stay declared above record:
    // record copies its task out of the already moved-in making. The two are separate afterwards,
    // and setTask() changes record only.
    explicit StandInRunner(TaskRunnerMaking made) : making(std::move(made)), record(making.task) {}

    const OruTask &task() const override { return record; }
    void setTask(const OruTask &task) override { record = task; }
    bool isWorking() const override { return working; }
    // Counts every call before checking whether work can begin. A count that stays at 1 therefore
    // shows that the registry held back, not that this guard swallowed a second call. A finished
    // or waiting record never turns working.
    void resume() override
    {
        ++resumes;
        if (!working && !isFinished(record.status) && record.status != TaskStatus::waiting)
            working = true;
    }
    void stop() override { ++stops; }
    void discard() override
    {
        discarded = true;
        working = false;
    }
    bool isDiscarded() const override { return discarded; }

    TaskRunnerMaking making;
    OruTask record;
    bool working = false;
    bool discarded = false;
    int resumes = 0;
    int stops = 0;
};

// Holds one store and one registry over it. The registry gets raw pointers to store and screens,
// so both must outlive it.
class TaskRunnersTest : public ::testing::Test
{
protected:
    void SetUp() override { open(root); }
    void TearDown() override
    {
        // The seam is static, so a test's schedule lookup would otherwise still answer in the
        // tests that run after it.
        TaskScheduleSeams::setScheduledConversationTest({});
        if (store)
            store->waitForDisk();
    }

    // Can be called again in a test to move to another folder. The old registry goes first because
    // it points at the store being replaced, and the new store is fully loaded before a registry
    // sees it.
    void open(const QString &folder)
    {
        registry.reset();
        store = std::make_unique<TaskStore>(folder);
        run(store->whenLoaded());
        TaskRunnersServices services;
        services.store = store.get();
        services.screens = &screens;
        services.makeRunner = [this](TaskRunnerMaking making) {
            auto made = std::make_shared<StandInRunner>(std::move(making));
            made_.push_back(made);
            return made;
        };
        // Reads sandboxOutcome when the wash runs, not when the registry is built, so a test can
        // still set it after SetUp().
        services.washSandbox = [this]() -> QCoro::Task<WashOutcome> { co_return sandboxOutcome; };
        registry = std::make_unique<TaskRunners>(std::move(services));
    }

    // Stores a record as if an earlier run had saved it.
    OruTask stored(OruTask task)
    {
        // Saves through the store and not the registry, so no runner exists for the errand yet.
        // That is the state just after a launch.
        EXPECT_TRUE(run(store->save(task)));
        store->waitForDisk();
        return task;
    }

    // Returns null when no runner has been made, and never makes one by looking. The cast is
    // unchecked and holds only for this fixture's registry, whose maker yields nothing but
    // StandInRunner.
    StandInRunner *standIn(const QUuid &id)
    {
        return static_cast<StandInRunner *>(registry->existingRunner(id).get());
    }

    // Saving into this errand's folder fails from now on.
    void blockFolder(const QUuid &id)
    {
        // Pending writes must finish first, or a late one could meet the folder half removed. A
        // plain file then takes the folder's path, so nothing can be written beneath it. A failed
        // ASSERT here leaves only this helper, not the calling test.
        store->waitForDisk();
        const QString folder = store->folder(id);
        ASSERT_TRUE(QDir(folder).removeRecursively());
        QFile blocker(folder);
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.write("in the way");
    }

    bool listed(const QUuid &id) const { return store->task(id).has_value(); }

    // Order matters here: root is built from home, and destruction runs from the bottom up, so the
    // registry goes before the store it points to and the temporary home goes last.
    TempHome home;
    QString root = home.root() + QStringLiteral("/Tasks");
    TaskScreenErrands screens;
    WashOutcome sandboxOutcome = WashOutcome::complete;
    std::unique_ptr<TaskStore> store;
    std::vector<std::shared_ptr<StandInRunner>> made_;
    std::unique_ptr<TaskRunners> registry;
};

TEST_F(TaskRunnersTest, StartSavesTheErrandAndResumesItsRunner)
{
    const OruTask task = errand(QStringLiteral("Plan the week"));
    const TaskRunners::Runner runner = run(registry->start(task));
    ASSERT_TRUE(runner);
    store->waitForDisk();
    EXPECT_TRUE(QFileInfo::exists(store->folder(task.id) + QStringLiteral("/task.json")));
    auto *standIn = static_cast<StandInRunner *>(runner.get());
    EXPECT_EQ(standIn->resumes, 1);
    EXPECT_EQ(standIn->making.workspace.root, store->workspace(task.id));
    EXPECT_EQ(registry->existingRunner(task.id), runner);
    // Asking again must hand back the same runner. A second one would hold its own copy of the
    // record, so the count of made runners has to stay at one.
    EXPECT_EQ(registry->runner(task.id), runner);
    EXPECT_EQ(made_.size(), 1u);
}

// The turn id decides, not the errand's own id or creation time. The second call gets the first
// runner back, its record is never listed, and the runner is not resumed again.
TEST_F(TaskRunnersTest, ASecondStartOfOneTurnGivesTheFirstErrand)
{
    OruTask first = errand(QStringLiteral("First"));
    first.turnId = QUuid::createUuid();
    OruTask second = errand(QStringLiteral("Second"), 5);
    second.turnId = first.turnId;
    const TaskRunners::Runner one = run(registry->start(first));
    const TaskRunners::Runner two = run(registry->start(second));
    EXPECT_EQ(one, two);
    EXPECT_EQ(store->tasks().size(), 1);
    EXPECT_FALSE(listed(second.id));
    EXPECT_EQ(static_cast<StandInRunner *>(one.get())->resumes, 1);
}

// Two missing turn ids must not count as the same turn, or the second errand would be swallowed as
// a duplicate.
TEST_F(TaskRunnersTest, StartsWithoutATurnAlwaysSave)
{
    EXPECT_TRUE(run(registry->start(errand(QStringLiteral("One")))));
    EXPECT_TRUE(run(registry->start(errand(QStringLiteral("Two")))));
    EXPECT_EQ(store->tasks().size(), 2);
}

TEST_F(TaskRunnersTest, AStartWhoseSaveFailsLeavesNoErrandBehind)
{
    QFile blocker(home.root() + QStringLiteral("/blocker"));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The path runs through a plain file, so the folder can't be created and the save inside
    // start() fails. The errand must then be absent from the store's list as well, not just lack a
    // runner.
    open(home.root() + QStringLiteral("/blocker/Tasks"));
    const OruTask task = errand(QStringLiteral("Nowhere to go"));
    EXPECT_FALSE(run(registry->start(task)));
    EXPECT_TRUE(store->tasks().isEmpty());
    EXPECT_FALSE(registry->existingRunner(task.id));
}

TEST_F(TaskRunnersTest, TheRunnerOfAnUnknownErrandIsNone)
{
    // runner() makes a runner on demand, but only for a stored errand; existingRunner() only
    // looks. The same id therefore gives none, then a runner, then that runner from the lookup
    // too.
    EXPECT_FALSE(registry->runner(QUuid::createUuid()));
    const OruTask task = stored(errand(QStringLiteral("Known")));
    EXPECT_FALSE(registry->existingRunner(task.id));
    EXPECT_TRUE(registry->runner(task.id));
    EXPECT_TRUE(registry->existingRunner(task.id));
}

TEST_F(TaskRunnersTest, TheLatestErrandOfAConversationIsTheOneCreatedLast)
{
    const QUuid conversation = QUuid::createUuid();
    OruTask older = errand(QStringLiteral("Older"), 0);
    OruTask tieA = errand(QStringLiteral("Tie A"), 10);
    OruTask tieB = errand(QStringLiteral("Tie B"), 10);
    OruTask elsewhere = errand(QStringLiteral("Elsewhere"), 20);
    older.conversationId = tieA.conversationId = tieB.conversationId = conversation;
    elsewhere.conversationId = QUuid::createUuid();
    for (const OruTask &task : {older, tieA, tieB, elsewhere})
        stored(task);

    // Both ties were created at second 10 and their ids are random, so the expected winner is read
    // from the store: whichever it lists first. The errand from second 20 is newer but belongs to
    // another conversation, so it must not win.
    QUuid firstListedTie;
    for (const OruTask &task : store->tasks()) {
        if (task.id == tieA.id || task.id == tieB.id) {
            firstListedTie = task.id;
            break;
        }
    }
    const std::optional<OruTask> latest = registry->latestTask(conversation);
    ASSERT_TRUE(latest);
    EXPECT_EQ(latest->id, firstListedTie);
    EXPECT_FALSE(registry->latestTask(QUuid::createUuid()));
}

TEST_F(TaskRunnersTest, RenameCleansTheTitleAndSavesIt)
{
    const OruTask task = stored(errand(QStringLiteral("Plan")));
    // The result is an optional failure text, so an empty one means success. Outer spaces go and
    // the line break becomes one space, which turns the input into "Weekly plan".
    EXPECT_FALSE(run(registry->rename(task.id, QStringLiteral("  Weekly\nplan  "))));
    store->waitForDisk();
    // Nothing asked for a runner before, so finding one here shows that rename() made it itself.
    StandInRunner *runner = standIn(task.id);
    ASSERT_TRUE(runner);
    EXPECT_EQ(runner->record.title, QStringLiteral("Weekly plan"));
    EXPECT_EQ(runner->record.renamed, true);
    // A second store over the same folder reads the title back from disk instead of from the first
    // store's memory.
    TaskStore reopened(root);
    run(reopened.whenLoaded());
    EXPECT_EQ(reopened.task(task.id)->title, QStringLiteral("Weekly plan"));
}

TEST_F(TaskRunnersTest, RenamesAndPinsThatMustNotChangeAnything)
{
    const OruTask plain = stored(errand(QStringLiteral("Plain")));
    OruTask later = errand(QStringLiteral("Later"));
    later.version = 2;
    later.status = TaskStatus::stopped;
    store->replaceCached(later); // not listed yet: replaceCached never adds
    stored(later);
    // The baseline is the store's own copy, so the comparison below covers just what rename() and
    // setPinned() do.
    const OruTask beforeLater = *store->task(later.id);

    // Nothing is left of this title once cleaned, so the old one stays. As with the version 2
    // record and the unknown id below, a refused change reports no failure text; callers can't
    // tell it from success by the result.
    EXPECT_FALSE(run(registry->rename(plain.id, QStringLiteral("\n  \n"))));
    EXPECT_EQ(store->task(plain.id), plain);
    EXPECT_FALSE(run(registry->rename(later.id, QStringLiteral("New"))));
    EXPECT_FALSE(run(registry->setPinned(later.id, true)));
    EXPECT_EQ(store->task(later.id), beforeLater);
    EXPECT_FALSE(run(registry->rename(QUuid::createUuid(), QStringLiteral("New"))));
}

// One case per kind of change: rename true calls rename(), false calls setPinned(). The name
// becomes the test's suffix, which googletest requires to be unique and made of letters, digits
// and underscores.
struct FailedChange
{
    const char *name;
    bool rename;
};

class TaskRunnersFailedChangeTest : public TaskRunnersTest, public ::testing::WithParamInterface<FailedChange>
{
};

TEST_P(TaskRunnersFailedChangeTest, AFailedSaveShowsTheOldValueAgain)
{
    const OruTask task = stored(errand(QStringLiteral("Old title")));
    // The runner is made before the folder is blocked, so there are two copies to put back after
    // the failed save: the runner's record and the store's.
    ASSERT_TRUE(registry->runner(task.id));
    blockFolder(task.id);
    const std::optional<QString> failure = GetParam().rename
        ? run(registry->rename(task.id, QStringLiteral("New title")))
        : run(registry->setPinned(task.id, true));
    EXPECT_EQ(failure, TaskRunners::saveFailureText());
    EXPECT_EQ(standIn(task.id)->record.title, task.title);
    EXPECT_EQ(standIn(task.id)->record.renamed, task.renamed);
    EXPECT_EQ(standIn(task.id)->record.pinned, task.pinned);
    EXPECT_EQ(store->task(task.id)->title, task.title);
    EXPECT_EQ(store->task(task.id)->pinned, task.pinned);
}

INSTANTIATE_TEST_SUITE_P(Changes, TaskRunnersFailedChangeTest,
                         ::testing::Values(FailedChange{"rename", true}, FailedChange{"pin", false}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(TaskRunnersTest, DeleteLetsGoOfTheRunnerAndForgetsTheErrand)
{
    const OruTask task = stored(errand(QStringLiteral("Gone soon")));
    // Holding the runner here keeps it alive past the deletion, so its discarded state can still
    // be read.
    const TaskRunners::Runner runner = registry->runner(task.id);
    ASSERT_TRUE(runner);
    const QString key = TaskScreenErrands::errandKey(task.id);
    {
        const auto held = screens.hold();
        screens.allow(held, screens.token(held, key), key, QStringLiteral("screen.act"), QStringLiteral("Files"));
    }
    // Checked beforehand, so that the refusal at the end proves the deletion withdrew the
    // permission.
    ASSERT_TRUE(screens.isAllowed(key, QStringLiteral("screen.act"), QStringLiteral("Files")));

    registry->deleteTask(task.id);
    store->waitForDisk();
    EXPECT_TRUE(runner->isDiscarded());
    EXPECT_FALSE(registry->existingRunner(task.id));
    EXPECT_FALSE(listed(task.id));
    EXPECT_FALSE(QFileInfo::exists(store->folder(task.id)));
    EXPECT_FALSE(screens.isAllowed(key, QStringLiteral("screen.act"), QStringLiteral("Files")));
}

// conversationKnown counts only when hasConversation is set. With setGiven false, purge() gets no
// set at all, which differs from getting an empty one.
struct PurgeCase
{
    const char *name;
    bool hasConversation;
    bool conversationKnown;
    bool pinned;
    qint64 ageSeconds;
    bool setGiven;
    bool stays;
};

class TaskRunnersPurgeTest : public TaskRunnersTest, public ::testing::WithParamInterface<PurgeCase>
{
};

TEST_P(TaskRunnersPurgeTest, KeepsOrDeletes)
{
    const PurgeCase &c = GetParam();
    const QDateTime now = at(1'000'000);
    const QUuid known = QUuid::createUuid();
    OruTask task = errand(QStringLiteral("Purged or not"));
    // Age is measured from the last update. Creation stays at at(0), a million seconds before now,
    // so the case updated 10 seconds ago would be deleted if creation counted.
    task.updatedAt = now.addSecs(-c.ageSeconds);
    if (c.hasConversation)
        task.conversationId = c.conversationKnown ? known : QUuid::createUuid();
    if (c.pinned)
        task.pinned = true;
    stored(task);
    const TaskRunners::Runner runner = registry->runner(task.id);

    registry->purge(now, c.setGiven ? std::optional<QSet<QUuid>>(QSet<QUuid>{known}) : std::nullopt);
    EXPECT_EQ(listed(task.id), c.stays);
    EXPECT_EQ(runner->isDiscarded(), !c.stays);
}

// With a set given, the conversation decides first: a missing one deletes even a pinned errand of
// age 0, a known one keeps even an old errand. Loose errands go by age unless pinned. The limit is
// 7 × 86,400 = 604,800 seconds and is inclusive, so 604,801 is the first age to go. Without a set,
// an errand with a conversation goes by age as well, which is why the known conversation doesn't
// save the sixth case.
INSTANTIATE_TEST_SUITE_P(
    Cases, TaskRunnersPurgeTest,
    ::testing::Values(PurgeCase{"pinnedOfAGoneConversation", true, false, true, 0, true, false},
                      PurgeCase{"oldOfAKnownConversation", true, true, false, 9'000'000, true, true},
                      PurgeCase{"noConversationSevenDaysOld", false, false, false, 604'800, true, true},
                      PurgeCase{"noConversationASecondOlder", false, false, false, 604'801, true, false},
                      PurgeCase{"pinnedWithoutConversationOld", false, false, true, 9'000'000, true, true},
                      PurgeCase{"noSetOldWithConversation", true, true, false, 604'801, false, false},
                      PurgeCase{"noSetRecentWithConversation", true, false, false, 10, false, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(TaskRunnersTest, PurgingWithNoConversationsAtAllDeletesNothing)
{
    OruTask withConversation = errand(QStringLiteral("Of a chat"));
    withConversation.conversationId = QUuid::createUuid();
    withConversation.pinned = true;
    OruTask old = errand(QStringLiteral("Old and loose"));
    stored(withConversation);
    stored(old);
    // An empty set stops the whole purge, including the loose errand that age alone would
    // otherwise remove. Passing it must not be mistaken for "every conversation is gone".
    registry->purge(at(9'000'000), QSet<QUuid>{});
    EXPECT_TRUE(listed(withConversation.id));
    EXPECT_TRUE(listed(old.id));
}

TEST_F(TaskRunnersTest, ResumeAllPicksUpInterruptedErrandsOnly)
{
    OruTask running = errand(QStringLiteral("Running"));
    OruTask approving = errand(QStringLiteral("Approving"));
    approving.status = TaskStatus::approving;
    OruTask waiting = errand(QStringLiteral("Waiting"));
    waiting.status = TaskStatus::waiting;
    OruTask done = errand(QStringLiteral("Done"));
    done.status = TaskStatus::done;
    for (const OruTask &task : {running, approving, waiting, done})
        stored(task);

    registry->resumeAll();
    for (const OruTask &task : {running, approving}) {
        ASSERT_TRUE(standIn(task.id)) << task.ask.toStdString();
        // The interrupted status is replaced by paused before the runner is resumed.
        EXPECT_EQ(standIn(task.id)->record.status, TaskStatus::paused);
        EXPECT_EQ(standIn(task.id)->resumes, 1);
    }
    // No runner at all, rather than an idle one: resumeAll() must not even make runners for
    // errands that wait for an answer or are finished.
    EXPECT_FALSE(standIn(waiting.id));
    EXPECT_FALSE(standIn(done.id));

    // A runner already at work is not started twice.
    registry->resumeAll();
    EXPECT_EQ(standIn(running.id)->resumes, 1);
}

TEST_F(TaskRunnersTest, TheNetworkReturningResumesOnlyOnceLaunchIsDone)
{
    const OruTask task = stored(errand(QStringLiteral("Interrupted")));
    // Before the owner is ready this must do nothing, not even make a runner. The single resume
    // counted at the end comes from the steps after setOwnerReady(true).
    registry->resumeAfterReconnect();
    EXPECT_FALSE(registry->existingRunner(task.id));
    registry->setOwnerReady(true);
    registry->resumeAfterReconnect();
    ASSERT_TRUE(standIn(task.id));
    EXPECT_EQ(standIn(task.id)->resumes, 1);
}

TEST_F(TaskRunnersTest, DuplicateErrandsOfOneTurnKeepOnlyTheFurthest)
{
    const QUuid turn = QUuid::createUuid();
    const QUuid conversation = QUuid::createUuid();
    QList<OruTask> copies;
    // Steps are compared first, which drops copy 0 with its 4. Copies 1 and 2 tie at 7, so the
    // later update decides: at(102) beats at(101), and copy 2 keeps the turn.
    const qint64 steps[] = {4, 7, 7};
    for (int i = 0; i < 3; ++i) {
        OruTask copy = errand(QStringLiteral("Copy %1").arg(i), i);
        copy.status = TaskStatus::done;
        copy.turnId = turn;
        copy.conversationId = conversation;
        copy.modelSteps = steps[i];
        copy.spentMicro = 500;
        copy.updatedAt = at(100 + i);
        copies.append(stored(copy));
    }
    // A runner made earlier holds its own copy, which must change too.
    ASSERT_TRUE(registry->runner(copies.at(0).id));
    // Sorting out duplicates is part of resumeAll(). The losers are not deleted; they stay in the
    // store but lose their turn and conversation ids. All copies are done, so none starts working.
    registry->resumeAll();
    store->waitForDisk();
    EXPECT_FALSE(standIn(copies.at(0).id)->record.turnId);
    EXPECT_FALSE(standIn(copies.at(0).id)->record.conversationId);
    const OruTask keeper = copies.at(2); // seven steps and updated last
    for (const OruTask &copy : copies) {
        const OruTask now = *store->task(copy.id);
        const bool keeps = copy.id == keeper.id;
        EXPECT_EQ(now.turnId.has_value(), keeps) << copy.ask.toStdString();
        EXPECT_EQ(now.conversationId.has_value(), keeps) << copy.ask.toStdString();
    }
    EXPECT_EQ(registry->latestTask(conversation)->id, keeper.id);
}

// The flag has three states. A first ask in a scheduled conversation gives true; a follow-up
// there, or another conversation, gives false; an errand without a conversation stays unset.
TEST_F(TaskRunnersTest, TheScheduledRunFlagIsFilledInFromTheSchedules)
{
    const QUuid scheduled = QUuid::createUuid();
    TaskScheduleSeams::setScheduledConversationTest([scheduled](const QUuid &id) { return id == scheduled; });
    OruTask fresh = errand(QStringLiteral("Fresh"));
    fresh.conversationId = scheduled;
    OruTask followUp = errand(QStringLiteral("Follow-up"));
    followUp.conversationId = scheduled;
    // A start step above zero marks a later ask, so the flag is false although the conversation is
    // a scheduled one.
    followUp.askStartStep = 3;
    OruTask chatted = errand(QStringLiteral("Chatted"));
    chatted.conversationId = QUuid::createUuid();
    OruTask loose = errand(QStringLiteral("Loose"));
    for (const OruTask &task : {fresh, followUp, chatted, loose})
        stored(task);

    // Making the runner already fills in the flag, before the refresh goes over the stored errands
    // that have no runner.
    ASSERT_TRUE(registry->runner(fresh.id));
    EXPECT_EQ(standIn(fresh.id)->record.scheduledRun, true);
    registry->refreshScheduledRunFlags();
    store->waitForDisk();
    EXPECT_EQ(store->task(followUp.id)->scheduledRun, false);
    EXPECT_EQ(store->task(chatted.id)->scheduledRun, false);
    EXPECT_EQ(store->task(loose.id)->scheduledRun, std::nullopt);
}

TEST_F(TaskRunnersTest, TheLiveMakerGivesRealRunnersOverTheErrandsParts)
{
    TaskRunnersServices services;
    services.store = store.get();
    services.screens = &screens;
    // This second registry shares the fixture's store but makes real TaskRunner objects, so
    // standIn() must not be used on its errands. It is a local, so it is gone before the store.
    services.makeRunner = TaskRunner::maker({});
    TaskRunners live(std::move(services));
    OruTask waiting = errand(QStringLiteral("Which day?"));
    // A waiting errand is left alone by resumeAll(), which keeps the real runner from starting any
    // work in this test.
    waiting.status = TaskStatus::waiting;
    stored(waiting);

    const TaskRunners::Runner runner = live.runner(waiting.id);
    ASSERT_TRUE(runner);
    const std::shared_ptr<TaskRunner> real = std::dynamic_pointer_cast<TaskRunner>(runner);
    ASSERT_TRUE(real);
    EXPECT_EQ(real->task().id, waiting.id);
    EXPECT_EQ(real->parts().workspace.root, store->workspace(waiting.id));
    EXPECT_TRUE(real->parts().tools);
    live.resumeAll();
    EXPECT_FALSE(real->isWorking());

    live.deleteTask(waiting.id);
    EXPECT_TRUE(real->isDiscarded());
}

struct WashCase
{
    const char *name;
    WashOutcome sandbox;
};

class TaskRunnersWashTest : public TaskRunnersTest, public ::testing::WithParamInterface<WashCase>
{
};

// The sandbox's outcome is passed on unchanged, and the errands, their folder, undos and
// permissions go in all three cases, even when the sandbox reports a failure.
TEST_P(TaskRunnersWashTest, RemovesEveryErrandAndReportsTheSandbox)
{
    sandboxOutcome = GetParam().sandbox;
    const OruTask task = stored(errand(QStringLiteral("Washed")));
    const TaskRunners::Runner runner = registry->runner(task.id);
    // Puts an entry into the process-wide undos first, so finding them empty after the wash means
    // something.
    TaskMemoryUndos::shared().keep(QUuid::createUuid(), TaskMemoryUndoEntry{});
    const QString key = TaskScreenErrands::errandKey(task.id);
    {
        const auto held = screens.hold();
        screens.allow(held, screens.token(held, key), key, QStringLiteral("screen.act"), QStringLiteral("Files"));
    }

    EXPECT_EQ(run(registry->wash()), GetParam().sandbox);
    EXPECT_TRUE(runner->isDiscarded());
    EXPECT_FALSE(registry->existingRunner(task.id));
    EXPECT_TRUE(store->tasks().isEmpty());
    // The whole root folder goes, not just the errand folders inside it.
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(TaskMemoryUndos::shared().isEmpty());
    EXPECT_FALSE(screens.isAllowed(key, QStringLiteral("screen.act"), QStringLiteral("Files")));
}

INSTANTIATE_TEST_SUITE_P(Outcomes, TaskRunnersWashTest,
                         ::testing::Values(WashCase{"complete", WashOutcome::complete},
                                           WashCase{"pendingRestart", WashOutcome::pendingRestart},
                                           WashCase{"failed", WashOutcome::failed}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace

}  // namespace TaskRunnersTests
