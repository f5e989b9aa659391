#pragma once
// What the errand runtime takes from the schedules, which install their
// answers when they start.
//
// Whether a conversation was started by a schedule decides an errand's
// scheduled-run flag. Until the schedules install their test, no
// conversation is scheduled (there are no schedules to have started one).
// Set and read on the interface thread only.
#include <QUuid>

#include <functional>

namespace TaskScheduleSeams {

using ConversationTest = std::function<bool(const QUuid &conversationId)>;

// Replaces the test; an empty function puts the "nothing scheduled" answer back.
void setScheduledConversationTest(ConversationTest test);
bool isScheduledConversation(const QUuid &conversationId);

} // namespace TaskScheduleSeams
