/*
 * Checks the defaults of two seams: no conversation counts as scheduled until a test function is
 * set, and a wash without a sandbox reports itself complete.
 */
#include "OruMac/Errands/Runtime/TaskScheduleSeams.h"
#include "OruMac/Errands/Runtime/TaskShellSeams.h"

#include "support/EventLoopHelpers.h"

#include <gtest/gtest.h>

using OruTest::run;

namespace {

TEST(TaskScheduleSeamsTest, NoConversationIsScheduledUntilTheSchedulesAnswer)
{
    const QUuid scheduled = QUuid::createUuid();
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(scheduled));
    TaskScheduleSeams::setScheduledConversationTest([scheduled](const QUuid &id) { return id == scheduled; });
    EXPECT_TRUE(TaskScheduleSeams::isScheduledConversation(scheduled));
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(QUuid::createUuid()));
    // The function is set through a static call and outlives this test, so an empty one puts the
    // default back for later tests.
    TaskScheduleSeams::setScheduledConversationTest({});
    EXPECT_FALSE(TaskScheduleSeams::isScheduledConversation(scheduled));
}

TEST(TaskShellSeamsTest, WithoutASandboxTheWashIsComplete)
{
    EXPECT_EQ(run(TaskShellSeams::noSandboxWash()), WashOutcome::complete);
}

} // namespace
