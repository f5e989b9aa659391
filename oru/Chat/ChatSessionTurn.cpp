// Posting a turn: the memory plan and the linked context prepared side by
// side, the fields the answer receives before the request goes out, the POST
// of "/v1/chat" with its retries under a process activity, every way the start
// can fail, and the operations that put a question back in line.
#include "oru/Chat/ChatSession.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatRequestBody.h"
#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSeams.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Chat/PreparedContext.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"

using ChatSessionRead::statusOf;
using ChatSessionRead::isLive;

namespace {

bool sessionGoneOrDisposed(const QPointer<ChatSession> &session)
{
    return !session || session->disposed();
}

// The recall rule: when the send gave no titles that rode with an earlier
// answer and the plan's payload carried recalled conversations, the answer's
// record keeps its recalled list and recurring flag only while the payload
// checked against (or sent) still carries its recall.
// Returns true when the stored record changed.
bool applyRecallRule(Message &answer, const ChatSession::Turn &turn, const MemoryTurn::Plan &plan,
                     const std::optional<MemoryPayload> &against)
{
    if (turn.ridingTitles)
        return false;
    if (!(plan.payload && plan.payload->recall && !plan.payload->recall->isEmpty()))
        return false;
    auto record = memoryTurnRecord(answer);
    if (!record)
        return false;
    const bool kept = against && against->recall && !against->recall->isEmpty();
    if (kept)
        return false;
    MemoryTurnRecord updated = *record;
    updated.recalled.reset();
    updated.recurring.reset();
    if (updated == *record)
        return false;
    answer.setMemoryTurnRecord(std::optional<MemoryTurnRecord>(updated));
    return true;
}

// The memory plan of the turn, made beside the linked context.
QCoro::Task<void> makePlan(std::shared_ptr<ChatSession::Turn> turn, OnceBox<MemoryTurn::Plan> box)
{
    try {
        if (turn->eligible && turn->memoryOn) {
            co_await ChatMemoryStore::shared()->awaitLaunchRecovery();
            const bool keeps = SessionSeams::memoryKeeps();
            auto planning = MemoryTurn::plan(turn->text, turn->conversationId, turn->memoryTitle, turn->deepResearch,
                                             ChatIndex::shared(), ChatMemoryStore::shared(), keeps);
            box.fulfil(co_await std::move(planning));
        } else {
            box.fulfil(MemoryTurn::Plan::empty());
        }
    } catch (...) {
        qCWarning(ChatSessionLog::category()) << "planning the turn's memory failed:" << ChatSessionLog::describeCurrent() << "- the question goes without memory";
        box.fulfil(MemoryTurn::Plan::empty());
    }
}

// The short notice shown while the context takes longer than 0.25 s.
QCoro::Task<void> readingNotice(std::shared_ptr<ChatSession::Turn> turn, CancelToken token)
{
    try {
        co_await ContinuousClock::standard().sleep(ChatSession::kReadingNoticeDelay, token);
    } catch (const Cancelled &) {
        // The context arrived first: the notice is not shown.
        co_return;
    }
    if (token.isCancelled())
        co_return;
    const auto &answer = turn->answer;
    if (!isLive(answer) || statusOf(*answer) != MessageStatus::Streaming)
        co_return;
    answer->setResearchStatus(QString::fromUtf16(ChatSession::kReadingFilesText));
    if (turn->session)
        turn->session->saveChanges();
}

QCoro::Task<std::optional<OruRemoteContext>>
askProvider(std::function<QCoro::Task<std::optional<OruRemoteContext>>(QString)> provider, QString text)
{
    try {
        auto asking = provider(text);
        co_return co_await std::move(asking);
    } catch (...) {
        qCWarning(ChatSessionLog::category()) << "the linked context could not be read:" << ChatSessionLog::describeCurrent() << "- the question goes without it";
        co_return std::nullopt;
    }
}

void settleAsError(ChatSession &session, Message &answer, const QString &text, bool clearTurnId)
{
    answer.setContent(text);
    answer.setStatus(MessageStatus::Error);
    SessionSeams::settleUnfinishedMemoryPlan(answer);
    if (clearTurnId)
        answer.setClientTurnId(std::nullopt);
    session.saveChanges();
}

template<class E>
const E *errorAs(const std::exception_ptr &error, std::optional<E> &holder)
{
    try {
        std::rethrow_exception(error);
    } catch (const E &e) {
        holder = e;
        return &*holder;
    } catch (...) {
        // Only a type test: the failure itself is logged by whoever handles it.
    }
    return nullptr;
}

// What a failed start leaves.
void handleStartFailure(const std::shared_ptr<ChatSession::Turn> &turn, const ChatSession::TurnPost &post,
                        const std::exception_ptr &error)
{
    const QPointer<ChatSession> session = turn->session;
    if (sessionGoneOrDisposed(session))
        return;
    const auto &answer = turn->answer;
    std::optional<OruAPI::APIError> apiHolder;
    const OruAPI::APIError *api = errorAs<OruAPI::APIError>(error, apiHolder);

    if (api && api->kind() == OruAPI::APIError::Kind::quotaExhausted) {
        if (isLive(answer))
            answer->modelContext()->remove(answer.get());
        session->saveChanges();
        session->onQuotaExhausted();
        return;
    }
    if (api && api->kind() == OruAPI::APIError::Kind::insufficientForResearch) {
        if (isLive(answer))
            answer->modelContext()->remove(answer.get());
        session->saveChanges();
        session->onResearchNeedsTopup();
        return;
    }
    if (api && api->kind() == OruAPI::APIError::Kind::tooManyRequests) {
        if (isLive(answer))
            settleAsError(*session, *answer, QString::fromUtf16(ChatSession::kTooManyRequestsText), true);
        return;
    }
    if (turn->task->isCancelled()) {
        session->settleStopped(answer);
        return;
    }
    if (turn->question && isLive(turn->question))
        session->releaseCarriedDocumentTurn(*turn->question);
    if (!isLive(answer))
        return;
    if (api && api->kind() == OruAPI::APIError::Kind::aiDataConsentRequired) {
        // The consent was withdrawn after the question was sent: the screen
        // asks for it as it does at sending; nothing went out, and the
        // question stays for asking again once it is given.
        answer->modelContext()->remove(answer.get());
        session->saveChanges();
        session->onAIDataConsentRequired();
        return;
    }
    if (OruAPI::isRetryableStatus(error)) {
        const std::optional<MemoryPayload> sent = post.sentPayload ? *post.sentPayload : std::nullopt;
        applyRecallRule(*answer, *turn, post.plan, sent);
        if (turn->question && isLive(turn->question)) {
            turn->question->setMemoryTurnData(answer->memoryTurnData());
            answer->modelContext()->remove(answer.get());
            session->queueQuestionForResend(turn->question, turn->resendDeepResearch);
            return;
        }
    }
    settleAsError(*session, *answer, OruAPI::networkProblemText(error), api != nullptr);
}

// The end of a turn, on every way out of its task.
void endTurn(const std::shared_ptr<ChatSession::Turn> &turn)
{
    if (const QPointer<ChatSession> session = turn->session) {
        if (session->awaitingStart())
            session->setAwaitingStart(false);
        session->removeStreamTask(turn->taskKey);
    }
    auto &tasks = ChatSession::answerTasks();
    const auto found = tasks.constFind(turn->answerId);
    if (found != tasks.constEnd() && found.value() == turn->task)
        tasks.remove(turn->answerId);
    const auto &answer = turn->answer;
    if (!isLive(answer) || statusOf(*answer) != MessageStatus::Streaming) {
        if (const auto &hook = ChatSession::turnEndedHook())
            hook(turn->conversationId);
    }
}

// What the answer records before its question goes out: the memory that
// rode and was planned, the recall kept only while the index still confirms
// it, the linked-context notice and the local sources.
void writeTurnRecord(const std::shared_ptr<ChatSession::Turn> &turn, const MemoryTurn::Plan &plan,
                     const PreparedContext &prepared, const std::optional<OruRemoteContext> &remote)
{
    const auto &answer = turn->answer;
    ChatSession &session = *turn->session;
    answer->setMemoryTurnRecord(
        CarriedMemory::init(plan.record, PreparedContext::excerptsForRecord(prepared, remote), turn->carried));
    const std::optional<MemoryPayload> checked = RecallPlan::confirmedAgainstIndex(plan, *ChatIndex::shared());
    applyRecallRule(*answer, *turn, plan, checked);
    {
        const auto record = memoryTurnRecord(*answer);
        answer->setMemoryPending(record && !record->writes);
    }

    // The reading notice goes once the context is ready.
    if (answer->researchStatus() == QString::fromUtf16(ChatSession::kReadingFilesText)) {
        answer->setResearchStatus(QString());
        session.saveChanges();
    }
    answer->setLocalSourcesData(PreparedContext::localSourcesData(turn->localSources, prepared, remote));
    answer->setLinkNotice(PreparedContext::linkNotice(prepared, plan.notice));
}

// Whether the turn may take its next step: not stopped, its session still
// there and its answer still stored.
bool turnMayGoOn(const ChatSession::Turn &turn)
{
    return !turn.task->isCancelled() && !sessionGoneOrDisposed(turn.session) && isLive(turn.answer);
}

// What the question goes out with besides itself.
struct TurnContext
{
    MemoryTurn::Plan plan;
    std::optional<OruRemoteContext> remote;
};

// The memory plan and the linked context, made side by side; the reading
// notice shows if that takes long.
QCoro::Task<TurnContext> gatherContext(std::shared_ptr<ChatSession::Turn> turn)
{
    CancelSource notice;
    readingNotice(turn, notice.token());

    OnceBox<MemoryTurn::Plan> planBox;
    makePlan(turn, planBox);

    TurnContext context;
    const auto provider = turn->session->remoteContextProvider;
    if (PreparedContext::shouldAskProvider(turn->allowLinkedContext, turn->interpreted, turn->conversationId,
                                           bool(provider)))
        context.remote = co_await askProvider(provider, turn->text);

    // The plan, adjusted to the memory the question carries.
    context.plan = MemoryTurn::Plan::attach(co_await planBox, turn->carried);
    notice.cancel();
    co_return context;
}

// Writes the answer's record and saves it: nothing goes out that could not be
// saved here. False when the save failed (the answer then says so).
bool recordBeforeSending(const std::shared_ptr<ChatSession::Turn> &turn, const TurnContext &context,
                         const PreparedContext &prepared)
{
    writeTurnRecord(turn, context.plan, prepared, context.remote);
    ChatSession &session = *turn->session;
    if (session.context().trySave())
        return true;
    settleAsError(session, *turn->answer, QString::fromUtf16(ChatSession::kNotSavedText), true);
    return false;
}

// The POST with its retries; nothing when the start failed (the failure is
// then settled by its kind).
QCoro::Task<std::optional<OruAPI::ChatStart>> postQuestion(std::shared_ptr<ChatSession::Turn> turn,
                                                           std::shared_ptr<ChatSession::TurnPost> post,
                                                           PreparedContext prepared)
{
    // The request carries the recent history and the question.
    if (turn->question && isLive(turn->question)) {
        const auto history = PreparedContext::historyWindow(turn->session->messages());
        post->outgoing = ChatSession::outgoingMessages(history, *turn->question, prepared, turn->pictures);
    }
    std::exception_ptr failure;
    try {
        co_return co_await ChatSession::startAnswer(turn, post);
    } catch (...) {
        failure = std::current_exception();
        qCInfo(ChatSessionLog::category()) << "the answer did not start:" << ChatSessionLog::describeCurrent()
                                           << "- settling the turn by the kind of failure";
    }
    handleStartFailure(turn, *post, failure);
    co_return std::nullopt;
}

// The answer takes the service's id and tier. False when the turn was
// stopped or its answer deleted meanwhile: then the service is told at once
// that the answer is not wanted.
bool takeStart(const std::shared_ptr<ChatSession::Turn> &turn, const ChatSession::TurnPost &post,
               const OruAPI::ChatStart &start)
{
    if (!turnMayGoOn(*turn)) {
        auto acknowledge = [id = start.messageId] { OruAPI::ackMessage(id); };
        postToMain(acknowledge);
        return false;
    }
    const auto &answer = turn->answer;
    answer->setServerId(start.messageId);
    const std::optional<MemoryPayload> sent = post.sentPayload ? *post.sentPayload : std::nullopt;
    applyRecallRule(*answer, *turn, post.plan, sent);
    answer->setTier(start.tier);
    answer->setDeepResearch(turn->deepResearch || start.tier == QLatin1String("research"));
    turn->session->setAwaitingStart(false);
    turn->session->saveChanges();
    return true;
}

// The turn's body up to the end of the stream; returns on every way out.
QCoro::Task<void> turnBody(std::shared_ptr<ChatSession::Turn> turn)
{
    if (!turnMayGoOn(*turn))
        co_return;
    const TurnContext context = co_await gatherContext(turn);
    // A stop may have come while the context was read.
    if (!turnMayGoOn(*turn))
        co_return;
    const PreparedContext prepared = ChatSession::prepareContext(turn->document, context.remote);
    if (!recordBeforeSending(turn, context, prepared))
        co_return;
    auto post = std::make_shared<ChatSession::TurnPost>();
    post->plan = context.plan;
    const auto start = co_await postQuestion(turn, post, prepared);
    if (!start || !takeStart(turn, *post, *start))
        co_return;
    co_await ChatSession::streamAnswer(turn->session, turn->answer, turn->voice, false, turn->task);
}

} // namespace

QCoro::Task<void> ChatSession::runTurn(std::shared_ptr<Turn> turn)
{
    try {
        co_await turnBody(turn);
    } catch (...) {
        // A turn never throws to anyone; what it could not finish stays for
        // the dropped-stream check.
        qCWarning(ChatSessionLog::category()) << "a turn failed:" << ChatSessionLog::describeCurrent() << "- its answer stays for the dropped-stream check";
    }
    endTurn(turn);
    turn->task->markFinished();
}

QCoro::Task<OruAPI::ChatStart> ChatSession::startAnswer(std::shared_ptr<Turn> turn, std::shared_ptr<TurnPost> post)
{
    const CancelToken token = turn->task->token();
    ContinuousClock &clock = ContinuousClock::standard();
    for (int attempt = 0;; ++attempt) {
        if (token.isCancelled() || sessionGoneOrDisposed(turn->session) || !isLive(turn->answer))
            throw Cancelled();
        TurnContinuity::shared().hold(turn->answerId, QString::fromLatin1(kActivityReason));
        std::exception_ptr failure;
        try {
            auto posting = postChat(turn, post);
            OruAPI::ChatStart reply = co_await std::move(posting);
            TurnContinuity::shared().release(turn->answerId);
            co_return reply;
        } catch (...) {
            failure = std::current_exception();
        }
        TurnContinuity::shared().release(turn->answerId);
        const bool again = attempt != kStartAttempts - 1 && OruAPI::isRetryableStatus(failure) &&
                           ContinuityHub::shared().isOnline();
        if (!again)
            std::rethrow_exception(failure);
        qCInfo(ChatSessionLog::category()) << "starting the answer failed:" << ChatSessionLog::describe(failure) << "- trying again, attempt"
                                               << attempt + 2;
        if (turn->session)
            turn->session->showReconnecting(turn->answer);
        const int generation = ContinuityHub::shared().wakeGeneration();
        const auto deadline = clock.now() + std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryDelays[attempt]);
        while (true) {
            try {
                co_await clock.sleep(kWaitStep, token);
            } catch (const Cancelled &) {
                // A stop ends the wait; the next round sees the cancellation.
                break;
            }
            if (clock.now() >= deadline || ContinuityHub::shared().wakeGeneration() != generation ||
                token.isCancelled())
                break;
        }
    }
}

QCoro::Task<OruAPI::ChatStart> ChatSession::postChat(std::shared_ptr<Turn> turn, std::shared_ptr<TurnPost> post)
{
    // The memory payload is checked against the chat index once more: an
    // earlier conversation may have been deleted while the turn waited.
    const std::optional<MemoryPayload> checked = RecallPlan::confirmedAgainstIndex(post->plan, *ChatIndex::shared());
    if (!post->sentPayload && isLive(turn->answer)) {
        if (applyRecallRule(*turn->answer, *turn, post->plan, checked))
            turn->answer->modelContext()->trySave();
    }

    // Off the interface thread: the consent gate, the request and its body
    // (reading the keychain and encoding pictures must not stall the interface).
    ChatRequest body;
    body.messages = post->outgoing;
    body.voice = turn->voice;
    if (turn->interpreter)
        body.interpreter = InterpreterPair{turn->interpreter->first.name, turn->interpreter->second.name};
    body.memory = checked;
    body.richText = !turn->voice;
    body.deepResearch = turn->deepResearch;
    body.thinkHarder = turn->thinkHarder;
    body.retrievalQuery = turn->text;
    body.previousTier = turn->previousTier;
    body.clientTurnId = turn->clientTurnId;
    body.canShowImages = true;
    auto build = [body] {
        OruAPI::requireAIDataConsent();
        UrlRequest request = OruAPI::request(QStringLiteral("/v1/chat"), "POST");
        request.body = body.encodedBody(currentOruModelMode());
        return request;
    };
    const UrlRequest request = co_await onWorker(build);

    // The exchange and its reply.
    std::exception_ptr failure;
    std::optional<OruAPI::ChatStart> start;
    try {
        // Not cut short by a stop: a start that arrives after it is acknowledged.
        const UrlResponse reply = co_await UrlSession::shared().data(request);
        if (reply.status == 200)
            start = OruAPI::ChatStart::decode(reply.body);
        else
            throw OruAPI::errorForStatus(OruAPI::StatusMapping::chat, reply.status, reply.body);
    } catch (...) {
        failure = std::current_exception();
    }

    // The payload that went out is recorded once: a failure that may have
    // reached the service counts as sent.
    if (!post->sentPayload && (!failure || OruAPI::isRetryableStatus(failure)))
        post->sentPayload = checked;
    if (failure)
        std::rethrow_exception(failure);
    co_return *start;
}

void ChatSession::showReconnecting(const std::shared_ptr<Message> &answer)
{
    if (!isLive(answer) || statusOf(*answer) != MessageStatus::Streaming)
        return;
    const QString text = QString::fromUtf16(kReconnectingText);
    if (answer->researchStatus() == text)
        return;
    answer->setResearchStatus(text);
    answer->modelContext()->trySave();
    emit streamingStateChanged();
}

void ChatSession::queueQuestionForResend(const std::shared_ptr<Message> &question, bool deepResearch)
{
    if (!isLive(question))
        return;
    question->setStatus(MessageStatus::Queued);
    question->setDeepResearch(deepResearch);
    saveChanges();
    SessionSeams::requestDrain();
}

bool ChatSession::resendQueued(const QUuid &messageId)
{
    if (m_disposed || isStreaming())
        return false;
    std::shared_ptr<Message> question;
    for (const auto &m : messages())
        if (m && m->id() == messageId && m->status() == MessageStatus::Queued)
            question = m;
    if (!question)
        return false;

    if (carriedPictureIsLost(*question)) {
        question->setStatus(MessageStatus::Error);
        saveChanges();
        onCarriedPictureLost();
        return true;
    }
    const auto reask = makeReask(*question);
    if (!reask)
        return false;

    SendRequest request;
    request.text = question->content();
    request.deepResearch = question->deepResearch();
    const auto docName = question->docName();
    if (docName && m_carriedDocument && m_carriedDocument->name == *docName) {
        request.documentName = m_carriedDocument->name;
        request.documentText = m_carriedDocument->text;
    }
    request.reask = reask;
    request.clientTurnId = question->clientTurnId();
    request.replacedQuestion = question;
    request.allowLinkedContext = true;
    request.allowCarry = true;
    request.skipInterpreter = true;

    QSet<QUuid> before;
    for (const auto &m : messages())
        if (m)
            before.insert(m->id());
    send(request);
    m_cachedMessages.reset();
    for (const auto &m : messages())
        if (m && !before.contains(m->id()))
            return true;
    return false;
}

bool ChatSession::requeueUnsentTurn(const std::shared_ptr<Message> &answer)
{
    if (!isLive(answer))
        return true;
    if (const auto turnId = answer->clientTurnId()) {
        const auto all = messages();
        if (const auto index = indexOfQuestion(all, *turnId)) {
            const auto &question = all.at(*index);
            question->setDeepResearch(answer->deepResearch());
            question->setWasSpoken(question->wasSpoken() || answer->wasSpoken());
            question->setStatus(MessageStatus::Queued);
            question->setMemoryTurnData(answer->memoryTurnData());
            answer->modelContext()->remove(answer.get());
            m_cachedMessages.reset();
            SessionSeams::requestDrain();
            return true;
        }
    }
    answer->setContent(QString::fromUtf16(kInterruptedBeforeBeganText));
    answer->setStatus(MessageStatus::Error);
    SessionSeams::settleUnfinishedMemoryPlan(*answer);
    answer->setClientTurnId(std::nullopt);
    return true;
}

bool ChatSession::hasNoteTitled(const QList<std::pair<QString, QString>> &notes, const QString &title)
{
    const QString folded = AnswerTexts::foldedTitle(title);
    return std::any_of(notes.begin(), notes.end(),
                       [&](const auto &note) { return AnswerTexts::foldedTitle(note.first) == folded; });
}
