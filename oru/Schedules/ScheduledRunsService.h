#pragma once
// The one object that turns schedules into conversations and follows each
// run to its outcome.
//
// A due check (at start, every minute, on wake, on a change of time zone and
// on a click of a fire notice) starts every enabled schedule whose fire is at
// most six hours late as a new conversation in which its ask is sent like a
// typed question, and records a later fire as missed without telling
// anyone. Without the person's consent to cloud processing a due run is
// recorded as stopped and one notice says so. Each started run is followed
// through the chat session's answer and the errand it may become; its
// outcome is recorded and told once when it first waits for the person and
// once when it ends. Runs left open when the program quit are swept up at
// attach and before each due check.
//
// It also saves and deletes schedules for the editor and the errands'
// schedule tools, starts one on demand, and takes part in the wash of local
// data (while `washing` nothing is checked, started, saved or deleted).
// Interface thread only.
#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Schedules/ScheduleConversations.h"
#include "oru/Schedules/ScheduleStore.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

class ScheduleNoticeCenter;

class ScheduledRunsService final : public QObject, public ScheduledRuns
{
    Q_OBJECT
public:
    struct Parts
    {
        std::function<QDateTime()> now;     // empty: the system clock
        std::function<QTimeZone()> zone;    // empty: the system's zone, read at each call
        std::function<bool()> consent;      // empty: the stored cloud-AI consent reads "allowed"
        // Told the schedule list after every change and every due check.
        // Nothing on this system needs it; kept for the fire notices.
        std::function<void(const QList<Schedule> &)> rearm;
    };

    // What one due check did; missed fires are in neither set.
    struct DueResult
    {
        QSet<QUuid> started;
        QSet<QUuid> refused;
        bool operator==(const DueResult &) const = default;
    };

    // `store` and `notices` are not owned and must outlive this object.
    ScheduledRunsService(ScheduleStore &store, ScheduleNoticeCenter *notices, Parts parts = {},
                         QObject *parent = nullptr);
    ~ScheduledRunsService() override;

    ScheduleStore &store() const { return m_store; }

    // Hands over the conversations (the chat store is open) and installs the
    // process-wide hooks: the chat's turn-ended hook, the errand runners'
    // change hook and the test of scheduled conversations. Then the errands
    // lacking a scheduled-run flag get it and open runs are swept. Once.
    void attach(std::shared_ptr<ScheduleConversations> conversations);
    bool attached() const { return m_conversations != nullptr; }

    DueResult checkDue();
    // Starts the schedule's run now as a new conversation (with the fire
    // time it handles, or none for a run on demand); the conversation, or
    // none when nothing started.
    std::optional<QUuid> start(const Schedule &schedule, const std::optional<QDateTime> &fire);
    // The schedule as it is to be stored over `stored` (none: a new one).
    Schedule prepared(const Schedule &schedule, const std::optional<Schedule> &stored) const;
    // The wash: notices withdrawn, held runs let go, the lists emptied and
    // the schedules folder removed; true when the folder is gone.
    bool erase();
    void setWashing(bool washing) { m_washing = washing; }

    // ---- the errand tools' view (ScheduledRuns)
    QList<Schedule> schedules() const override { return m_store.schedules(); }
    QDateTime now() const override;
    QTimeZone zone() const override;
    bool washing() const override { return m_washing; }
    std::optional<QString> save(const Schedule &schedule) override;
    std::optional<QString> remove(const QUuid &id) override;

    // ---- following runs
    void turnEnded(const QUuid &conversationId);
    void errandChanged(const OruTask &task);
    void settle(const QUuid &conversationId, Schedule::Run::Outcome outcome);
    void sweep();
    bool resume(const QUuid &conversationId);
    void release(const QUuid &conversationId);
    bool isOpenRun(const QUuid &conversationId) const;
    // Owned by a run in flight, or the last run of a schedule that waits.
    bool isScheduledConversation(const QUuid &conversationId) const;

    // The newest assistant answer still in a store when it is streaming.
    static std::optional<ScheduleMessageFacts> streamingAnswer(const QList<ScheduleMessageFacts> &newestFirst);
    // A dropped answer the chat session can take up again.
    static bool canResume(const ScheduleMessageFacts &answer);
    // How the run stands by its messages (newest first); none while it is
    // not decided (`held`: a session still waits for the answer).
    static std::optional<Schedule::Run::Outcome> outcome(const QList<ScheduleMessageFacts> &newestFirst, bool held);
    // The run outcome an errand status means; none for running and paused.
    static std::optional<Schedule::Run::Outcome> outcomeOf(TaskStatus status);

    const QString &refusalText() const { return TaskScheduleSeams::notSavedMessage(); }

signals:
    // A save added a schedule to an empty store: the notice permission is
    // asked (tests observe it).
    void permissionAsked();

private:
    void rearm();
    void notify(const Schedule &schedule, Schedule::Run::Outcome outcome, const std::optional<QUuid> &conversationId);
    void withdraw(const QList<QUuid> &scheduleIds);
    void settleByErrand(const QUuid &conversationId, TaskStatus status);
    void installHooks();
    void removeHooks();

    ScheduleStore &m_store;
    QPointer<ScheduleNoticeCenter> m_notices;
    Parts m_parts;
    std::shared_ptr<ScheduleConversations> m_conversations;
    bool m_washing = false;
    bool m_hooksInstalled = false;
};
