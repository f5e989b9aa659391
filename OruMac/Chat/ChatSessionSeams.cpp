// The chat session's calls into its neighbours, on their shared services.
#include "OruMac/Chat/ChatSessionSeams.h"

#include "OruMac/Chat/ChatErrandRoute.h"
#include "OruMac/Chat/ChatIndexing.h"
#include "OruMac/Chat/ChatMemoryTurns.h"
#include "OruMac/Chat/ChatNotesStore.h"
#include "OruMac/Chat/OfflineQueue.h"
#include "OruMac/Platform/UserDefaults.h"

namespace SessionSeams {

void settleUnfinishedMemoryPlan(Message &answer)
{
    // settleStopped calls this for an answer that was stopped with some text, before that answer
    // is indexed.
    MessageMemory::settleUnfinishedMemoryPlan(answer);
}

void collectWrittenTitles(const Message &answer)
{
    MemoryApply::collectWrittenTitles(*ChatMemoryStore::shared(), answer);
}

bool memoryOn()
{
    // True is the fallback handed over for a setting that has no value.
    return UserDefaults::standard().boolOr(QString::fromLatin1(ChatSession::kMemoryOnKey), true);
}

bool memoryKeeps()
{
    return UserDefaults::standard().boolOr(QString::fromLatin1(ChatSession::kMemoryKeepsKey), true);
}

void indexFinishedMessage(const std::shared_ptr<Message> &message)
{
    // A null pointer is ignored here, since the index takes the message itself.
    if (message)
        ChatIndex::shared()->indexFinishedMessage(*message);
}

void retitle(const QUuid &conversationId, const QString &title)
{
    ChatIndex::shared()->retitle(conversationId, title);
}

void forgetMessages(const QSet<QUuid> &messageIds)
{
    ChatIndex::shared()->forgetMessages(messageIds);
}

bool errandRouteExists()
{
    return ErrandRoute::shared()->isPresent();
}

bool chatSessionHasErrand(ChatSession &session)
{
    // The leading :: selects the global function; a plain name would also find this wrapper.
    return ::chatSessionHasErrand(session);
}

void routeTurnToErrand(const QString &text, bool spoken, ChatSession &session)
{
    ErrandRoute::shared()->routeTurnToErrand(text, spoken, session);
}

void sendErrandTurn(ChatSession &session)
{
    ErrandRoute::shared()->sendErrandTurn(session);
}

void settleErrandTurn(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    // recheckDroppedStreams comes here for a streaming agent turn whose task is gone, instead of
    // reattaching the answer.
    ErrandRoute::shared()->settleErrandTurn(answer, session);
}

void requestDrain()
{
    // Only asks the queue to run; send calls it once the queued question is stored.
    OfflineQueue::shared().requestDrain();
}

} // namespace SessionSeams
