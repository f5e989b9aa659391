// Reading an answer's stream pass after pass, with the back-off between them.
#include "oru/Chat/ChatSessionStreamRecovery.h"

#include "oru/Chat/ChatSessionInternal.h"
#include "oru/Chat/ChatSessionLog.h"
#include "oru/Chat/ChatSessionSettle.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/ContinuousClock.h"

#include <algorithm>

using AnswerSettle::stillStreaming;

// Drives one answer to its end by running passes in a loop and deciding after each whether, and
// after what wait, another follows. run awaits readUntilSettled and then calls announceEnd, even
// when the loop threw. The loop ends once the answer is no longer streaming, the outcome allows no
// retry, or the task is stopped. All passes share m_call, which carries the re-attach flag and the
// unspoken text from one to the next.
StreamRecovery::StreamRecovery(std::shared_ptr<ChatSession::StreamCall> call)
    : m_call(std::move(call)), m_answer(m_call->answer), m_token(m_call->task->token()),
      m_answerId(m_answer ? m_answer->id() : QUuid())
{
}

QCoro::Task<void> StreamRecovery::run(std::shared_ptr<ChatSession::StreamCall> call)
{
    StreamRecovery recovery(std::move(call));
    try {
        co_await recovery.readUntilSettled();
    } catch (...) {
        // Nothing escapes the stream call: the answer stays as stored, and the
        // dropped-stream check picks it up again.
        qCWarning(ChatSessionLog::category()) << "streaming an answer failed:" << ChatSessionLog::describeCurrent()
                                              << "- left for the dropped-stream check";
    }
    recovery.announceEnd();
}

QCoro::Task<void> StreamRecovery::readUntilSettled()
{
    if (m_token.isCancelled())
        co_return;
    co_await ContinuityHub::shared().waitUntilReachable(m_token);
    // Tested after the wait for the service, since the answer may have been stopped, deleted or
    // grown too old while it was unreachable.
    while (mayRunPass()) {
        // Progress is judged by the cursor alone: 12 before the pass and 15 after it counts, while
        // a pass that brought only status lines or drafts does not.
        const qint64 noted = m_answer->cursor();
        const ChatSession::Outcome outcome = co_await runPass();
        // Comes before the outcome is used, so the cursor of a deleted answer is not read below.
        if (!stillStreaming(m_answer))
            co_return;
        const auto delay = delayAfter(outcome, m_answer->cursor() > noted);
        if (!delay)
            co_return;
        showReconnecting();
        co_await waitBeforeRetry(*delay);
        if (m_token.isCancelled())
            co_return;
        m_call->reattach = true;
        co_await ContinuityHub::shared().waitUntilReachable(m_token);
    }
}

bool StreamRecovery::mayRunPass()
{
    if (m_token.isCancelled() || !stillStreaming(m_answer))
        return false;
    // The age runs from the answer's creation, so neither passes nor waits extend it; an age
    // exactly at the limit has already expired.
    if (m_answer->createdAt().secsTo(ChatSession::now()) >= ChatSession::kAnswerAgeLimitSeconds) {
        AnswerSettle::expired(m_call->session.data(), m_answer);
        return false;
    }
    return true;
}

QCoro::Task<ChatSession::Outcome> StreamRecovery::runPass()
{
    // Hold and release use the id copied at construction. The catch below swallows every
    // exception, so release is reached after a failed pass as well.
    TurnContinuity::shared().hold(m_answerId, QString::fromLatin1(ChatSession::kActivityReason));
    ChatSession::Outcome outcome = ChatSession::Outcome::stop;
    try {
        outcome = co_await ChatSession::readStreamOnce(m_call);
    } catch (...) {
        qCWarning(ChatSessionLog::category()) << "a pass over the answer stream failed:"
                                              << ChatSessionLog::describeCurrent() << "- backing off";
        outcome = ChatSession::Outcome::backOff;
    }
    TurnContinuity::shared().release(m_answerId);
    co_return outcome;
}

std::optional<std::chrono::nanoseconds> StreamRecovery::delayAfter(ChatSession::Outcome outcome, bool progressed)
{
    switch (outcome) {
    // A lost buffer without progress leaves the counter as it is, so these waits do not lengthen
    // the back-off.
    case ChatSession::Outcome::retryAfterBuffer:
        if (progressed)
            m_attempts = 0;
        return ChatSession::kBufferLostDelay;
    case ChatSession::Outcome::backOff: {
        // Passes without progress take entries 0, 1, 2, 3, 4 and then stay at 4. A pass with
        // progress takes entry 0 and sets the counter to 1, so an idle pass after it takes entry
        // 1.
        const int base = progressed ? 0 : m_attempts;
        m_attempts = base + 1;
        return ChatSession::kRetryDelays[std::min(base, 4)];
    }
    case ChatSession::Outcome::stop:
    case ChatSession::Outcome::stopped:
        break;
    }
    return std::nullopt;
}

void StreamRecovery::showReconnecting()
{
    // The session's own version also signals the change to its observers. Without a session the
    // text is compared first, so an unchanged line causes no save.
    if (ChatSession *session = m_call->session.data()) {
        session->showReconnecting(m_answer);
        return;
    }
    const QString text = QString::fromUtf16(ChatSession::kReconnectingText);
    if (m_answer->researchStatus() != text) {
        m_answer->setResearchStatus(text);
        AnswerSettle::saveContext(m_answer);
    }
}

QCoro::Task<void> StreamRecovery::waitBeforeRetry(std::chrono::nanoseconds delay)
{
    ContinuousClock &clock = ContinuousClock::standard();
    // Noted before the first sleep, so a wake at any point during the wait shows as a different
    // number.
    const int generation = ContinuityHub::shared().wakeGeneration();
    const auto deadline = clock.now() + delay;
    while (true) {
        try {
            // Sleeping in short steps lets the loop notice a wake, which does not interrupt the
            // sleep itself; the wait can therefore overrun its deadline by about one step.
            co_await clock.sleep(ChatSession::kWaitStep, m_token);
        } catch (const Cancelled &) {
            // A stop ends the wait; the caller sees the cancellation itself.
            co_return;
        }
        if (clock.now() >= deadline || ContinuityHub::shared().wakeGeneration() != generation ||
            m_token.isCancelled())
            co_return;
    }
}

void StreamRecovery::announceEnd()
{
    if (m_call->voice && m_call->session)
        m_call->session->noteAnswerEnded(m_answer, m_call->task);
    // An answer still marked streaming may be picked up again, so its turn is not reported as
    // ended. The conversation id comes from the call because the session may be gone.
    if (!stillStreaming(m_answer)) {
        if (const auto &hook = ChatSession::turnEndedHook())
            hook(m_call->conversationId);
    }
}
