/*
 * Keeps one published sighting in step with the errands by recomputing it whole on each refresh. A
 * refresh reads the facts, reconnects the change signals, picks and builds the sighting, re-times
 * the wait for the next finished errand to expire, and publishes last. Change signals come back
 * through scheduleRefresh(), which merges a burst into one queued refresh, while the expiry wait
 * calls refresh() directly. The registry is reached only through the functions in Sources, so the
 * class itself depends on no store.
 */
#include "oru/Errands/Presence/ErrandPresence.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Platform/ContinuousClock.h"

#include <QPointer>
#include <QTimer>

#include <chrono>
#include <utility>

namespace {

// Waits on the continuous clock until a finished errand's showing ends, then
// refreshes. Holds the presence weakly: a presence that went away is not
// refreshed, and a cancelled sleep refreshes nothing.
QCoro::Task<void> lingerThenRefresh(QPointer<ErrandPresence> presence, ContinuousClock *clock,
                                    std::chrono::milliseconds delay, CancelToken token)
{
    try {
        co_await clock->sleep(delay, token);
    } catch (const Cancelled &) {
        qCDebug(ErrandsLog::log()) << "a finished errand's showing was re-timed - the newer wait takes over";
        co_return;
    }
    // Checked again after the wait: the presence may have been destroyed meanwhile, and a sleep
    // that ended normally may still belong to a token cancelled since.
    if (presence && !token.isCancelled())
        presence->refresh();
}

// The change signals of everything ErrandFacts::all reads from the registry.
QList<QMetaObject::Connection> trackRegistry(QPointer<TaskRunners> runners, QObject *context,
                                             const std::function<void()> &changed)
{
    QList<QMetaObject::Connection> tracked;
    if (!runners)
        return tracked;
    tracked.append(QObject::connect(runners, &TaskRunners::runnersChanged, context, changed));
    TaskStore *store = runners->store();
    if (!store)
        return tracked;
    tracked.append(QObject::connect(store, &TaskStore::tasksChanged, context, changed));
    for (const OruTask &task : store->tasks()) {
        // Looks up without making a runner. An errand that has none yet adds no connections here;
        // runnersChanged brings the refresh that picks up a runner made later.
        const TaskRunners::Runner control = runners->existingRunner(task.id);
        auto *runner = dynamic_cast<TaskRunner *>(control.get());
        if (!runner)
            continue;
        tracked.append(QObject::connect(runner, &TaskRunner::taskChanged, context, changed));
        tracked.append(QObject::connect(runner, &TaskRunner::workChanged, context, changed));
        tracked.append(QObject::connect(runner, &TaskRunner::activityChanged, context, changed));
        tracked.append(QObject::connect(&runner->approver(), &TaskApprovalGate::pendingChanged, context, changed));
    }
    return tracked;
}

} // namespace

ErrandPresence::ErrandPresence(Sources sources, QObject *parent)
    : QObject(parent)
    , m_sources(std::move(sources))
{
}

ErrandPresence::~ErrandPresence()
{
    cancelLinger();
}

std::unique_ptr<ErrandPresence> ErrandPresence::over(TaskRunners &runners, std::function<QDateTime()> now,
                                                     ContinuousClock *clock)
{
    // The functions below hold the registry weakly, so once it is gone reads give an empty list,
    // stops do nothing and nothing is followed.
    QPointer<TaskRunners> registry(&runners);
    Sources sources;
    sources.read = [registry] { return registry ? ErrandFacts::all(*registry) : QList<ErrandFacts>(); };
    sources.now = std::move(now);
    sources.stopTask = [registry](const QUuid &id) {
        if (!registry)
            return;
        if (const TaskRunners::Runner runner = registry->runner(id))
            runner->stop();
    };
    sources.track = [registry](QObject *context, std::function<void()> changed) {
        return trackRegistry(registry, context, changed);
    };
    sources.clock = clock;
    return std::make_unique<ErrandPresence>(std::move(sources));
}

void ErrandPresence::refresh()
{
    assertMainThread("ErrandPresence::refresh");
    const QList<ErrandFacts> facts = m_sources.read ? m_sources.read() : QList<ErrandFacts>();
    retrack();
    // One time serves both the pick and the wait, so a finished errand that still counts as shown
    // also gets its expiry timed. Publishing comes last because a listener may call refresh()
    // again; its newer tracking and wait are then not overwritten by this older pass.
    const QDateTime t = now();
    std::optional<ErrandSighting> next = sighting(facts, t);
    armLinger(facts, t);
    publish(std::move(next));
}

void ErrandPresence::scheduleRefresh()
{
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    // The timer belongs to this object: a presence that went away is not refreshed.
    QTimer::singleShot(0, this, [this] {
        // Cleared before the refresh, so that a change signalled while it runs can queue another
        // one.
        m_refreshQueued = false;
        refresh();
    });
}

void ErrandPresence::stopTask(const QUuid &id)
{
    if (m_sources.stopTask)
        m_sources.stopTask(id);
}

std::optional<ErrandSighting> ErrandPresence::sighting(const QList<ErrandFacts> &facts, const QDateTime &t)
{
    QList<ErrandCapsule::Candidate<QUuid>> candidates;
    candidates.reserve(facts.size());
    for (const ErrandFacts &each : facts)
        candidates.append(ErrandFacts::candidate(each, t));
    const ErrandCapsule::Pick<QUuid> picked = ErrandCapsule::pick(candidates);
    if (!picked.shown)
        return std::nullopt;
    for (const ErrandFacts &each : facts) {
        if (each.id == *picked.shown)
            return ErrandSighting::of(each, picked.more, t);
    }
    return std::nullopt;
}

std::optional<QDateTime> ErrandPresence::nextLingerEnd(const QList<ErrandFacts> &facts, const QDateTime &t)
{
    std::optional<QDateTime> next;
    for (const ErrandFacts &each : facts) {
        if (!isFinished(each.status))
            continue;
        const QDateTime end = each.updatedAt.addMSecs(qint64(ErrandCapsule::kFinishedShowsSeconds * 1000));
        // An end equal to `t` is already over, as in pick(), so the wait is never of zero length.
        // With errands updated 100 and 250 seconds ago, the ends lie 200 and 50 seconds ahead and
        // the nearer one is taken.
        if (end > t && (!next || end < *next))
            next = end;
    }
    return next;
}

void ErrandPresence::retrack()
{
    for (const QMetaObject::Connection &connection : std::exchange(m_tracked, {}))
        disconnect(connection);
    // Signals queue a refresh rather than run it, so these connections are not torn down in the
    // middle of the signal that reported the change.
    if (m_sources.track)
        m_tracked = m_sources.track(this, [this] { scheduleRefresh(); });
}

void ErrandPresence::armLinger(const QList<ErrandFacts> &facts, const QDateTime &t)
{
    // The old wait goes even when no new one follows, which also clears m_lingerCancel after a
    // wait that has run out.
    cancelLinger();
    const std::optional<QDateTime> end = nextLingerEnd(facts, t);
    if (!end)
        return;
    ContinuousClock *clock = m_sources.clock ? m_sources.clock : &ContinuousClock::standard();
    CancelSource &cancel = m_lingerCancel.emplace();
    // The returned task is dropped and the coroutine runs on by itself, which is why it gets a
    // weak pointer and its own token.
    lingerThenRefresh(QPointer<ErrandPresence>(this), clock, std::chrono::milliseconds(t.msecsTo(*end)),
                      cancel.token());
}

void ErrandPresence::cancelLinger()
{
    // The member is emptied before cancelling, so whatever the cancellation sets off already finds
    // no wait armed.
    if (std::optional<CancelSource> cancel = std::exchange(m_lingerCancel, std::nullopt))
        cancel->cancel();
}

void ErrandPresence::publish(std::optional<ErrandSighting> sighting)
{
    if (sighting == m_current)
        return;
    // Stored before anyone is told, so listeners to currentChanged read the new value from
    // current().
    m_current = std::move(sighting);
    emit currentChanged();
    if (onChange)
        onChange(m_current);
}

QDateTime ErrandPresence::now() const
{
    return m_sources.now ? m_sources.now() : QDateTime::currentDateTimeUtc();
}
