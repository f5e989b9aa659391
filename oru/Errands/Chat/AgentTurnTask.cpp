/*
 * Carries an agent turn from the question to a settled answer. start registers a cancellable task
 * and posts run, which awaits body and then cleans up however the turn ended. body takes a stored
 * request or builds one with memory, linked context, prompt and tools, asks for the receipts of
 * earlier turns, and hands over to sendAgentTurn, which tries until a reply, a final failure, an
 * expiry or a stop. The steps share one AgentTurn, and since the session can close or the answer
 * vanish at any suspension, `alive` is asked again after the awaits.
 */
#include "oru/Errands/Chat/AgentTurnTask.h"

#include "oru/Chat/ChatIndexing.h"
#include "oru/Chat/ChatMemoryTurns.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/TaskAPI.h"
#include "oru/Client/TaskCallSupport.h"
#include "oru/Client/TaskStepStream.h"
#include "oru/Errands/Chat/AgentTurnOutcome.h"
#include "oru/Errands/Chat/ErrandFollowUpContext.h"
#include "oru/Errands/Contract/TaskCatalogue.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"

using AgentTurnOutcome::isLive;

// The turn may go on only while its task is not cancelled, its session is open and its answer
// exists. After a true result the code may use `session` and `answer` without testing them, but
// only until the next co_await.
bool AgentTurn::alive() const
{
    return task && !task->isCancelled() && session && !session->disposed() && isLive(answer);
}

namespace AgentTurnTask {

namespace {

bool isStreaming(const Message &answer)
{
    return answer.status() == MessageStatus::Streaming;
}

bool settingOn(const char *key)
{
    // A setting that was never stored counts as on.
    return UserDefaults::standard().boolOr(QString::fromLatin1(key), true);
}

// A failure the same request may meet differently a moment later.
bool isRetryable(const std::exception_ptr &error)
{
    // Rethrowing is how the type of a stored exception is found. Types other than TaskAPIError are
    // treated as final.
    try {
        std::rethrow_exception(error);
    } catch (const TaskAPIError &failure) {
        return failure.isTransient();
    } catch (...) {
        return false;
    }
}

std::optional<QByteArray> encodeRequest(const QList<TaskMessage> &messages)
{
    try {
        return Json::write(taskMessagesJson(messages));
    } catch (const std::exception &error) {
        qCWarning(ErrandsLog::log()) << "an agent turn's request could not be written:" << error.what()
                                     << "- it is sent but cannot be sent again after a restart";
        return std::nullopt;
    }
}

std::optional<QByteArray> encodeSources(const QList<OruLocalSource> &sources)
{
    // An empty list is stored as no value at all.
    if (sources.isEmpty())
        return std::nullopt;
    try {
        return OruLocalSource::encodeList(sources);
    } catch (const std::exception &error) {
        qCWarning(ErrandsLog::log()) << "the question's linked places could not be written:" << error.what()
                                     << "- the answer keeps none";
        return std::nullopt;
    }
}

// The first `limit` units of `text`, never splitting a surrogate pair.
QString cutText(const QString &text, qsizetype limit)
{
    if (text.size() <= limit)
        return text;
    qsizetype end = limit;
    // If the last unit kept would be the first half of a pair, the cut moves back by one: with
    // limit 5 and a high surrogate at index 4, four units remain.
    if (end > 0 && text.at(end - 1).isHighSurrogate())
        --end;
    return text.left(end);
}

// Takes the turn out of the registers that start put it in. run calls it on each way out, so it
// must cope with a session that is already gone.
void cleanUp(const AgentTurn &turn)
{
    if (turn.session) {
        turn.session->setAwaitingStart(false);
        turn.session->removeStreamTask(turn.taskKey);
    }
    auto &running = ChatSession::answerTasks();
    // Another turn for the same answer may have replaced the entry, so only this turn's own task
    // is removed.
    if (running.value(turn.answerId) == turn.task)
        running.remove(turn.answerId);
    if (turn.task)
        turn.task->markFinished();
    // The hook comes last, when the registers no longer show this turn as running.
    if (const auto &ended = ChatSession::turnEndedHook())
        ended(turn.conversationId);
}

// The notes and recalled conversations that ride with the question.
QCoro::Task<std::optional<MemoryPayload>> memoryPayload(std::shared_ptr<AgentTurn> turn)
{
    // Memory is left out when the setting is off and in the lens conversation.
    if (!settingOn(ChatSession::kMemoryOnKey) || turn->conversationId == Conversation::lensID())
        co_return std::nullopt;
    try {
        const std::shared_ptr<ChatMemoryStore> store = ChatMemoryStore::shared();
        // The store is not used for planning until its recovery at launch is over.
        co_await store->awaitLaunchRecovery();
        const bool keeps = settingOn(ChatSession::kMemoryKeepsKey);
        auto planning = MemoryTurn::plan(turn->question, turn->conversationId, std::nullopt, false,
                                         ChatIndex::shared(), store, keeps);
        const MemoryTurn::Plan plan = co_await std::move(planning);
        // Planning suspends, so the plan is held against the index once more before it is used.
        co_return RecallPlan::confirmedAgainstIndex(plan, *ChatIndex::shared());
    } catch (...) {
        qCWarning(ErrandsLog::log()) << "planning an agent turn's memory failed:"
                                     << TaskCallSupport::describe(std::current_exception())
                                     << "- the question goes without memory";
    }
    co_return std::nullopt;
}

// The question's extra context (linked folders, documents) as an attached document.
QCoro::Task<QList<TaskMessage>> addRemoteContext(std::shared_ptr<AgentTurn> turn, QList<TaskMessage> messages)
{
    if (!turn->session || !turn->session->remoteContextProvider)
        co_return messages;
    std::optional<OruRemoteContext> remote;
    try {
        // The copy keeps the callable alive during the wait, even if the session goes or its
        // provider is replaced.
        const auto provider = turn->session->remoteContextProvider;
        auto asking = provider(turn->question);
        remote = co_await std::move(asking);
    } catch (...) {
        qCWarning(ErrandsLog::log()) << "an agent turn's question context failed:"
                                     << TaskCallSupport::describe(std::current_exception())
                                     << "- the question goes without it";
    }
    if (!remote || !turn->session || turn->session->disposed() || !isLive(turn->answer))
        co_return messages;
    // The notice is set even when no text came back, so the answer can still show it.
    turn->answer->setLinkNotice(remote->notice);
    if (!remote->text.isEmpty()) {
        turn->answer->setLocalSourcesData(encodeSources(remote->localSources));
        messages = appendAttachedDocumentNote(std::move(messages), remote->name, cutText(remote->text, kRemoteTextLimit));
    }
    co_return messages;
}

// The request with its system prompt and tool list, stored on the answer
// before it is sent; none when the turn cannot go on.
QCoro::Task<std::optional<QList<TaskMessage>>> prepareAgentRequest(std::shared_ptr<AgentTurn> turn,
                                                                   QList<TaskMessage> messages,
                                                                   ErrandChatServices services)
{
    TaskPromptContext context;
    if (services.prompt) {
        auto gathering = services.prompt();
        context = co_await std::move(gathering);
    } else {
        context = TaskPromptContext::build(QDateTime::currentDateTime(), QString());
    }
    if (!turn->alive())
        co_return std::nullopt;
    // One value decides both the prompt and the tool list, so the prompt doesn't speak of screen
    // tools that the list lacks.
    const bool screen = services.screenToolsOffered && services.screenToolsOffered();
    const QList<TaskMessage> request =
        followUpConversationMessages(TaskPromptContext::systemPrompt(context, screen), messages);

    Message &answer = *turn->answer;
    TaskToolCapabilities capabilities;
    capabilities.isMac = true;
    capabilities.screenControl = screen;
    answer.setAgentRequest(encodeRequest(request));
    // The streaming flag and the tool list are stored because sendAgentTurn reads them back from
    // the answer before each round.
    answer.setAgentStreaming(true);
    answer.setAgentTools(TaskContract::toolsJSON(TaskContract::toolSpecs(capabilities, turn->scheduled)));
    // The one-day limit of agentTurnExpired counts from here.
    answer.setAgentSentAt(ChatSession::now());
    // Nothing is sent before this save succeeds, so a restart finds the request that may have been
    // charged. Without a rollback the answer keeps its changes and is then marked as failed.
    if (!AgentTurnOutcome::saveAnswer(answer, "an agent turn's request could not be stored", "the question is not sent",
                                      false)) {
        answer.setContent(QString::fromUtf16(ChatSession::kNotSavedText));
        answer.setStatus(MessageStatus::Error);
        answer.setClientTurnId(std::nullopt);
        turn->session->saveChanges();
        co_return std::nullopt;
    }
    co_return request;
}

// Earlier turns of the conversation whose charge the service had not
// confirmed ask for their receipts, one after another.
QCoro::Task<void> settleUnsettledAgentTurns(std::shared_ptr<AgentTurn> turn)
{
    const auto conversation = turn->session->conversation();
    // The loop runs over its own list, since the conversation may gain or lose messages during the
    // waits.
    const QList<std::shared_ptr<Message>> messages = conversation->messages();
    const CancelToken token = turn->task->token();
    for (const std::shared_ptr<Message> &message : messages) {
        if (!isLive(message) || !message->agentUnsettledKey())
            continue;
        const QString key = *message->agentUnsettledKey();
        std::optional<TaskReceipt> receipt;
        try {
            auto asking = TaskAPI::receipt(key, token);
            receipt = co_await std::move(asking);
        } catch (...) {
            qCInfo(ErrandsLog::log()) << "the receipt of an earlier agent turn could not be had:"
                                      << TaskCallSupport::describe(std::current_exception())
                                      << "- a later turn asks again";
        }
        // Without a receipt the key stays on the message, which is what makes a later turn ask
        // again.
        if (!receipt || !isLive(message))
            continue;
        // Charged writes the cost and drops the key, unknown drops the key without a cost, and
        // held changes nothing, so the question is put again later.
        switch (receipt->kind) {
        case TaskReceipt::Kind::charged:
            message->setCostMicro(receipt->costMicro);
            message->setAgentUnsettledKey(std::nullopt);
            break;
        case TaskReceipt::Kind::unknown:
            message->setAgentUnsettledKey(std::nullopt);
            break;
        case TaskReceipt::Kind::held:
            break;
        }
    }
    if (turn->session && !turn->session->disposed())
        turn->session->saveChanges();
}

QCoro::Task<UrlRequest> buildStreamRequest(QList<TaskMessage> messages, QString key, QByteArray tools)
{
    // The request builder reads the keychain: off the interface thread.
    return onWorker([messages = std::move(messages), key = std::move(key), tools = std::move(tools)] {
        return TaskAPI::stepRequest(messages, key, tools);
    });
}

// What one round sends. Turn, messages and key stay the same for all rounds, streams and tools are
// read anew from the answer, and the shared speech state remembers across rounds what was already
// heard.
struct Attempt
{
    std::shared_ptr<AgentTurn> turn;
    QList<TaskMessage> messages;
    QString key;
    bool streams = false;
    QByteArray tools;
    std::shared_ptr<AgentSpeech> speech;
};

// Sends the request once, streamed or as a single post. Both ways bring their text to the answer
// through receiveStream, so display and speech work alike.
QCoro::Task<TaskStepReply> sendOnce(Attempt attempt)
{
    const CancelToken token = attempt.turn->task->token();
    // A null speech state makes receiveStream write the text without speaking it.
    AgentSpeech *speech = attempt.turn->voice ? attempt.speech.get() : nullptr;
    const QPointer<ChatSession> session = attempt.turn->session;
    const std::shared_ptr<Message> answer = attempt.turn->answer;
    if (attempt.streams) {
        auto building = buildStreamRequest(attempt.messages, attempt.key, attempt.tools);
        const UrlRequest request = co_await std::move(building);
        TaskChatSink sink;
        sink.session = session.data();
        // The speech state outlives every delivery: the attempt holds it.
        sink.receive = [session, answer, speech, keep = attempt.speech](const QString &textSoFar) {
            if (session)
                receiveStream(textSoFar, answer, speech, *session);
        };
        auto streaming = TaskAPI::streamStep(request, std::move(sink), token);
        co_return co_await std::move(streaming);
    }
    const Json::Value body = TaskContract::requestBody(attempt.messages, false, attempt.tools);
    auto posting = TaskAPI::post(QString::fromLatin1(TaskAPI::kCompletionsPath), body, attempt.key, token);
    const Json::Value completion = co_await std::move(posting);
    TaskStepReply reply = TaskAPI::parseCompletion(completion);
    // The whole reply arrives as one delivery here, so a voice turn still gets its sentences.
    if (session)
        receiveStream(reply.content.value_or(QString()), answer, speech, *session);
    co_return reply;
}

// One attempt, and once more after three seconds when it met a transient failure.
QCoro::Task<TaskStepReply> sendWithQuickRetry(Attempt attempt)
{
    std::exception_ptr first;
    try {
        auto sending = sendOnce(attempt);
        co_return co_await std::move(sending);
    } catch (...) {
        // The exception is carried out of the handler because co_await is not allowed inside a
        // catch block.
        first = std::current_exception();
    }
    if (!isRetryable(first))
        std::rethrow_exception(first);
    qCInfo(ErrandsLog::log()) << "an agent turn met a passing failure:" << TaskCallSupport::describe(first)
                              << "- the same request goes once more in three seconds";
    const CancelToken token = attempt.turn->task->token();
    co_await ContinuousClock::standard().sleep(kQuickRetryDelay, token);
    // A second failure is not caught here: it reaches sendAgentTurn, which decides between a
    // longer wait and the end.
    auto again = sendOnce(attempt);
    co_return co_await std::move(again);
}

// Waits for the next attempt: the delay, cut short when the network comes
// back or the app wakes, then until the service can be reached. False when
// the turn was cancelled meanwhile.
QCoro::Task<bool> waitBeforeNextAttempt(std::shared_ptr<AgentTurn> turn, int attempt)
{
    ContinuousClock &clock = ContinuousClock::standard();
    ContinuityHub &hub = ContinuityHub::shared();
    const CancelToken token = turn->task->token();
    const auto deadline = clock.now() + retryDelay(attempt);
    // Remembered before the wait starts; a different number later means that a wake-up came in
    // between.
    const int generation = hub.wakeGeneration();
    try {
        // Sleeping in short slices lets the loop notice a wake-up or a stop soon, not only at the
        // deadline.
        while (clock.now() < deadline && hub.wakeGeneration() == generation && !token.isCancelled())
            co_await clock.sleep(kWaitSlice, token);
        // A wake-up ends the delay but doesn't prove that the service answers, so this wait
        // follows in either case.
        co_await hub.waitUntilReachable(token);
    } catch (const Cancelled &) {
        qCInfo(ErrandsLog::log()) << "an agent turn was stopped while it waited to try again - it ends here";
        co_return false;
    }
    co_return !token.isCancelled();
}

// Speaks what receiveStream left in the buffer because no complete piece could be taken from it.
// The session must exist, and the call must come before finishAgentTurn, which may report the
// voice answer as ended.
void speakRemainder(const AgentTurn &turn, AgentSpeech &speech)
{
    if (!turn.voice)
        return;
    const auto rest = SpokenProgress::flushRemainder(speech.progress);
    if (rest && !rest->isEmpty() && turn.session->onSentence)
        turn.session->onSentence(*rest, turn.session->speechLanguage());
}

QCoro::Task<void> sendAgentTurn(std::shared_ptr<AgentTurn> turn, QList<TaskMessage> messages,
                                ErrandChatServices services)
{
    // Failed answers have their key cleared, so they stop here rather than go out without one.
    if (!turn->answer->clientTurnId())
        co_return;
    Attempt attempt{turn, messages, *turn->answer->clientTurnId(), false, {}, std::make_shared<AgentSpeech>()};
    // Each round makes one or two requests through sendWithQuickRetry. After failed rounds 0, 1,
    // 2, 3 and 4 the wait is 1, 2, 4, 8 and 15 seconds, and 15 from then on.
    for (int number = 0;; ++number) {
        // The answer may have been settled elsewhere during the wait; only one that is still
        // streaming is sent again.
        if (!turn->alive() || !isStreaming(*turn->answer))
            co_return;
        // Checked before each round, so a turn that waited past its limit for the network ends
        // here without another request.
        if (AgentTurnOutcome::agentTurnExpired(*turn->answer, ChatSession::now())) {
            AgentTurnOutcome::expireAgentTurn(turn->answer, *turn->session);
            co_return;
        }
        // An answer without these values is sent unstreamed and with the fallback tool list.
        attempt.streams = turn->answer->agentStreaming().value_or(false);
        attempt.tools = turn->answer->agentTools().value_or(TaskContract::fallbackToolsJSON());

        std::optional<TaskStepReply> reply;
        std::exception_ptr failure;
        try {
            auto sending = sendWithQuickRetry(attempt);
            reply = co_await std::move(sending);
        } catch (...) {
            failure = std::current_exception();
        }
        if (reply) {
            // A reply that comes after a stop or a deletion is dropped, and nothing is written.
            if (turn->alive() && isStreaming(*turn->answer)) {
                speakRemainder(*turn, *attempt.speech);
                AgentTurnOutcome::Finished finished{*reply, turn->answer, turn->question, messages, turn->voice,
                                                    turn->scheduled};
                auto finishing = AgentTurnOutcome::finishAgentTurn(std::move(finished), turn->session.data(), services);
                co_await std::move(finishing);
            }
            co_return;
        }
        // Only passing failures go round again. The session is tested first because failAgentTurn
        // takes it by reference; that function checks the answer itself.
        if (!isRetryable(failure)) {
            if (turn->session)
                AgentTurnOutcome::failAgentTurn(turn->answer, failure, *turn->session);
            co_return;
        }
        qCInfo(ErrandsLog::log()) << "an agent turn could not reach the service:"
                                  << TaskCallSupport::describe(failure) << "- it tries again";
        if (!turn->alive())
            co_return;
        markReconnecting(turn->answer, *turn->session);
        auto waiting = waitBeforeNextAttempt(turn, number);
        if (!co_await std::move(waiting))
            co_return;
    }
}

QCoro::Task<void> body(std::shared_ptr<AgentTurn> turn, ErrandChatServices services)
{
    if (!turn->alive())
        co_return;
    QList<TaskMessage> messages;
    // A stored request goes out again as it was. Memory, context and prompt are not gathered anew,
    // since the same key must stand for the same request.
    if (turn->storedRequest) {
        messages = *turn->storedRequest;
    } else {
        auto planning = memoryPayload(turn);
        const std::optional<MemoryPayload> payload = co_await std::move(planning);
        if (!turn->alive())
            co_return;
        // Memory joins the question first and the linked document second; the system prompt and
        // the save come after both, so the stored request holds everything.
        QList<TaskMessage> starting = appendContextToLastUserMessage(turn->startingMessages, payload);
        auto adding = addRemoteContext(turn, std::move(starting));
        starting = co_await std::move(adding);
        if (!turn->alive())
            co_return;
        auto preparing = prepareAgentRequest(turn, std::move(starting), services);
        const auto prepared = co_await std::move(preparing);
        if (!prepared)
            co_return;
        messages = *prepared;
    }
    if (!turn->alive())
        co_return;
    auto settling = settleUnsettledAgentTurns(turn);
    co_await std::move(settling);
    if (!turn->alive())
        co_return;
    auto sending = sendAgentTurn(turn, std::move(messages), services);
    co_await std::move(sending);
}

} // namespace

std::chrono::seconds retryDelay(int attempt)
{
    static constexpr int kSeconds[] = {1, 2, 4, 8, 15};
    // Attempt 0 gives 1 second and attempt 3 gives 8; from 5 on, and for a negative number, it is
    // 15.
    return std::chrono::seconds(attempt >= 0 && attempt < 5 ? kSeconds[attempt] : 15);
}

void start(std::shared_ptr<AgentTurn> turn, ErrandChatServices services)
{
    // The task is registered before run is posted, so the turn can be found and stopped even
    // before its first step.
    turn->task = std::make_shared<ChatTurnTask>();
    if (turn->session)
        turn->session->setStreamTask(turn->taskKey, turn->task);
    ChatSession::answerTasks().insert(turn->answerId, turn->task);
    // Posting lets start return before any work is done. The returned task object may be dropped:
    // a QCoro coroutine goes on without it, and its own copy of `turn` keeps the shared state
    // alive.
    postToMain([turn, services = std::move(services)] { [[maybe_unused]] auto running = run(turn, services); });
}

QCoro::Task<void> run(std::shared_ptr<AgentTurn> turn, ErrandChatServices services)
{
    // Everything is caught so that cleanUp is always reached; otherwise the session would keep a
    // turn that no longer runs.
    try {
        auto working = body(turn, std::move(services));
        co_await std::move(working);
    } catch (...) {
        qCWarning(ErrandsLog::log()) << "an agent turn ended on an unexpected failure:"
                                     << TaskCallSupport::describe(std::current_exception())
                                     << "- the answer is left as it was and the turn ends";
    }
    cleanUp(*turn);
}

// `textSoFar` is the whole text up to now, not the newest part, so the content is replaced each
// time. Late deliveries for a deleted or settled answer are ignored.
void receiveStream(const QString &textSoFar, const std::shared_ptr<Message> &answer, AgentSpeech *speech,
                   ChatSession &session)
{
    if (!isLive(answer) || !isStreaming(*answer))
        return;
    if (session.awaitingStart() && !textSoFar.isEmpty())
        session.setAwaitingStart(false);
    // Arriving text removes the reconnecting notice that markReconnecting put there.
    if (!answer->researchStatus().isEmpty())
        answer->setResearchStatus(QString());
    answer->setContent(textSoFar);
    if (!speech)
        return;
    // A resent stream repeats what was heard: only what lies beyond is new.
    if (textSoFar.size() > speech->heard) {
        // With 12 units heard, a resent stream of 8 adds nothing; when it reaches 20, units 12 to
        // 19 join the buffer and `heard` becomes 20.
        speech->progress.buffer += textSoFar.mid(speech->heard);
        speech->heard = textSoFar.size();
    }
    // One delivery can complete several pieces, so they are taken until none is left. Empty ones
    // are used up without being spoken.
    while (const std::optional<QString> piece = SpokenPieces::takeNext(speech->progress)) {
        if (!piece->isEmpty() && session.onSentence)
            session.onSentence(*piece, session.speechLanguage());
    }
}

// Changes only the notice. The status stays at streaming, which the loop in sendAgentTurn needs in
// order to try again.
void markReconnecting(const std::shared_ptr<Message> &answer, ChatSession &session)
{
    if (!isLive(answer))
        return;
    answer->setResearchStatus(QString::fromUtf16(kReconnectingText));
    session.saveChanges();
}

} // namespace AgentTurnTask
