#pragma once
// What the chat's errand side is made over: the runner registry, how the
// errand system prompt is gathered, whether screen control may be offered,
// and the errand voice that follows a runner for a spoken question.
//
// The composition root fills this once at start (ErrandChat::install);
// tests fill it with their own registry. Members left empty take the
// behaviour named beside them. Main thread only.
#include "oru/Errands/Contract/TaskPromptContext.h"

#include <QDateTime>
#include <QPointer>

#include <QCoroTask>

#include <functional>
#include <memory>

class ChatSession;
class TaskRunner;
class TaskRunners;
class TaskStore;

struct ErrandChatServices
{
    // The one registry of errand runners. Null: no conversation has an
    // errand, and a question that would become one fails as not saved.
    QPointer<TaskRunners> runners;
    // The errand store the registry is made over (to find the errand a chat
    // turn already became). Null: no turn has become one.
    QPointer<TaskStore> store;
    // Gathers what the errand system prompt says of the moment and the
    // person. Empty: a prompt dated now without skills.
    std::function<QCoro::Task<TaskPromptContext>()> prompt;
    // Whether the screen tools may be offered to the model now (asked before
    // every agent turn). Empty: they are not.
    std::function<bool()> screenToolsOffered;
    // Follows a runner that took a spoken question, speaking its narration,
    // cards and closing line while the session keeps the voice turn. Empty:
    // nothing is spoken and the voice conversation takes its turn back.
    std::function<void(ChatSession &session, std::shared_ptr<TaskRunner> runner)> voiceErrand;
};
