/*
 * Backs scheduled runs with the chat store, looking conversations up afresh by id and keeping one
 * chat session per conversation in m_held while a run needs it. Both send and resume go through
 * hold, which works only on a conversation the store can find, so insert comes before send. A
 * store read that throws is logged and becomes a null or empty result. Sessions are let go with
 * deleteLater, since one of them may be further up the call stack.
 */
#include "oru/Schedules/ScheduleConversationsLive.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ModelStore.h"

namespace {

constexpr int kRecentMessages = 8;

// Null stands for two cases, no such conversation and a fetch that threw; callers treat them
// alike, and only the log tells them apart.
std::shared_ptr<Conversation> findConversation(ModelContext &context, const QUuid &id)
{
    try {
        FetchDescriptor<Conversation> descriptor(Conversation::predicateForID(id));
        descriptor.limit = 1;
        const auto found = context.fetch(descriptor);
        return found.isEmpty() ? nullptr : found.first();
    } catch (const std::exception &error) {
        qCWarning(ORU_LOG_APP("schedules")) << "a scheduled run's conversation could not be read:" << error.what();
        return nullptr;
    }
}

} // namespace

ScheduleConversationsLive::ScheduleConversationsLive(std::shared_ptr<ModelContainer> container, TaskRunners *runners)
    : m_container(std::move(container)), m_context(m_container->mainContext()), m_runners(runners)
{
}

ScheduleConversationsLive::~ScheduleConversationsLive()
{
    // A session destroyed elsewhere leaves a null QPointer behind, which is skipped here.
    for (const QPointer<ChatSession> &session : std::as_const(m_held))
        if (session)
            session->deleteLater();
}

void ScheduleConversationsLive::insert(const QUuid &conversationId, const QString &title)
{
    m_context.insert(Conversation::create(title, conversationId, &ChatSession::now));
    if (!m_context.trySave())
        qCInfo(ORU_LOG_APP("schedules")) << "the scheduled run's conversation was not saved yet; the run goes on";
}

bool ScheduleConversationsLive::hold(const QUuid &conversationId)
{
    const std::shared_ptr<Conversation> conversation = findConversation(m_context, conversationId);
    if (!conversation)
        return false;
    // The older session goes first: insert would overwrite its pointer in m_held, and nothing here
    // could release it afterwards. The lookup above comes earlier still, so a conversation that is
    // not found leaves a held session in place.
    release(conversationId);
    m_held.insert(conversationId, new ChatSession(conversation, m_context));
    return true;
}

ScheduleConversations::Sent ScheduleConversationsLive::send(const QUuid &conversationId, const QString &ask)
{
    if (!hold(conversationId))
        return Sent::nothing;
    ChatSession *session = m_held.value(conversationId);
    session->send(ask);
    // From here on the session stays held whatever is returned, Sent::nothing included, until
    // release or the destructor lets it go.
    if (session->isStreaming())
        return Sent::streaming;
    const auto messages = session->messages();
    // Any assistant message in the session counts, not just one made by this ask.
    const bool answered = std::any_of(messages.cbegin(), messages.cend(), [](const std::shared_ptr<Message> &m) {
        return m && m->role() == QLatin1String("assistant");
    });
    return answered ? Sent::answered : Sent::nothing;
}

QList<ScheduleMessageFacts> ScheduleConversationsLive::recentMessages(const QUuid &conversationId)
{
    QList<ScheduleMessageFacts> facts;
    const std::shared_ptr<Conversation> conversation = findConversation(m_context, conversationId);
    if (!conversation)
        return facts;
    try {
        // The reverse order is what makes the limit keep the newest messages: of 20, it returns
        // the 20th down to the 13th.
        FetchDescriptor<Message> newest(Message::Key::conversation == conversation,
                                        {{Message::Key::createdAt, SortOrder::Reverse}});
        newest.limit = kRecentMessages;
        for (const std::shared_ptr<Message> &message : m_context.fetch(newest)) {
            ScheduleMessageFacts fact;
            fact.id = message->id();
            fact.role = message->role();
            fact.statusRaw = message->statusRaw();
            fact.gone = message->isDeleted() || message->hasNoContext();
            fact.hasClientTurnId = message->clientTurnId().has_value();
            fact.agentTurn = message->agentTurn();
            fact.hasAgentRequest = message->agentRequest().has_value();
            facts.append(fact);
        }
    } catch (const std::exception &error) {
        qCWarning(ORU_LOG_APP("schedules")) << "a scheduled run's messages could not be read:" << error.what();
        // Facts gathered before the throw are dropped, so callers get the full list or an empty
        // one.
        return {};
    }
    return facts;
}

bool ScheduleConversationsLive::isLiveAnswer(const QUuid &messageId)
{
    return ChatSession::answerTasks().contains(messageId);
}

bool ScheduleConversationsLive::resume(const QUuid &conversationId)
{
    return hold(conversationId);
}

bool ScheduleConversationsLive::holds(const QUuid &conversationId) const
{
    // The key can outlast its session, so the pointer is tested as well as the entry.
    const auto found = m_held.constFind(conversationId);
    return found != m_held.cend() && *found;
}

QList<QUuid> ScheduleConversationsLive::held() const
{
    return m_held.keys();
}

void ScheduleConversationsLive::release(const QUuid &conversationId)
{
    // The session may be the one calling in (its answer just ended): it
    // goes once that call has returned.
    if (const QPointer<ChatSession> session = m_held.take(conversationId))
        session->deleteLater();
}

std::optional<TaskStatus> ScheduleConversationsLive::latestErrandStatus(const QUuid &conversationId)
{
    // The runners are watched through a QPointer, so this covers both a build without them and
    // runners destroyed earlier.
    if (!m_runners)
        return std::nullopt;
    const std::optional<OruTask> task = m_runners->latestTask(conversationId);
    if (!task)
        return std::nullopt;
    return task->status;
}

void ScheduleConversationsLive::refreshScheduledRunFlags()
{
    if (m_runners)
        m_runners->refreshScheduledRunFlags();
}
