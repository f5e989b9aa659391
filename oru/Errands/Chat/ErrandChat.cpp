/*
 * Decides what happens to a question asked in a conversation that the errand side serves, and
 * carries it out. The conversation's latest errand is looked up afresh for each question: the
 * words go to it as an answer or a follow-up, start a new agent turn, or are turned away while it
 * works. A new turn stores its question and a streaming answer under one turn key and saves them
 * before a task takes over, so an interrupted turn can later be resumed, linked to the errand it
 * became, or ended from what is stored. Coroutines here take their own copy of the services and
 * look at the session again after waiting, since it can close meanwhile.
 */
#include "oru/Errands/Chat/ErrandChat.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Errands/Chat/AgentTurnOutcome.h"
#include "oru/Errands/Chat/AgentTurnTask.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/Async.h"

#include <QPointer>

using AgentTurnOutcome::isLive;

namespace {

// One key is given to both the question and its answer; resumeAgentTurn later finds the question
// by it.
QString freshTurnKey()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// A message whose status cannot be told counts as done, so recentLines keeps it.
bool isDoneOrUnknown(const Message &message)
{
    const auto status = message.status();
    return !status || *status == MessageStatus::Done;
}

// The message belongs to no conversation yet; storePair attaches it.
std::shared_ptr<Message> makeMessage(const char *role, const QString &content, MessageStatus status,
                                     const QString &turnKey, bool spoken)
{
    auto message = Message::create(QString::fromLatin1(role), content, status, &ChatSession::now);
    message->setClientTurnId(turnKey);
    message->setWasSpoken(spoken);
    return message;
}

// Stores a question and its answer in the session's conversation; the
// answer sorts after its question.
void storePair(ChatSession &session, const std::shared_ptr<Message> &question, const std::shared_ptr<Message> &answer)
{
    // Both times can fall in the same millisecond, or the clock can step back between them. With
    // both at 10:00:00.500, the answer moves to 10:00:00.501 and keeps its place below the
    // question.
    if (answer->createdAt() <= question->createdAt())
        answer->setCreatedAt(question->createdAt().addMSecs(1));
    session.context().insert(question);
    question->setConversation(session.conversation());
    session.context().insert(answer);
    answer->setConversation(session.conversation());
}

// Gives nothing when no request is stored, the JSON cannot be parsed, the top level is not an
// array, or an element cannot be read. One bad element discards the whole request, so a shortened
// one is never returned. An empty array still counts as a request, with no messages.
std::optional<QList<TaskMessage>> decodeRequest(const std::optional<QByteArray> &stored)
{
    if (!stored)
        return std::nullopt;
    try {
        const Json::Value array = Json::parse(*stored);
        if (!array.is_array())
            return std::nullopt;
        QList<TaskMessage> messages;
        for (const Json::Value &element : array)
            messages.append(TaskMessage::fromJson(element));
        return messages;
    } catch (const std::exception &error) {
        qCWarning(ErrandsLog::log()) << "a stored agent turn request could not be read:" << error.what()
                                     << "- the turn is ended as interrupted";
        return std::nullopt;
    }
}

} // namespace

ErrandChat::ErrandChat(ErrandChatServices services) : m_services(std::move(services)) {}

// ---------------------------------------------------------------- the latest errand and its controls

std::optional<OruTask> ErrandChat::latestOf(const ErrandChatServices &services, const QUuid &conversationId)
{
    // The services come in as an argument so that route can call this with its own copy, without
    // relying on the ErrandChat object still being there.
    if (!services.runners)
        return std::nullopt;
    auto task = services.runners->latestTask(conversationId);
    if (!task)
        return std::nullopt;
    // A runner's record is the one that counts while it works.
    if (const auto runner = services.runners->existingRunner(task->id))
        return runner->task();
    return task;
}

std::shared_ptr<TaskRunner> ErrandChat::runnerOf(const ErrandChatServices &services, const QUuid &errandId)
{
    if (!services.runners)
        return nullptr;
    // The cast gives null for a runner of another type. answerQuestion and followUp treat null
    // like a runner that did not take the text.
    return std::dynamic_pointer_cast<TaskRunner>(services.runners->runner(errandId));
}

std::optional<OruTask> ErrandChat::latestTask(const QUuid &conversationId) const
{
    return latestOf(m_services, conversationId);
}

ErrandRouteChoice ErrandChat::routeOf(const QUuid &conversationId) const
{
    // Worked out anew on every call and not cached, because the errand's state can change between
    // two questions.
    return ErrandRouteChoice::forTask(latestTask(conversationId));
}

bool ErrandChat::chatSessionHasErrand(const ChatSession &session) const
{
    return latestTask(session.conversationId()).has_value();
}

bool ErrandChat::errandRouteIsActive(const QUuid &conversationId) const
{
    return routeOf(conversationId).kind == ErrandRouteChoice::Kind::busy;
}

bool ErrandChat::errandAwaitsPerson(const QUuid &conversationId) const
{
    // Wider than errandRouteIsActive: true for a waiting errand and also for a busy one. With no
    // errand it is false, and the status is not looked at.
    const auto task = latestTask(conversationId);
    return task && (ErrandRouteChoice::forTask(task).kind == ErrandRouteChoice::Kind::busy ||
                    task->status == TaskStatus::waiting);
}

void ErrandChat::stopErrand(const QUuid &conversationId)
{
    const auto task = latestTask(conversationId);
    if (!task)
        return;
    if (const auto runner = m_services.runners ? m_services.runners->runner(task->id) : nullptr)
        runner->stop();
}

// ---------------------------------------------------------------- whether a question goes to the errand side

bool ErrandChat::errandTest(const ChatSession &session) const
{
    if (session.interpreter())
        return false;
    if (session.conversationId() == Conversation::lensID())
        return false;
    if (session.conversation()->memoryTitle())
        return false;
    // Conversations with a project or attached files keep the ordinary chat.
    if (session.prefersRoutedTurns && session.prefersRoutedTurns())
        return false;
    // An errand already in the conversation keeps it on this side even offline; without one the
    // network must be up. Offline, a conversation with an errand passes and an empty one does not.
    return chatSessionHasErrand(session) || ContinuityHub::onlineNow();
}

// An empty result means either that the question is not for the errand side or that it may go
// ahead; callers that need to tell these apart must ask errandTest. Busy is tested before length,
// so an overlong question during a working errand gets the still-working text.
std::optional<QString> ErrandChat::errandTurnRefusal(const ChatSession &session, const QString &text) const
{
    if (!errandTest(session))
        return std::nullopt;
    if (errandRouteIsActive(session.conversationId()))
        return QString::fromUtf16(kStillWorkingText);
    // The size counts UTF-16 units, so an emoji outside the basic plane counts as two. A text of
    // exactly the limit passes, here and in route.
    if (text.size() > kQuestionLimit)
        return QString::fromUtf16(kTooLongText);
    return std::nullopt;
}

// ---------------------------------------------------------------- routing a question

void ErrandChat::routeTurnToErrand(const QString &text, bool spoken, ChatSession &session)
{
    // A QCoro task starts at once and runs up to its first real wait before this returns. Letting
    // go of the handle does not cancel it; the rest runs on by itself.
    [[maybe_unused]] auto routing = route(m_services, text, spoken, &session);
}

// Services and text are taken by value because the coroutine can outlive the caller, where
// references would dangle. The session is held through a QPointer, and nothing here touches it
// after a co_await.
QCoro::Task<void> ErrandChat::route(ErrandChatServices services, QString text, bool spoken, ChatSession *sessionPointer)
{
    QPointer<ChatSession> session(sessionPointer);
    Conversation &conversation = *session->conversation();
    // Only a conversation still under the default voice title is renamed, so the first spoken
    // question names it and later ones leave the title alone. The index is given the same title.
    if (spoken && !text.isEmpty() && conversation.title() == QString::fromUtf16(ChatSession::kVoiceConversationTitle)) {
        const QString title = Conversation::cutTitle(text);
        conversation.setTitle(title);
        ChatIndex::shared()->retitle(conversation.id(), title);
    }
    if (text.size() > kQuestionLimit) {
        // The composer refused a typed one already; a spoken one is told.
        if (spoken) {
            session->announce(QString::fromUtf16(kTooLongText));
            if (session->onAnswerEnded)
                session->onAnswerEnded();
        }
        co_return;
    }

    // Looked up again here even if errandTurnRefusal has just passed the question, because the
    // errand may have moved on in between.
    const auto task = latestOf(services, session->conversationId());
    const ErrandRouteChoice choice = ErrandRouteChoice::forTask(task);
    switch (choice.kind) {
    // This case and the follow-up read errandId without a check, so forTask must set it for both
    // kinds.
    case ErrandRouteChoice::Kind::answer: {
        auto answering = answerQuestion(services, runnerOf(services, *choice.errandId), text, spoken, session.data());
        co_await std::move(answering);
        break;
    }
    case ErrandRouteChoice::Kind::followUp: {
        auto following = followUp(services, runnerOf(services, *choice.errandId), text, spoken, session.data());
        co_await std::move(following);
        break;
    }
    case ErrandRouteChoice::Kind::turn:
        // Not awaited: the call returns once the turn's task is started, and route ends while the
        // answer is still being fetched.
        startTurn(services, text, spoken, *session);
        break;
    case ErrandRouteChoice::Kind::busy:
        // A typed question ends here with nothing stored. A spoken one must still reach
        // onAnswerEnded, as on the other spoken paths that bring no answer.
        if (spoken) {
            session->announce(QString::fromUtf16(kStillWorkingText));
            if (session->onAnswerEnded)
                session->onAnswerEnded();
        }
        break;
    }
}

QCoro::Task<void> ErrandChat::answerQuestion(ErrandChatServices services, std::shared_ptr<TaskRunner> runner,
                                             QString text, bool spoken, ChatSession *sessionPointer)
{
    QPointer<ChatSession> session(sessionPointer);
    // Stays false without a runner, so a missing errand takes the same path as a refused answer.
    bool taken = false;
    if (runner) {
        auto answering = runner->answerQuestion(text);
        taken = co_await std::move(answering);
    }
    // The session can be closed or destroyed during the wait. The pointer test covers a destroyed
    // one, disposed() one that still exists but is closed.
    if (!session || session->disposed())
        co_return;
    if (!taken) {
        // The errand did not take the answer in (or could not save it): the
        // person's words must not vanish as if they had gone.
        qCWarning(ErrandsLog::log()) << "an answer to an errand's question was not taken in"
                                     << "- it stays in the conversation marked as not delivered";
        keepUndeliveredAnswer(text, spoken, *session);
        co_return;
    }
    // Resumed only once the runner has taken the answer; a refusal has already returned above.
    runner->resume();
    errandTookTurn(services, runner, spoken, *session);
}

// Works like answerQuestion except when the text is not taken: the question then starts an agent
// turn of its own instead of being kept as undelivered.
QCoro::Task<void> ErrandChat::followUp(ErrandChatServices services, std::shared_ptr<TaskRunner> runner, QString text,
                                       bool spoken, ChatSession *sessionPointer)
{
    QPointer<ChatSession> session(sessionPointer);
    bool taken = false;
    if (runner) {
        auto following = runner->answerFollowUp(text);
        taken = co_await std::move(following);
    }
    if (!session || session->disposed())
        co_return;
    if (!taken) {
        // A finished errand that cannot go on: the question starts afresh.
        startTurn(services, text, spoken, *session);
        co_return;
    }
    runner->resume();
    errandTookTurn(services, runner, spoken, *session);
}

// The shared ending for an answer or follow-up the errand took. The activity mark is saved first;
// then a spoken turn goes to the voice hook, or, if none is set, is reported as ended at once.
void ErrandChat::errandTookTurn(const ErrandChatServices &services, const std::shared_ptr<TaskRunner> &runner,
                                bool spoken, ChatSession &session)
{
    session.conversation()->markActive(&ChatSession::now);
    session.saveChanges();
    if (spoken && services.voiceErrand)
        services.voiceErrand(session, runner);
    else if (spoken && session.onAnswerEnded)
        session.onAnswerEnded();
}

void ErrandChat::keepUndeliveredAnswer(const QString &text, bool spoken, ChatSession &session)
{
    const QString key = freshTurnKey();
    const auto question = makeMessage(Message::kRoleUser, text, MessageStatus::Done, key, spoken);
    const auto notice = makeMessage(Message::kRoleAssistant, QString::fromUtf16(kAnswerNotDeliveredText),
                                    MessageStatus::Error, key, spoken);
    // makeMessage gave the notice the question's key; it is taken off again, as for an interrupted
    // answer in resumeAgentTurn. The question keeps its key.
    notice->setClientTurnId(std::nullopt);
    storePair(session, question, notice);
    session.saveChanges();
    if (spoken) {
        session.announce(QString::fromUtf16(kAnswerNotDeliveredText));
        if (session.onAnswerEnded)
            session.onAnswerEnded();
    }
}

// ---------------------------------------------------------------- agent turns

QList<ErrandTurn::Line> ErrandChat::recentLines(const QList<std::shared_ptr<Message>> &messages)
{
    // The lines a new turn gets as its recent past. Streaming answers and error notices such as
    // kAnswerNotDeliveredText are left out by their status, so the model does not see them as
    // something said.
    QList<ErrandTurn::Line> lines;
    for (const std::shared_ptr<Message> &message : messages) {
        if (!isLive(message) || !isDoneOrUnknown(*message) || message->content().isEmpty())
            continue;
        lines.append(ErrandTurn::Line{message->role(), ChatSession::displayText(*message)});
    }
    return lines;
}

void ErrandChat::startAgentTurn(const QString &text, bool spoken, ChatSession &session)
{
    startTurn(m_services, text, spoken, session);
}

void ErrandChat::startTurn(const ErrandChatServices &services, const QString &text, bool spoken, ChatSession &session)
{
    const QString key = freshTurnKey();
    // Must be read before storePair. Afterwards the new question, done and not empty, would be
    // among the lines and reach the model twice, since followUpMessages is also given the text.
    const QList<ErrandTurn::Line> lines = recentLines(session.messages());
    const auto question = makeMessage(Message::kRoleUser, text, MessageStatus::Done, key, spoken);
    const auto answer = makeMessage(Message::kRoleAssistant, QString(), MessageStatus::Streaming, key, spoken);
    answer->setAgentTurn(true);
    storePair(session, question, answer);
    session.conversation()->markActive(&ChatSession::now);
    // Saved before the task starts, so an interruption from here on leaves a streaming answer that
    // resumeAgentTurn can pick up.
    session.saveChanges();
    session.setAwaitingStart(true);

    auto turn = std::make_shared<AgentTurn>();
    turn->session = &session;
    turn->answer = answer;
    turn->answerId = answer->id();
    turn->taskKey = QUuid::createUuid();
    turn->conversationId = session.conversationId();
    // Filling startingMessages and leaving storedRequest unset marks this as a new turn;
    // resumeAgentTurn does the reverse.
    turn->startingMessages = ErrandRouteChoice::followUpMessages(lines, text);
    turn->question = text;
    turn->voice = spoken;
    turn->scheduled = TaskScheduleSeams::isScheduledConversation(turn->conversationId);
    AgentTurnTask::start(std::move(turn), services);
}

// Finds the errand that grew out of a turn, by the id of the turn's answer. The first match in the
// store's order wins.
std::optional<OruTask> ErrandChat::storedErrandOfTurn(const QUuid &answerId) const
{
    if (!m_services.store)
        return std::nullopt;
    for (const OruTask &task : m_services.store->tasks())
        if (task.turnId == answerId)
            return task;
    return std::nullopt;
}

// Brings an interrupted answer to one of four ends: linked to the errand it became, expired,
// marked as interrupted, or sent again. The errand test comes before the age test, so a turn that
// became an errand is linked however old it is.
void ErrandChat::resumeAgentTurn(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    if (!isLive(answer) || session.disposed())
        return;
    // An answer that still has an entry among the answer tasks is left to it; no second task is
    // started.
    if (ChatSession::answerTasks().contains(answer->id()))
        return;
    // The turn became an errand before it was interrupted: link it.
    if (const auto errand = storedErrandOfTurn(answer->id())) {
        answer->setTaskId(taskIdText(errand->id));
        // The errand now stands for this turn, so the stored request is dropped and the answer
        // counts as done.
        answer->setAgentRequest(std::nullopt);
        answer->setResearchStatus(QString());
        answer->setStatus(MessageStatus::Done);
        session.saveChanges();
        return;
    }
    if (AgentTurnOutcome::agentTurnExpired(*answer, ChatSession::now())) {
        AgentTurnOutcome::expireAgentTurn(answer, session);
        return;
    }
    const auto request = decodeRequest(answer->agentRequest());
    const auto key = answer->clientTurnId();
    // Stays null when the request is missing or unreadable, when the answer has no key, or when no
    // live question carries that key. The single test below covers all three.
    std::shared_ptr<Message> question;
    if (request && key) {
        const auto all = session.messages();
        for (const auto &message : all)
            if (isLive(message) && message->role() == QLatin1String(Message::kRoleUser) &&
                message->clientTurnId() == key)
                question = message;
    }
    if (!question) {
        answer->setContent(QString::fromUtf16(kInterruptedText));
        answer->setStatus(MessageStatus::Error);
        answer->setClientTurnId(std::nullopt);
        session.saveChanges();
        return;
    }
    session.setAwaitingStart(true);
    auto turn = std::make_shared<AgentTurn>();
    turn->session = &session;
    turn->answer = answer;
    turn->answerId = answer->id();
    turn->taskKey = answer->id();
    turn->conversationId = session.conversationId();
    // The stored request is sent as it was, so startingMessages stays empty. voice also keeps its
    // default of false, so a resumed turn is not read aloud even if its question was spoken.
    turn->storedRequest = request;
    turn->question = question->content();
    turn->scheduled = TaskScheduleSeams::isScheduledConversation(turn->conversationId);
    AgentTurnTask::start(std::move(turn), m_services);
}

// Mends answers whose linked errand is no longer in the store. If an answer points to errand A,
// which is gone, and errand B carries the answer's id as its turnId, the link moves to B. Without
// such an errand the old link stays.
void ErrandChat::repairErrandLinks(ChatSession &session)
{
    if (session.disposed() || !m_services.store)
        return;
    bool changed = false;
    const auto all = session.messages();
    for (const auto &message : all) {
        if (!isLive(message) || !message->isAssistant() || !message->taskId())
            continue;
        const auto id = taskIdFromText(*message->taskId());
        // A link whose text is not a readable id is left as it is.
        if (!id)
            continue;
        const auto &tasks = m_services.store->tasks();
        const bool known = std::any_of(tasks.begin(), tasks.end(), [&](const OruTask &task) { return task.id == *id; });
        if (known)
            continue;
        if (const auto errand = storedErrandOfTurn(message->id())) {
            message->setTaskId(taskIdText(errand->id));
            changed = true;
        }
    }
    // One save covers all mended links, and none is made when nothing changed.
    if (changed)
        session.saveChanges();
}

// Sends nothing itself: it queues a check of the conversation's errand links on the main thread.
void ErrandChat::sendErrandTurn(ChatSession &session)
{
    // In a task of its own: the session is in the middle of its own check.
    QPointer<ChatSession> weak(&session);
    // Works only while a shared_ptr owns this object; otherwise lock() gives null and the queued
    // check does nothing. The session is watched the same way, as either may be gone when the
    // check runs.
    const std::weak_ptr<ErrandChat> self = weak_from_this();
    postToMain([weak, self] {
        const auto route = self.lock();
        if (weak && route)
            route->repairErrandLinks(*weak);
    });
}

// Settling is the same as resuming, so an answer that is already running or no longer live is left
// untouched.
void ErrandChat::settleErrandTurn(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    resumeAgentTurn(answer, session);
}

void ErrandChat::receiveErrandStream(const QString &textSoFar, const std::shared_ptr<Message> &answer,
                                     AgentSpeech *speech, ChatSession &session)
{
    AgentTurnTask::receiveStream(textSoFar, answer, speech, session);
}
