#pragma once
// Reading an answer's stream until the answer is settled, picking the stream
// up again at the cursor whenever a pass breaks off.
//
// What a caller may rely on: passes run while the answer is still streaming,
// the task is not stopped and the answer is younger than 48 hours (past that
// it is expired). Between passes the answer shows "Reconnecting…" and the call
// waits: 5 s after the service lost its buffer, otherwise the next delay of
// the back-off table, which starts again whenever a pass moved the cursor. A
// wait ends early when the connection comes back, and no pass starts while
// the service cannot be reached. Every pass after the first is a re-attach.
// The process activity is held during each pass only. The call never throws.
// Main thread.
#include "oru/Chat/ChatSession.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

class StreamRecovery
{
public:
    static QCoro::Task<void> run(std::shared_ptr<ChatSession::StreamCall> call);

private:
    explicit StreamRecovery(std::shared_ptr<ChatSession::StreamCall> call);

    QCoro::Task<void> readUntilSettled();
    // False when no further pass should start (and expires an answer that is too old).
    bool mayRunPass();
    // One pass, with the process activity held while it reads.
    QCoro::Task<ChatSession::Outcome> runPass();
    // How long to wait after a pass, or nothing when the stream is done.
    std::optional<std::chrono::nanoseconds> delayAfter(ChatSession::Outcome outcome, bool progressed);
    void showReconnecting();
    // Waits until the deadline, a wake of the connection or a stop.
    QCoro::Task<void> waitBeforeRetry(std::chrono::nanoseconds delay);
    // Tells the voice and the schedules that the answer ended.
    void announceEnd();

    std::shared_ptr<ChatSession::StreamCall> m_call;
    std::shared_ptr<Message> m_answer;
    CancelToken m_token;
    QUuid m_answerId;
    // Passes in a row that moved nothing, indexing the back-off table.
    int m_attempts = 0;
};
