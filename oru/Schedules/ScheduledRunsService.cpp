/*
 * Starts the runs of due schedules as conversations and follows them until an outcome is stored.
 * checkDue() first sweeps the open runs, then start() claims a run in the store, creates the
 * conversation and sends what the schedule asks. After that turnEnded(), errandChanged() and
 * sweep() lead to settle(), which stores the outcome and posts the notice. The store's pending
 * list and last runs are the shared record, so a sweep can pick up runs after a restart. attach()
 * must come before any start.
 */
#include "oru/Schedules/ScheduledRunsService.h"

#include "oru/Chat/ChatSession.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Errands/Runtime/TaskHooks.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Schedules/ScheduleClock.h"
#include "oru/Schedules/ScheduleNotices.h"

namespace {

using Outcome = Schedule::Run::Outcome;

const QLoggingCategory &lcRuns()
{
    return ORU_LOG_APP("schedules");
}

std::optional<PendingRun> pendingOf(const ScheduleStore &store, const QUuid &conversationId)
{
    for (const PendingRun &run : store.pending())
        if (run.conversationId == conversationId)
            return run;
    return std::nullopt;
}

// Open means begun and without an outcome. A waiting run has an outcome and so does not count; a
// missed run has no conversation id to match.
bool isOpenLastRun(const Schedule &schedule, const QUuid &conversationId)
{
    return schedule.lastRun && schedule.lastRun->conversationId == conversationId && !schedule.lastRun->outcome;
}

} // namespace

ScheduledRunsService::ScheduledRunsService(ScheduleStore &store, ScheduleNoticeCenter *notices, Parts parts,
                                           QObject *parent)
    : QObject(parent), m_store(store), m_notices(notices), m_parts(std::move(parts))
{
}

ScheduledRunsService::~ScheduledRunsService()
{
    removeHooks();
}

QDateTime ScheduledRunsService::now() const
{
    return m_parts.now ? m_parts.now() : QDateTime::currentDateTimeUtc();
}

QTimeZone ScheduledRunsService::zone() const
{
    return m_parts.zone ? m_parts.zone() : QTimeZone::systemTimeZone();
}

void ScheduledRunsService::rearm()
{
    if (m_parts.rearm)
        m_parts.rearm(m_store.schedules());
}

void ScheduledRunsService::notify(const Schedule &schedule, Outcome outcome, const std::optional<QUuid> &conversationId)
{
    const std::optional<ScheduleNoticeRequest> request = ScheduleNotices::runNotice(schedule, outcome, conversationId);
    if (request && m_notices)
        m_notices->post(*request);
}

void ScheduledRunsService::withdraw(const QList<QUuid> &scheduleIds)
{
    if (m_notices && !scheduleIds.isEmpty())
        m_notices->withdraw(ScheduleNotices::withdrawIdentifiers(scheduleIds));
}

// ---------------------------------------------------------------- attach and hooks

void ScheduledRunsService::attach(std::shared_ptr<ScheduleConversations> conversations)
{
    assertMainThread("ScheduledRunsService::attach");
    if (m_conversations || !conversations)
        return;
    m_conversations = std::move(conversations);
    installHooks();
    m_conversations->refreshScheduledRunFlags();
    sweep();
}

void ScheduledRunsService::installHooks()
{
    // The hooks are not tied to this object's lifetime, so each lambda holds a guarded pointer and
    // does nothing once the service is gone.
    const QPointer<ScheduledRunsService> self(this);
    ChatSession::turnEndedHook() = [self](const QUuid &conversationId) {
        if (self)
            self->turnEnded(conversationId);
    };
    TaskRunnerHooks::setChangeHook([self](const OruTask &task) {
        if (self)
            self->errandChanged(task);
    });
    TaskScheduleSeams::setScheduledConversationTest([self](const QUuid &conversationId) {
        return self && self->isScheduledConversation(conversationId);
    });
    m_hooksInstalled = true;
}

void ScheduledRunsService::removeHooks()
{
    if (!m_hooksInstalled)
        return;
    m_hooksInstalled = false;
    ChatSession::turnEndedHook() = {};
    TaskRunnerHooks::setChangeHook({});
    TaskScheduleSeams::setScheduledConversationTest({});
}

// ---------------------------------------------------------------- due check and starts

ScheduledRunsService::DueResult ScheduledRunsService::checkDue()
{
    assertMainThread("ScheduledRunsService::checkDue");
    DueResult result;
    if (m_washing)
        return result;
    // Earlier runs are settled before new ones are claimed, because a claim gives the schedule a
    // new last run.
    sweep();
    const QDateTime moment = now();
    const QTimeZone here = zone();
    // Only the first twenty run; any more stay stored without running.
    const QList<Schedule> schedules = m_store.runnable();
    for (const Schedule &schedule : schedules) {
        if (!schedule.enabled)
            continue;
        const std::optional<QDateTime> fire = ScheduleClock::dueFire(schedule, moment, here);
        if (!fire)
            continue;
        const ScheduleClock::Due due = ScheduleClock::classify(*fire, moment);
        if (due.kind == ScheduleClock::Due::Kind::missed) {
            // With no conversation and a final outcome, this run is passed over by sweep(), and no
            // notice is posted. Under the six-hour limit a 02:00 fire first met at 09:00 lands
            // here, while one met at 07:00 goes on to start().
            const Schedule::Run run{*fire, std::nullopt, Outcome::missed};
            // A failed write meets the same fire at the next check.
            m_store.update(schedule.id, [&](Schedule &stored) { stored.record(run, *fire); });
            continue;
        }
        if (start(schedule, *fire))
            result.started.insert(schedule.id);
        else
            result.refused.insert(schedule.id);
    }
    rearm();
    return result;
}

// A due fire stamps the run with its planned time, so an 08:00 fire met at 08:40 is recorded as
// 08:00; a call without a fire uses the present time and hands record() none. An empty return
// means that no conversation was created.
std::optional<QUuid> ScheduledRunsService::start(const Schedule &given, const std::optional<QDateTime> &fire)
{
    assertMainThread("ScheduledRunsService::start");
    // A copy: the caller's may live in the list the run's record replaces.
    const Schedule schedule = given;
    if (!m_conversations || m_washing)
        return std::nullopt;
    const QDateTime at = fire.value_or(now());
    withdraw({schedule.id});
    const bool consent = m_parts.consent ? m_parts.consent()
                                         : AIDataConsentStore::current() == AIDataConsent::allowed;
    // Without consent nothing is sent and the run is recorded as stopped. The notice follows only
    // a successful write: after a failed one the same fire comes up again, and the person would be
    // told at each check.
    if (!consent) {
        const Schedule::Run run{at, std::nullopt, Outcome::stopped};
        if (m_store.update(schedule.id, [&](Schedule &stored) { stored.record(run, fire); })) {
            if (const std::optional<Schedule> stored = m_store.schedule(schedule.id))
                notify(*stored, Outcome::stopped, std::nullopt);
        }
        rearm();
        return std::nullopt;
    }
    const QUuid conversationId = QUuid::createUuid();
    const PendingRun pending{conversationId, schedule.id, false};
    const Schedule::Run run{at, conversationId, std::nullopt};
    // The claim is on disk before anything is sent. After a crash the sweep can then find the run,
    // and isOpenRun() already accepts a turn that ends during send().
    if (!m_store.claim(pending, [&](Schedule &stored) { stored.record(run, fire); })) {
        qCInfo(lcRuns()) << "a due run could not be recorded; it is tried again at the next check";
        rearm();
        return std::nullopt;
    }
    m_conversations->insert(conversationId, schedule.label);
    // When nothing was sent there is no turn to wait for, so the run is closed from here. The
    // caller still gets the conversation id and counts the run as started.
    if (m_conversations->send(conversationId, schedule.ask) == ScheduleConversations::Sent::nothing)
        turnEnded(conversationId);
    rearm();
    return conversationId;
}

// ---------------------------------------------------------------- saving and deleting

Schedule ScheduledRunsService::prepared(const Schedule &schedule, const std::optional<Schedule> &stored) const
{
    Schedule copy = schedule;
    copy.label = copy.label.trimmed();
    if (!stored) {
        copy.armedAt = now();
        return copy;
    }
    // History comes from the store, not from the caller, whose copy may be older than a run
    // recorded meanwhile.
    copy.lastRun = stored->lastRun;
    copy.createdAt = stored->createdAt;
    // Changed timing switches the schedule on, arms it from now and drops the claim made under the
    // old times. Otherwise the stored values stand: an edit that leaves the timing alone keeps a
    // disabled schedule disabled, whatever the caller put in enabled.
    if (Schedule::timingDiffers(copy, *stored)) {
        copy.enabled = true;
        copy.armedAt = now();
        copy.claimedAt = std::nullopt;
    } else {
        copy.enabled = stored->enabled;
        copy.armedAt = stored->armedAt;
        copy.claimedAt = stored->claimedAt;
    }
    return copy;
}

std::optional<QString> ScheduledRunsService::save(const Schedule &schedule)
{
    assertMainThread("ScheduledRunsService::save");
    if (m_washing)
        return refusalText();
    // Counted before the save, because permission is asked when the list goes from empty to one.
    // It is therefore asked again when a schedule is made after all were deleted.
    const qsizetype before = m_store.schedules().size();
    const Schedule toStore = prepared(schedule, m_store.schedule(schedule.id));
    if (std::optional<QString> problem = m_store.save(toStore))
        return problem;
    rearm();
    if (before == 0) {
        if (m_notices)
            m_notices->askPermission();
        emit permissionAsked();
        rearm();
    }
    return std::nullopt;
}

std::optional<QString> ScheduledRunsService::remove(const QUuid &given)
{
    assertMainThread("ScheduledRunsService::remove");
    // The id may live in the list the removal replaces.
    const QUuid id = given;
    if (m_conversations)
        m_conversations->refreshScheduledRunFlags();
    // Gathered first, since the removal also drops the pending runs. The sessions are released
    // only after the store has accepted the removal, so a refused one leaves the runs going.
    QList<QUuid> runs;
    for (const PendingRun &run : m_store.pending())
        if (run.scheduleId == id)
            runs.append(run.conversationId);
    if (m_washing || !m_store.remove(id))
        return refusalText();
    for (const QUuid &conversationId : std::as_const(runs))
        release(conversationId);
    withdraw({id});
    rearm();
    return std::nullopt;
}

bool ScheduledRunsService::erase()
{
    assertMainThread("ScheduledRunsService::erase");
    if (m_conversations)
        m_conversations->refreshScheduledRunFlags();
    QList<QUuid> ids;
    for (const Schedule &schedule : m_store.schedules())
        ids.append(schedule.id);
    withdraw(ids);
    if (m_conversations)
        for (const QUuid &conversationId : m_conversations->held())
            release(conversationId);
    const bool gone = m_store.wash();
    if (m_parts.rearm)
        m_parts.rearm({});
    return gone;
}

// ---------------------------------------------------------------- following runs

std::optional<Outcome> ScheduledRunsService::outcomeOf(TaskStatus status)
{
    // Approving counts as waiting, and failed as stopped. Running and paused decide nothing, so
    // settleByErrand() then leaves the run open.
    switch (status) {
    case TaskStatus::waiting:
    case TaskStatus::approving:
        return Outcome::waiting;
    case TaskStatus::done:
        return Outcome::done;
    case TaskStatus::stopped:
    case TaskStatus::failed:
        return Outcome::stopped;
    case TaskStatus::running:
    case TaskStatus::paused:
        return std::nullopt;
    }
    return std::nullopt;
}

void ScheduledRunsService::settleByErrand(const QUuid &conversationId, TaskStatus status)
{
    if (const std::optional<Outcome> outcome = outcomeOf(status))
        settle(conversationId, *outcome);
}

bool ScheduledRunsService::isOpenRun(const QUuid &conversationId) const
{
    if (pendingOf(m_store, conversationId))
        return true;
    const QList<Schedule> &schedules = m_store.schedules();
    return std::any_of(schedules.cbegin(), schedules.cend(),
                       [&](const Schedule &s) { return isOpenLastRun(s, conversationId); });
}

bool ScheduledRunsService::isScheduledConversation(const QUuid &conversationId) const
{
    if (m_store.ownsConversation(conversationId))
        return true;
    const QList<Schedule> &schedules = m_store.schedules();
    return std::any_of(schedules.cbegin(), schedules.cend(),
                       [&](const Schedule &s) { return ScheduleStore::isWaiting(s, conversationId); });
}

void ScheduledRunsService::turnEnded(const QUuid &conversationId)
{
    if (!m_conversations || !isOpenRun(conversationId))
        return;
    // An errand outranks the messages: the chat session is let go and errandChanged() brings the
    // later outcome. Without an errand, an answer still streaming decides nothing, and the session
    // stays held for the next end of turn.
    if (const std::optional<TaskStatus> errand = m_conversations->latestErrandStatus(conversationId)) {
        // The errand carries the run from here.
        release(conversationId);
        settleByErrand(conversationId, *errand);
        return;
    }
    const std::optional<Outcome> decided = outcome(m_conversations->recentMessages(conversationId), true);
    if (!decided)
        return;
    release(conversationId);
    settle(conversationId, *decided);
}

void ScheduledRunsService::errandChanged(const OruTask &task)
{
    if (!task.conversationId)
        return;
    const QUuid conversationId = *task.conversationId;
    if (task.status == TaskStatus::running) {
        const std::optional<PendingRun> pending = pendingOf(m_store, conversationId);
        if (pending && pending->told)
            m_store.reopen(conversationId);
        return;
    }
    settleByErrand(conversationId, task.status);
}

void ScheduledRunsService::settle(const QUuid &conversationId, Outcome outcome)
{
    const std::optional<PendingRun> pending = pendingOf(m_store, conversationId);
    // Without a pending entry, the open last run names the schedule. If neither matches, the run
    // is already settled or is no scheduled one, so a repeated report of a final outcome ends
    // here.
    std::optional<QUuid> scheduleId;
    if (pending) {
        scheduleId = pending->scheduleId;
    } else {
        for (const Schedule &schedule : m_store.schedules())
            if (isOpenLastRun(schedule, conversationId)) {
                scheduleId = schedule.id;
                break;
            }
    }
    if (!scheduleId)
        return;
    if (!m_store.schedule(*scheduleId)) {
        // Its schedule is gone: the run ends quietly.
        release(conversationId);
        QList<PendingRun> runs = m_store.pending();
        runs.removeIf([&](const PendingRun &r) { return r.conversationId == conversationId; });
        m_store.write(m_store.schedules(), runs);
        return;
    }
    if (outcome == Outcome::waiting && pending && pending->told)
        return;
    // Say waiting is stored and posted: a second waiting returns above, and done directly after it
    // is stored without another notice. If the errand ran in between, errandChanged() has asked
    // the store to reopen the run first.
    const bool told = pending && pending->told;
    if (!m_store.settle(conversationId, *scheduleId, outcome))
        return;
    if (!told)
        if (const std::optional<Schedule> stored = m_store.schedule(*scheduleId))
            notify(*stored, outcome, conversationId);
}

void ScheduledRunsService::sweep()
{
    if (!m_conversations)
        return;
    // The ids are copied out because settling replaces the store's lists. A run in flight can
    // stand in both lists, and the set below keeps it from being handled twice.
    QList<QUuid> ids;
    for (const Schedule &schedule : m_store.schedules())
        if (schedule.lastRun && schedule.lastRun->conversationId && !schedule.lastRun->outcome)
            ids.append(*schedule.lastRun->conversationId);
    for (const PendingRun &run : m_store.pending())
        ids.append(run.conversationId);
    QSet<QUuid> seen;
    for (const QUuid &conversationId : std::as_const(ids)) {
        if (seen.contains(conversationId))
            continue;
        seen.insert(conversationId);
        if (const std::optional<TaskStatus> errand = m_conversations->latestErrandStatus(conversationId)) {
            release(conversationId);
            settleByErrand(conversationId, *errand);
            continue;
        }
        const QList<ScheduleMessageFacts> messages = m_conversations->recentMessages(conversationId);
        // No session holds the conversation, as after a restart. A streaming answer is left alone
        // if it is live, else resumed if it can be. When neither applies, outcome() below is asked
        // with held false and calls it stopped.
        if (!m_conversations->holds(conversationId)) {
            if (const std::optional<ScheduleMessageFacts> answer = streamingAnswer(messages)) {
                if (m_conversations->isLiveAnswer(answer->id))
                    continue;
                if (canResume(*answer) && resume(conversationId))
                    continue;
            }
        }
        if (const std::optional<Outcome> decided = outcome(messages, m_conversations->holds(conversationId))) {
            release(conversationId);
            settle(conversationId, *decided);
        }
    }
}

bool ScheduledRunsService::resume(const QUuid &conversationId)
{
    if (!m_conversations || !m_conversations->resume(conversationId))
        return false;
    // The resumed turn may already be over; turnEnded() settles it then, and leaves the run open
    // while the answer still streams.
    turnEnded(conversationId);
    return true;
}

void ScheduledRunsService::release(const QUuid &conversationId)
{
    if (m_conversations)
        m_conversations->release(conversationId);
}

std::optional<ScheduleMessageFacts> ScheduledRunsService::streamingAnswer(const QList<ScheduleMessageFacts> &newestFirst)
{
    for (const ScheduleMessageFacts &message : newestFirst) {
        if (message.role != QLatin1String("assistant") || message.gone)
            continue;
        if (message.statusRaw == QLatin1String("streaming"))
            return message;
        return std::nullopt;
    }
    return std::nullopt;
}

bool ScheduledRunsService::canResume(const ScheduleMessageFacts &answer)
{
    // A plain answer needs just its client turn id. An agent turn needs its request as well, so
    // agentTurn true with hasAgentRequest false cannot be resumed.
    return answer.hasClientTurnId && (!answer.agentTurn || answer.hasAgentRequest);
}

// Judges by the newest assistant message that is not gone. A user message followed by an older
// answer in error gives stopped, whatever held says; a streaming answer gives none with held true
// and stopped with held false.
std::optional<Outcome> ScheduledRunsService::outcome(const QList<ScheduleMessageFacts> &newestFirst, bool held)
{
    if (newestFirst.isEmpty())
        return Outcome::stopped;
    for (const ScheduleMessageFacts &message : newestFirst) {
        if (message.role != QLatin1String("assistant") || message.gone)
            continue;
        const std::optional<MessageStatus> status = messageStatusFromRaw(message.statusRaw);
        // A status that cannot be read counts as done, so such a run does not stay open for good.
        if (!status || *status == MessageStatus::Done)
            return Outcome::done;
        if (*status == MessageStatus::Error)
            return Outcome::stopped;
        // Streaming or queued: still coming while a session waits for it.
        if (held)
            return std::nullopt;
        return Outcome::stopped;
    }
    const bool queuedQuestion = std::any_of(newestFirst.cbegin(), newestFirst.cend(), [](const ScheduleMessageFacts &m) {
        return m.role == QLatin1String("user") && m.statusRaw == QLatin1String("queued");
    });
    // There is no answer yet but a question is still queued, so the run stays open, held or not.
    // With no queued question either, nothing is on its way and the run is stopped.
    if (queuedQuestion)
        return std::nullopt;
    return Outcome::stopped;
}
