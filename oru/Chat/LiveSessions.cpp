// The process-wide registry of live chat sessions per conversation, and the
// launch clean-up's hooks.
#include "oru/Chat/LiveSessions.h"

#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/ContinuityHub.h"

namespace {

// The live sessions of a list, in order, and the list rebuilt from exactly those.
QList<ChatSession *> aliveIn(QList<ChatSession::WeakSession> &list)
{
    QList<ChatSession *> alive;
    QList<ChatSession::WeakSession> kept;
    for (const auto &entry : list) {
        if (entry.session) {
            alive.append(entry.session.data());
            kept.append(entry);
        }
    }
    list = std::move(kept);
    return alive;
}

} // namespace

QHash<QUuid, QList<ChatSession::WeakSession>> &ChatSession::liveSessionRegistry()
{
    static QHash<QUuid, QList<WeakSession>> registry;
    return registry;
}

void ChatSession::registerSession(ChatSession *session, const QUuid &conversationId)
{
    auto &list = liveSessionRegistry()[conversationId];
    aliveIn(list);
    list.append(WeakSession{QPointer<ChatSession>(session)});
    // Waking the hub's waiters (network back, system wake, activation) picks
    // up the answers a dropped connection cut, in every live session.
    ContinuityHub::shared().setResumeDroppedAnswers([] { ChatSession::recheckAllDroppedStreams(); });
}

QList<ChatSession *> ChatSession::liveSessions(const QUuid &conversationId)
{
    auto &list = liveSessionRegistry()[conversationId];
    return aliveIn(list);
}

void ChatSession::recheckAllDroppedStreams()
{
    // The keys first: a recheck may stop conversations and change the registry.
    const QList<QUuid> conversations = liveSessionRegistry().keys();
    for (const QUuid &conversationId : conversations) {
        for (const QPointer<ChatSession> session : liveSessions(conversationId)) {
            if (session)
                session->recheckDroppedStreams();
        }
    }
}

namespace LiveSessions {

void installStoreContainerHooks()
{
    StoreContainer::Hooks &hooks = StoreContainer::hooks();
    hooks.chatIndexIsInert = [] { return ChatIndex::shared()->isInert(); };
    hooks.forgetConversationSideData = [](const QSet<QUuid> &ids, ModelContext &context) {
        forgetConversationSideData(ids, context);
    };
    hooks.finishPendingMessages = [](ModelContext &context) {
        return MemoryApply::finishPendingMessages(context, ChatMemoryStore::shared());
    };
    hooks.pruneExpiredTranscriptionJobs = [] { AttachmentTranscription::pruneExpiredJobs(); };
    hooks.retainDrafts = [](const QSet<QUuid> &ids) { ComposerDrafts::retainConversations(ids); };
}

} // namespace LiveSessions
