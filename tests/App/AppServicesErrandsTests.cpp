// The composition root and errands: the launch clean-up hands the stored
// conversations to the errand registry and lets interrupted errands pick up,
// and the wash stops every runner and removes every errand.
#include "oru/App/AppServices.h"
#include "oru/App/ErrandMenuSectionPresence.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include "support/EventLoopHelpers.h"
#include "support/TempHome.h"
#include "tests/App/AppTestParts.h"

#include <QFileInfo>

#include <gtest/gtest.h>

namespace AppServicesErrandsTests {

using namespace AppTest;

namespace {

// Builds the errand in memory only; it reaches disk when a test passes it to storeEarlier. Tests
// that need another state change the returned copy.
OruTask finishedErrand(const QString &ask, std::optional<QUuid> conversation)
{
    OruTask task;
    task.id = QUuid::createUuid();
    task.ask = ask;
    task.title = OruTask::makeTitle(ask);
    task.status = TaskStatus::done;
    task.createdAt = QDateTime::currentDateTimeUtc();
    task.updatedAt = task.createdAt;
    task.conversationId = conversation;
    task.version = OruTask::kCurrentVersion;
    return task;
}

// Errands an earlier run left in the default errand folder.
void storeEarlier(const QList<OruTask> &tasks)
{
    TaskStore store(TaskStore::defaultRoot());
    // The store finishes loading before the first save, so the saves don't run alongside the
    // initial read of the folder.
    OruTest::run(store.whenLoaded());
    for (const OruTask &task : tasks)
        EXPECT_TRUE(OruTest::run(store.save(task)));
    // This store goes away on return and the services then read the same folder, so the writes
    // must have landed by here.
    store.waitForDisk();
}

} // namespace

TEST(AppServicesErrands, TheLaunchCleanUpKeepsErrandsOfStoredConversationsOnly)
{
    TempHome home;
    const QUuid kept = QUuid::createUuid();
    const OruTask ofKept = finishedErrand(QStringLiteral("Of a stored chat"), kept);
    // Its conversation id is random and never put in the set given to the clean-up, which is what
    // makes this chat count as deleted.
    const OruTask ofGone = finishedErrand(QStringLiteral("Of a deleted chat"), QUuid::createUuid());
    storeEarlier({ofKept, ofGone});

    Doubles d;
    AppServices services(testParts(d));
    services.start();
    ASSERT_TRUE(waitForStore(services));
    TaskRunners *runners = services.taskRunners();
    ASSERT_NE(runners, nullptr);
    ASSERT_TRUE(StoreContainer::hooks().pruneErrands);

    StoreContainer::hooks().pruneErrands(QDateTime::currentDateTimeUtc(), QSet<QUuid>{kept});
    // ownerReady() is tested first because latestTask() could also be empty before the stored
    // errands are loaded, which would end the wait without any pruning.
    ASSERT_TRUE(OruTest::spinUntil([&] { return runners->ownerReady() && !runners->latestTask(ofGone.conversationId.value()); }));
    // Without this check, a clean-up that dropped every errand would pass too.
    EXPECT_TRUE(runners->latestTask(kept));
    EXPECT_FALSE(runners->latestTask(*ofGone.conversationId));
}

TEST(AppServicesErrands, TheWashRemovesEveryErrand)
{
    TempHome home;
    const OruTask earlier = finishedErrand(QStringLiteral("Washed away"), QUuid::createUuid());
    storeEarlier({earlier});

    Doubles d;
    AppServices services(testParts(d));
    const WashSteps steps = services.washSteps();
    ASSERT_TRUE(steps.cancelErrandRunners);
    ASSERT_TRUE(steps.washErrands);
    // Runners stop before the errands are removed, so none is still at work on an errand while its
    // folder goes.
    steps.cancelErrandRunners();
    EXPECT_EQ(OruTest::run(steps.washErrands()), WashOutcome::complete);
    // The wash is checked twice: the folder is gone from disk, and the registry no longer returns
    // the errand.
    EXPECT_FALSE(QFileInfo::exists(TaskStore::defaultRoot()));
    EXPECT_FALSE(services.taskRunners()->latestTask(*earlier.conversationId));
}

TEST(AppServicesErrands, TheMenuBarItemShowsTheErrandThePresencePicks)
{
    TempHome home;
    OruTask waiting = finishedErrand(QStringLiteral("Which dentist?"), QUuid::createUuid());
    // Replaces the done status from the helper; the line expected below, "Needs your answer",
    // belongs to a waiting errand.
    waiting.status = TaskStatus::waiting;
    storeEarlier({waiting});
    {
        Doubles d;
        AppServices services(testParts(d));
        services.start();
        ASSERT_TRUE(waitForStore(services));
        // The presence fills in some time after the start, and the assertion keeps the next line
        // from dereferencing an empty optional.
        ASSERT_TRUE(OruTest::spinUntil([] { return ErrandMenuPresence::shared()->current().has_value(); }));
        const ErrandSighting sighting = *ErrandMenuPresence::shared()->current();
        EXPECT_EQ(sighting.state.taskId, waiting.id);
        EXPECT_EQ(sighting.state.shown.title, QStringLiteral("Which dentist?"));
        EXPECT_EQ(sighting.state.shown.line, QStringLiteral("Needs your answer"));
    }
    EXPECT_FALSE(ErrandMenuPresence::shared()->current()) << "the presence goes with the services";
}

}  // namespace AppServicesErrandsTests
