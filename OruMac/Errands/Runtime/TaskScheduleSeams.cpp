/*
 * Keeps one process-wide test function that decides whether a conversation counts as scheduled.
 */
#include "OruMac/Errands/Runtime/TaskScheduleSeams.h"

#include "OruMac/Platform/Async.h"

namespace TaskScheduleSeams {
namespace {

ConversationTest &installed()
{
    static ConversationTest test;
    return test;
}

} // namespace

void setScheduledConversationTest(ConversationTest test)
{
    assertMainThread("TaskScheduleSeams::setScheduledConversationTest");
    installed() = std::move(test);
}

bool isScheduledConversation(const QUuid &conversationId)
{
    assertMainThread("TaskScheduleSeams::isScheduledConversation");
    // The copy keeps the running test alive even if it installs another one.
    const ConversationTest test = installed();
    return test ? test(conversationId) : false;
}

} // namespace TaskScheduleSeams
