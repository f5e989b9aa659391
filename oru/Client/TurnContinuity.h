#pragma once
// One process activity per turn or service request in flight, so the computer
// does not idle to sleep in the middle of an answer or an errand step.
//
//   TurnContinuity::shared().hold(answer->id(), TurnContinuity::kAnswerInFlight);
//   ... read the answer stream ...
//   TurnContinuity::shared().release(answer->id());
//
// hold/release run on the main thread. Code on another thread releases with
// TurnContinuity::releaseFromAnyThread (a queued call to the main thread), or
// uses TurnHold, which releases wherever it is destroyed.
#include "oru/Platform/ProcessActivity.h"

#include <QString>
#include <QUuid>

#include <map>

class TurnContinuity
{
public:
    // Reason of a chat turn's answer stream and of attachment-transcription requests.
    static constexpr const char *kAnswerInFlight = "O.ru answer in flight";
    // Reason of every errand service request (step calls, streamed completions).
    static constexpr const char *kTaskStepInFlight = "O.ru task step in flight";

    // The installed holder; without one a holder made on first use. Main thread.
    static TurnContinuity &shared();
    // Installs the instance shared() returns (the composition root's, or a
    // test's); nullptr goes back to the fallback. Not owned.
    static void install(TurnContinuity *continuity);

    TurnContinuity() = default;
    TurnContinuity(const TurnContinuity &) = delete;
    TurnContinuity &operator=(const TurnContinuity &) = delete;

    // Begins a user-initiated activity with reason on ProcessActivity::standard()
    // and keeps it under id. Nothing happens when id already holds one. Never fails.
    void hold(const QUuid &id, const QString &reason);
    // Ends the activity kept under id; nothing happens when none is kept.
    void release(const QUuid &id);
    // Queues release(id) of the shared holder to the main thread. Any thread.
    static void releaseFromAnyThread(const QUuid &id);

    bool isHeld(const QUuid &id) const;
    int heldCount() const { return int(m_attempts.size()); }

private:
    std::map<QUuid, ProcessActivity::Token> m_attempts;
};

// Holds the shared activity for a fresh id (or a given one) from construction
// to destruction. Construct on the main thread; the destructor releases at
// once on the main thread and through a queued call elsewhere. Move-only.
class TurnHold
{
public:
    explicit TurnHold(const QString &reason, const QUuid &id = QUuid::createUuid());
    TurnHold(TurnHold &&other) noexcept;
    TurnHold &operator=(TurnHold &&other) noexcept;
    TurnHold(const TurnHold &) = delete;
    TurnHold &operator=(const TurnHold &) = delete;
    ~TurnHold();

    QUuid id() const { return m_id; }
    // Releases now (idempotent).
    void release();

private:
    QUuid m_id;
    bool m_held = false;
};
