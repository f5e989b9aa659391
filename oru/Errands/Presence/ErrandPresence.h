#pragma once
// The one observable object that knows which errand the application-wide
// surfaces show (the status menu's errand section and the status icon). It
// reads the facts of every stored errand, picks one, publishes its sighting
// as `current` and tells its owner through `onChange`.
//
// What an owner may rely on:
// - `current` changes only inside refresh(), and only when the new sighting
//   differs (phase or any field of the state); then currentChanged is emitted
//   and `onChange` is called with the new value.
// - Nothing polls. Each refresh re-arms the change tracking: the next change
//   signal of anything the facts were read from (the store's list, the
//   registry's set of runners, a runner's record, work task or activity line,
//   a gate's pending card) queues one refresh; any number of changes before
//   it runs lead to that one refresh, which reads the latest state.
// - A finished errand is shown for 300 seconds after its last update; one
//   sleep on the continuous clock wakes the presence when the next such
//   showing ends. Every refresh replaces that sleep.
// - A presence that was never refreshed follows nothing.
// - A runner's pause request is not a change signal; the owner routes the
//   runner pause hook to refresh() (TaskRunnerHooks::setPauseHook).
//
// The composition root makes one presence over the one registry
// (ErrandPresence::over) and owns it. Interface thread only.
#include "oru/Errands/Presence/ErrandActivityState.h"
#include "oru/Errands/Presence/ErrandFacts.h"
#include "oru/Platform/Async.h"

#include <QDateTime>
#include <QList>
#include <QMetaObject>
#include <QObject>
#include <QUuid>

#include <functional>
#include <memory>
#include <optional>

class ContinuousClock;
class TaskRunners;

class ErrandPresence : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasCurrent READ hasCurrent NOTIFY currentChanged)

public:
    // Connects `changed` to the change signals of everything the latest read
    // looked at; the connections are dropped at the next refresh.
    using Track = std::function<QList<QMetaObject::Connection>(QObject *context, std::function<void()> changed)>;

    struct Sources
    {
        // Where the facts come from.
        std::function<QList<ErrandFacts>()> read;
        // The wall clock. Empty: the system's current time.
        std::function<QDateTime()> now;
        // Stops an errand by id; an unknown id does nothing.
        std::function<void(const QUuid &id)> stopTask;
        // What to follow after a read. Empty: nothing is followed.
        Track track;
        // The clock the linger sleep runs on. Null: the standard clock.
        ContinuousClock *clock = nullptr;
    };

    explicit ErrandPresence(Sources sources, QObject *parent = nullptr);
    ~ErrandPresence() override;

    // The presence over a registry: facts of its store's errands, stopping
    // through the registry's runners, following the store, the registry and
    // every runner and gate that exists at each read.
    static std::unique_ptr<ErrandPresence> over(TaskRunners &runners, std::function<QDateTime()> now = {},
                                                ContinuousClock *clock = nullptr);

    const std::optional<ErrandSighting> &current() const { return m_current; }
    bool hasCurrent() const { return m_current.has_value(); }

    // Called after `current` changed, with the new value. Replaced as a whole.
    std::function<void(const std::optional<ErrandSighting> &)> onChange;

    // Recomputes and publishes now, re-arms the change tracking and the linger sleep.
    void refresh();
    // Queues one refresh on the interface thread unless one is queued already.
    void scheduleRefresh();
    // Stops an errand (the menu's stop item). Refreshes nothing by itself:
    // the runner's own changes bring the refresh.
    void stopTask(const QUuid &id);

    // The sighting for facts at time `t`: the pick over every errand, then the
    // sighting of the picked one; none when nothing qualifies.
    static std::optional<ErrandSighting> sighting(const QList<ErrandFacts> &facts, const QDateTime &t);
    // When the next finished errand's showing ends after `t`; none when no
    // finished errand is still shown.
    static std::optional<QDateTime> nextLingerEnd(const QList<ErrandFacts> &facts, const QDateTime &t);

    // For tests: whether a refresh is queued, and whether a linger sleep waits.
    bool refreshQueued() const { return m_refreshQueued; }
    bool lingerArmed() const { return m_lingerCancel.has_value(); }

signals:
    void currentChanged();

private:
    void retrack();
    void armLinger(const QList<ErrandFacts> &facts, const QDateTime &t);
    void cancelLinger();
    void publish(std::optional<ErrandSighting> sighting);
    QDateTime now() const;

    Sources m_sources;
    std::optional<ErrandSighting> m_current;
    bool m_refreshQueued = false;
    QList<QMetaObject::Connection> m_tracked;
    std::optional<CancelSource> m_lingerCancel;
};
