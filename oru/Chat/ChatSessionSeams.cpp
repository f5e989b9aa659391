// The chat session's calls into its neighbours, on their shared services.
#include "oru/Chat/ChatSessionSeams.h"

#include "oru/Chat/ChatErrandRoute.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Platform/UserDefaults.h"

namespace SessionSeams {

void settleUnfinishedMemoryPlan(Message &answer)
{
    MessageMemory::settleUnfinishedMemoryPlan(answer);
}

void collectWrittenTitles(const Message &answer)
{
    MemoryApply::collectWrittenTitles(*ChatMemoryStore::shared(), answer);
}

// Read from the defaults at each call. startTurn copies the result into the turn, so a switch
// flipped later leaves that turn's memoryOn as it was.
bool memoryOn()
{
    return UserDefaults::standard().boolOr(QString::fromLatin1(ChatSession::kMemoryOnKey), true);
}

bool memoryKeeps()
{
    return UserDefaults::standard().boolOr(QString::fromLatin1(ChatSession::kMemoryKeepsKey), true);
}

void indexFinishedMessage(const std::shared_ptr<Message> &message)
{
    // An empty pointer is skipped here because the index takes a reference.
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

// send asks this before chatSessionHasErrand, so without a route the question stays on the
// ordinary chat.
bool errandRouteExists()
{
    return ErrandRoute::shared()->isPresent();
}

bool chatSessionHasErrand(ChatSession &session)
{
    // The leading :: picks the global function; an unqualified name would find this wrapper as
    // well.
    return ::chatSessionHasErrand(session);
}

void routeTurnToErrand(const QString &text, bool spoken, ChatSession &session)
{
    ErrandRoute::shared()->routeTurnToErrand(text, spoken, session);
}

// The dropped-stream check calls this once per run, however many messages carry a task id.
void sendErrandTurn(ChatSession &session)
{
    ErrandRoute::shared()->sendErrandTurn(session);
}

void settleErrandTurn(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    ErrandRoute::shared()->settleErrandTurn(answer, session);
}

// send calls this only after the queued question has been saved.
void requestDrain()
{
    OfflineQueue::shared().requestDrain();
}

} // namespace SessionSeams
