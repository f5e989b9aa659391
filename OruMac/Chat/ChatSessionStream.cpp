// Streaming an answer into its message: the passes over the answer stream,
// re-attaching at the cursor after a lost stream, the 48-hour limit, and the
// finish or failure of the answer.
#include "OruMac/Chat/ChatSession.h"

#include "OruMac/Brain/FileFence.h"
#include "OruMac/Chat/ChatSessionFinish.h"
#include "OruMac/Chat/ChatSessionInternal.h"
#include "OruMac/Chat/ChatSessionLog.h"
#include "OruMac/Chat/ChatSessionSeams.h"
#include "OruMac/Chat/Continuity/ContinuityHub.h"
#include "OruMac/Chat/Continuity/TurnContinuity.h"
#include "OruMac/Chat/MessageStatus.h"
#include "OruMac/Client/OruAPI.h"
#include "OruMac/Client/OruBalance.h"
#include "OruMac/Memory/Store/MemoryStore.h"
#include "OruMac/Memory/Turns/MemoryTurn.h"
#include "OruMac/Platform/ContinuousClock.h"
#include "OruMac/Platform/UserDefaults.h"

#include <limits>

namespace {

// A message without a stored status counts as Done, so stillStreaming is false for it and nothing
// here tries to stream it.
MessageStatus statusOf(const Message &message)
{
    return message.status().value_or(MessageStatus::Done);
}

// Null, deleted and context-less messages all fail this test. It is repeated after suspension
// points, because the answer can be removed while a coroutine waits.
bool isLive(const std::shared_ptr<Message> &message)
{
    return message && !message->isDeleted() && !message->hasNoContext();
}

bool stillStreaming(const std::shared_ptr<Message> &message)
{
    return isLive(message) && statusOf(*message) == MessageStatus::Streaming;
}

// Saves the answer's context (errors ignored).
void saveContext(const std::shared_ptr<Message> &answer)
{
    if (isLive(answer))
        answer->modelContext()->trySave();
}

// Saves through the session when there is one, else the answer's context.
void saveThrough(ChatSession *session, const std::shared_ptr<Message> &answer)
{
    if (session)
        session->saveChanges();
    else
        saveContext(answer);
}

// Ends an answer that was stopped rather than finished. Without a session the same job is done
// here: text received so far is kept as a Done answer and indexed, while an answer with no text is
// removed altogether. Nothing happens unless the answer is still streaming.
void settleStoppedAnswer(ChatSession *session, const std::shared_ptr<Message> &answer)
{
    if (session) {
        session->settleStopped(answer);
        return;
    }
    if (!stillStreaming(answer))
        return;
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    // The context is fetched before the branch, so the save at the end need not ask a message that
    // was just removed.
    ModelContext *context = answer->modelContext();
    if (!answer->content().isEmpty()) {
        answer->setStatus(MessageStatus::Done);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
        SessionSeams::indexFinishedMessage(answer);
    } else {
        context->remove(answer.get());
    }
    context->trySave();
}

// An answer past the age limit that has some text is treated like a stopped one and keeps it. Only
// an empty answer becomes an Error, with the expiry text as its content.
void expireAnswer(ChatSession *session, const std::shared_ptr<Message> &answer)
{
    if (!isLive(answer))
        return;
    if (!answer->content().isEmpty()) {
        settleStoppedAnswer(session, answer);
        return;
    }
    answer->setContent(QString::fromUtf16(ChatSession::kExpiredText));
    answer->setStatus(MessageStatus::Error);
    SessionSeams::settleUnfinishedMemoryPlan(*answer);
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    saveThrough(session, answer);
}

// Settles an answer whose failure is final. Partial text stays as a Done answer with the failure
// in its stop note, and is indexed. With no text, the failure text becomes the content of an Error
// answer, which is not indexed.
void settleFailed(ChatSession *session, const std::shared_ptr<Message> &answer, const OruAPI::StreamStop &stop,
                  const std::optional<OruAPI::Settlement> &settlement)
{
    if (!isLive(answer))
        return;
    // A failed answer can still carry a cost, so this is recorded before the outcome is decided.
    if (settlement) {
        answer->setCostMicro(settlement->costMicro);
        if (settlement->balanceMicro)
            OruBalance::shared().apply(settlement->lowBalance, ChatSession::now());
    }
    answer->setResearchStatus(QString());
    answer->clearEarlyTake();
    const QString text = ChatSession::failureText(stop);
    if (!answer->content().isEmpty()) {
        answer->setStatus(MessageStatus::Done);
        answer->setStopNote(text);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
        SessionSeams::indexFinishedMessage(answer);
    } else {
        answer->setStatus(MessageStatus::Error);
        answer->setContent(text);
        SessionSeams::settleUnfinishedMemoryPlan(*answer);
    }
    saveThrough(session, answer);
}

// Whether a piece ends inside an attached-file block.
bool endsInsideFile(const QString &piece, bool wasInside)
{
    qsizetype from = 0;
    // A piece that begins inside a block belongs to it up to the first closer. For
    // "abc<<<ORUENDFILE>>>def" the closer starts at 3 and is 16 long, so the search for openers
    // goes on at 19, finds none, and the result is false.
    if (wasInside) {
        const qsizetype closer = piece.indexOf(kFileFenceCloser);
        if (closer < 0)
            return true;
        from = closer + kFileFenceCloser.size();
    }
    bool inside = false;
    while (const auto fence = nextFileFence(piece, from)) {
        const QStringView tail = QStringView(piece).mid(fence->start, fence->end - fence->start);
        // nextFileFence runs to the end of the text when the closer is missing, so a range that
        // does not end in the closer is a block still open.
        inside = !tail.endsWith(kFileFenceCloser);
        if (inside || fence->end >= piece.size())
            break;
        from = fence->end;
    }
    return inside;
}

// Speaks the ready sentences of a spoken turn's answer.
void speakReady(ChatSession *session, SpokenProgress &progress)
{
    // Each turn takes one ready stretch, from progress.start to the returned end. The loop goes on
    // until no sentence is ready, since one delta can complete several.
    while (const auto end = SpokenProgress::takeReady(progress)) {
        const qsizetype start = progress.start;
        if (*end < start || *end > progress.buffer.size())
            break;
        const QString piece = progress.buffer.mid(start, *end - start);
        // insideFile and midLine still describe the start of this piece here. Both must be read
        // before they are updated below for the piece that follows.
        const QString stripped = MemoryBlock::strippingBlocksInsideFile(piece, progress.insideFile, progress.midLine);
        const QString spoken = SpokenScan::speakableText(stripped, progress.midLine);
        progress.insideFile = endsInsideFile(piece, progress.insideFile);
        if (!piece.isEmpty()) {
            const QChar last = piece.back();
            const bool lastBreaks = last == u'\n' || last == u'\r';
            const bool endsBuffer = *end >= progress.buffer.size();
            const bool nextBreaks = !endsBuffer && (progress.buffer.at(*end) == u'\n' || progress.buffer.at(*end) == u'\r');
            // The next piece starts mid-line unless this one ends in a line break or the next
            // character is one. At the end of the buffer the next character is unknown and counts
            // as no break: "Hi." alone gives true, "Hi." with a newline waiting gives false.
            progress.midLine = !lastBreaks && (endsBuffer || !nextBreaks);
        }
        progress.start = *end;
        // The marks are counted even when no session or sentence handler is there to speak them.
        progress.spokenMarks += speakableCharacterCount(spoken);
        SpokenProgress::compact(progress);
        if (!spoken.isEmpty() && session && session->onSentence)
            session->onSentence(spoken, session->speechLanguage());
    }
}

// Waits until the deadline, a wake of the continuity hub or the cancellation.
QCoro::Task<void> waitBeforeRetry(std::chrono::nanoseconds delay, CancelToken token)
{
    ContinuousClock &clock = ContinuousClock::standard();
    // The generation is noted before the first sleep, so a wake that comes during any step shows
    // up as a changed number.
    const int generation = ContinuityHub::shared().wakeGeneration();
    const auto deadline = clock.now() + delay;
    while (true) {
        try {
            co_await clock.sleep(ChatSession::kWaitStep, token);
        } catch (const Cancelled &) {
            // A stop ends the wait; the caller sees the cancellation itself.
            co_return;
        }
        // The conditions are looked at only after a full step, so the wait can overrun its
        // deadline, or notice a wake late, by about one kWaitStep.
        if (clock.now() >= deadline || ContinuityHub::shared().wakeGeneration() != generation || token.isCancelled())
            co_return;
    }
}

} // namespace

// ---------------------------------------------------------------- one pass

bool ChatSession::applyDelta(Message &answer, const OruAPI::StreamEvent::Delta &delta, int &deltasSinceSave)
{
    // A cursor past the largest index cannot be stored: such a delta is ignored.
    if (delta.index == std::numeric_limits<qint64>::max() || delta.index < 0)
        return false;
    // The first text replaces any status line, including the reconnecting notice set between
    // passes.
    if (!answer.researchStatus().isEmpty())
        answer.setResearchStatus(QString());
    answer.setContent(answer.content() + delta.text);
    // The cursor names the next delta wanted: after index 41 it is 42. It must move together with
    // the content, because a stored text without its cursor would be fetched and appended again
    // after a re-attach.
    answer.setCursor(delta.index + 1);
    // Saving once per kDeltasPerSave deltas spares a store write for each one. The deltas in
    // between are saved by the events and exits that call a save themselves.
    if (++deltasSinceSave >= kDeltasPerSave) {
        if (ModelContext *context = answer.modelContext())
            context->trySave();
        deltasSinceSave = 0;
    }
    return true;
}

// Makes one pass over the stream and tells streamAnswer what to do next. backOff and
// retryAfterBuffer leave the answer streaming and ask for another pass; stop and stopped end the
// loop. A stream that simply ends without a Complete event counts as backOff.
QCoro::Task<ChatSession::Outcome> ChatSession::readStreamOnce(std::shared_ptr<StreamCall> call)
{
    const auto answer = call->answer;
    const CancelToken token = call->task->token();
    const auto serverId = answer->serverId();
    if (!serverId)
        co_return Outcome::stop;
    call->openedServerId = serverId;

    // The cursor is read anew for each pass, so the stream resumes after the last delta applied.
    AsyncStream<OruAPI::StreamEvent> stream = OruAPI::messageStream(*serverId, answer->cursor(), call->reattach);
    // Closed by the first delta of this pass. Together with the empty-content test below it keeps
    // a late draft from appearing beside real answer text.
    bool firstTakeOpen = true;
    int deltasSinceSave = 0;
    bool threw = false;
    try {
        while (true) {
            auto event = co_await stream.next(token);
            if (!event)
                break;
            // The answer may have been deleted while the pass waited for this event, so it is
            // checked before anything is written to it.
            if (!isLive(answer))
                co_return Outcome::stop;
            // The session is looked up again for each event, since the QPointer turns null when
            // the session is destroyed. Streaming then goes on without it.
            ChatSession *session = call->session.data();
            auto &payload = event->payload;
            if (auto *status = std::get_if<OruAPI::StreamEvent::Status>(&payload)) {
                answer->setResearchStatus(status->text);
                saveContext(answer);
            } else if (auto *preview = std::get_if<OruAPI::StreamEvent::Preview>(&payload)) {
                // A preview that cannot be written costs only the preview; the inner catch keeps
                // the pass and its text going.
                try {
                    answer->setPreviewData(Json::write(preview->preview.toJson()));
                } catch (const std::exception &error) {
                    qCWarning(ChatSessionLog::category())
                        << "an answer preview could not be written:" << error.what() << "- the answer shows none";
                    answer->setPreviewData(std::nullopt);
                }
                saveContext(answer);
            } else if (auto *draft = std::get_if<OruAPI::StreamEvent::Draft>(&payload)) {
                if (answer->content().isEmpty() && firstTakeOpen && !draft->text.isEmpty())
                    answer->setFirstTake(draft->text);
                saveContext(answer);
            } else if (auto *delta = std::get_if<OruAPI::StreamEvent::Delta>(&payload)) {
                // A refused delta is neither buffered nor spoken, so speech and content stay in
                // step.
                if (!applyDelta(*answer, *delta, deltasSinceSave))
                    continue;
                firstTakeOpen = false;
                call->progress.buffer += delta->text;
                if (call->voice)
                    speakReady(session, call->progress);
            } else if (auto *complete = std::get_if<OruAPI::StreamEvent::Complete>(&payload)) {
                stream.cancel();
                co_await finishAnswer(call, *complete);
                co_return Outcome::stop;
            } else if (auto *failure = std::get_if<OruAPI::StreamEvent::Failure>(&payload)) {
                // Server and notFound failures are final and settle the answer at once. Transport
                // and bufferLost leave it streaming for another pass.
                switch (failure->stop.kind) {
                case OruAPI::StreamStop::Kind::server:
                case OruAPI::StreamStop::Kind::notFound:
                    settleFailed(session, answer, failure->stop, failure->settlement);
                    co_return Outcome::stop;
                case OruAPI::StreamStop::Kind::transport:
                    co_return Outcome::backOff;
                case OruAPI::StreamStop::Kind::bufferLost:
                    co_return Outcome::retryAfterBuffer;
                }
            }
        }
    } catch (...) {
        threw = true;
        if (!token.isCancelled())
            qCInfo(ChatSessionLog::category()) << "reading the answer stream failed:" << ChatSessionLog::describeCurrent()
                                               << "- the text so far is saved and the stream is opened again";
    }
    if (threw) {
        // Cancellation settles the answer as stopped. After any other exception, the text since
        // the last batched save is stored and the pass falls through to backOff.
        if (token.isCancelled()) {
            settleStoppedAnswer(call->session.data(), answer);
            co_return Outcome::stopped;
        }
        saveContext(answer);
    }
    co_return Outcome::backOff;
}

// ---------------------------------------------------------------- the finish

QCoro::Task<void> ChatSession::finishAnswer(std::shared_ptr<StreamCall> call, OruAPI::StreamEvent::Complete complete)
{
    co_await AnswerFinish::run(std::move(call), std::move(complete));
}

void ChatSession::settleFailedAnswer(const std::shared_ptr<Message> &answer, const OruAPI::StreamStop &stop,
                                     const std::optional<OruAPI::Settlement> &settlement)
{
    settleFailed(this, answer, stop, settlement);
}

void ChatSession::expireUnfinishedAnswer(const std::shared_ptr<Message> &answer)
{
    expireAnswer(this, answer);
}

// Reports the end only for an answer that is really over: a cancelled task or an answer still
// streaming stays silent. A null task counts as not cancelled.
void ChatSession::noteAnswerEnded(const std::shared_ptr<Message> &answer, const ChatTurnTaskRef &task)
{
    if (task && task->isCancelled())
        return;
    if (stillStreaming(answer))
        return;
    if (onAnswerEnded)
        onAnswerEnded();
}

// ---------------------------------------------------------------- the stream call

QCoro::Task<void> ChatSession::streamAnswer(QPointer<ChatSession> session, std::shared_ptr<Message> answer, bool voice,
                                            bool reattached, ChatTurnTaskRef task)
{
    auto call = std::make_shared<StreamCall>();
    call->session = session;
    call->answer = answer;
    call->voice = voice;
    call->task = task;
    const CancelToken token = task->token();
    // Text already received means the server side has begun, so a cursor above 0 forces a
    // re-attach even when the caller did not ask for one.
    call->reattach = reattached || (isLive(answer) && answer->cursor() > 0);
    // The id is copied up front so that hold and release name the same turn even if the answer is
    // deleted during the pass.
    const QUuid answerId = answer ? answer->id() : QUuid();
    // The conversation id is captured now because the session or the answer may be gone when the
    // hook at the end needs it.
    if (session)
        call->conversationId = session->conversationId();
    else if (isLive(answer) && answer->conversation())
        call->conversationId = answer->conversation()->id();

    try {
        if (!token.isCancelled()) {
            int attempts = 0;
            co_await ContinuityHub::shared().waitUntilReachable(token);
            while (true) {
                if (token.isCancelled() || !stillStreaming(answer))
                    break;
                // Age counts from createdAt, so retries never extend it. The check sits between
                // passes and does not interrupt one that is running.
                if (answer->createdAt().secsTo(ChatSession::now()) >= kAnswerAgeLimitSeconds) {
                    expireAnswer(call->session.data(), answer);
                    break;
                }
                const qint64 noted = answer->cursor();
                TurnContinuity::shared().hold(answerId, QString::fromLatin1(kActivityReason));
                Outcome outcome = Outcome::stop;
                // Catching everything here makes sure the release below follows the hold when a
                // pass fails.
                try {
                    outcome = co_await readStreamOnce(call);
                } catch (...) {
                    qCWarning(ChatSessionLog::category()) << "a pass over the answer stream failed:"
                                                          << ChatSessionLog::describeCurrent() << "- backing off";
                    outcome = Outcome::backOff;
                }
                TurnContinuity::shared().release(answerId);

                if (!stillStreaming(answer))
                    break;
                const bool progressed = answer->cursor() > noted;
                std::chrono::nanoseconds delay{0};
                // A lost buffer waits a fixed time and leaves the attempt count alone unless the
                // pass brought new text.
                if (outcome == Outcome::retryAfterBuffer) {
                    delay = kBufferLostDelay;
                    if (progressed)
                        attempts = 0;
                } else if (outcome == Outcome::backOff) {
                    // Progress restarts the back-off. With attempts at 2 and no new text the delay
                    // is kRetryDelays[2] and attempts becomes 3; with new text it is
                    // kRetryDelays[0] and attempts becomes 1. From index 4 on the delay stays the
                    // same.
                    const int base = progressed ? 0 : attempts;
                    delay = kRetryDelays[std::min(base, 4)];
                    attempts = base + 1;
                } else {
                    break;
                }
                if (call->session)
                    call->session->showReconnecting(answer);
                else if (answer->researchStatus() != QString::fromUtf16(kReconnectingText)) {
                    // Written and saved only when it differs, so repeated retries cause no further
                    // store writes.
                    answer->setResearchStatus(QString::fromUtf16(kReconnectingText));
                    saveContext(answer);
                }
                co_await waitBeforeRetry(delay, token);
                if (token.isCancelled())
                    break;
                call->reattach = true;
                co_await ContinuityHub::shared().waitUntilReachable(token);
            }
        }
    } catch (...) {
        // Nothing escapes the stream call: the answer stays as stored, and the
        // dropped-stream check picks it up again.
        qCWarning(ChatSessionLog::category()) << "streaming an answer failed:" << ChatSessionLog::describeCurrent()
                                              << "- left for the dropped-stream check";
    }

    // The end.
    if (voice && call->session)
        call->session->noteAnswerEnded(answer, task);
    // The hook runs with or without a session, and for spoken and written turns alike. A deleted
    // answer also counts as no longer streaming.
    if (!stillStreaming(answer)) {
        if (const auto &hook = turnEndedHook())
            hook(call->conversationId);
    }
}

QCoro::Task<void> ChatSession::reattachAnswer(QPointer<ChatSession> session, std::shared_ptr<Message> answer,
                                              QUuid taskKey, QUuid answerId, ChatTurnTaskRef task)
{
    try {
        co_await streamAnswer(session, answer, false, true, task);
    } catch (...) {
        qCWarning(ChatSessionLog::category()) << "re-attaching an answer failed:" << ChatSessionLog::describeCurrent()
                                              << "- its task ends and the dropped-stream check may pick it up";
    }
    if (session)
        session->removeStreamTask(taskKey);
    auto &tasks = answerTasks();
    // Another task may have been registered for this answer meanwhile, so the entry is removed
    // only if it is still this task's own.
    const auto found = tasks.constFind(answerId);
    if (found != tasks.constEnd() && found.value() == task)
        tasks.remove(answerId);
    // Marked last, so a task that counts as finished has already left both the session and the
    // task table.
    task->markFinished();
}
