#include "oru/App/OpenConversationHub.h"

#include "oru/Platform/Log.h"

OpenConversationHub &OpenConversationHub::shared()
{
    // Made on first use and kept for the life of the process: posters and
    // listeners may come and go in any order.
    static auto *hub = new OpenConversationHub;
    return *hub;
}

void OpenConversationHub::post(const QUuid &conversationId)
{
    if (conversationId.isNull()) {
        qCWarning(ORU_LOG_APP("Shell")) << "open-conversation notice without a conversation; nothing is opened";
        return;
    }
    emit shared().openConversation(conversationId);
}

void OpenConversationHub::postErrand(const QUuid &errandId)
{
    if (errandId.isNull()) {
        qCWarning(ORU_LOG_APP("Shell")) << "open-errand request without an errand; nothing is opened";
        return;
    }
    emit shared().openErrand(errandId);
}
