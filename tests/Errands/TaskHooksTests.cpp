/*
 * Tests the replaceable callbacks around tasks: one told of pauses, one told of changes, and a
 * predicate that marks conversations as scheduled, plus the outcome of the no-sandbox wash. The
 * setters are called without an object, so what they install outlives the test that set it unless
 * an empty callable replaces it. The hook tests install lambdas that record into local variables,
 * then trigger them through paused and changed.
 */
#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Errands/Runtime/TaskShellSeams.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

namespace TaskHooksTests {

using OruTest::run;

namespace {

class TaskRunnerHooksTest : public ::testing::Test
{
protected:
    // Runs after a failed test as well, so a lambda holding references to a finished test's locals
    // is not left for a later test to call.
    void TearDown() override
    {
        TaskRunnerHooks::setPauseHook({});
        TaskRunnerHooks::setChangeHook({});
    }
};

TEST_F(TaskRunnerHooksTest, ClearedHooksAreNotCalled)
{
    int calls = 0;
    TaskRunnerHooks::setPauseHook([&](const QUuid &) { ++calls; });
    TaskRunnerHooks::setChangeHook([&](const OruTask &) { ++calls; });
    TaskRunnerHooks::setPauseHook({});
    TaskRunnerHooks::setChangeHook({});
    OruTask task;
    task.id = QUuid::createUuid();
    TaskRunnerHooks::paused(task.id);
    TaskRunnerHooks::changed(task);
    EXPECT_EQ(calls, 0);
}

TEST_F(TaskRunnerHooksTest, SetHooksHearPausesAndChanges)
{
    QList<QUuid> pauses;
    QList<OruTask> changes;
    TaskRunnerHooks::setPauseHook([&](const QUuid &id) { pauses.append(id); });
    TaskRunnerHooks::setChangeHook([&](const OruTask &task) { changes.append(task); });
    OruTask task;
    task.id = QUuid::createUuid();
    task.title = QStringLiteral("Heard");
    TaskRunnerHooks::paused(task.id);
    TaskRunnerHooks::changed(task);
    EXPECT_EQ(pauses, QList<QUuid>{task.id});
    EXPECT_EQ(changes, QList<OruTask>{task});
}

TEST_F(TaskRunnerHooksTest, AHookMayReplaceItselfWhileCalled)
{
    int calls = 0;
    // The callback empties the slot it is being called from, so the running callable must stay
    // alive until it returns. The second pause then finds no hook and the count stays at 1.
    TaskRunnerHooks::setPauseHook([&](const QUuid &) {
        ++calls;
        TaskRunnerHooks::setPauseHook({});
    });
    TaskRunnerHooks::paused(QUuid::createUuid());
    TaskRunnerHooks::paused(QUuid::createUuid());
    EXPECT_EQ(calls, 1);
}

TEST(TaskScheduleSeamsTest, NoConversationIsScheduledUntilTheSchedulesAnswer)
{
    const QUuid scheduled = QUuid::createUuid();
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(scheduled));
    TaskScheduleSeams::setScheduledConversationTest([scheduled](const QUuid &id) { return id == scheduled; });
    EXPECT_TRUE(TaskScheduleSeams::isScheduledConversation(scheduled));
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(QUuid::createUuid()));
    // There is no fixture here to clear the predicate, so the test does it. The checks above are
    // EXPECT, which do not return early, so this line is reached even when one fails.
    TaskScheduleSeams::setScheduledConversationTest({});
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(scheduled));
}

TEST(TaskShellSeamsTest, WithoutASandboxTheWashIsComplete)
{
    EXPECT_EQ(run(TaskShellSeams::noSandboxWash()), WashOutcome::complete);
}

} // namespace

}  // namespace TaskHooksTests
