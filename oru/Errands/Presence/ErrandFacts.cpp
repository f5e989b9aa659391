/*
 * Turns a stored errand and the momentary state of its runner into one plain snapshot, then
 * derives everything shown from that snapshot. Records go through of(), which prefers the runner's
 * copy; phase() reduces the snapshot to one phase, which feeds both the candidate for the pick and
 * the sighting. The time is passed in, so one refresh can judge its errands at the same moment.
 */
#include "oru/Errands/Presence/ErrandFacts.h"

#include "oru/Errands/Runtime/TaskRunner.h"
#include "oru/Errands/Runtime/TaskRunners.h"
#include "oru/Errands/Runtime/TaskStore.h"

#include <algorithm>

using ErrandCapsule::Phase;

QList<ErrandFacts> ErrandFacts::all(const TaskRunners &runners)
{
    QList<ErrandFacts> facts;
    const TaskStore *store = runners.store();
    if (!store)
        return facts;
    for (const OruTask &task : store->tasks()) {
        // A record of a later program is only a read-only placeholder here.
        if (task.version.value_or(OruTask::kCurrentVersion) > OruTask::kCurrentVersion)
            continue;
        facts.append(of(task, runners));
    }
    return facts;
}

ErrandFacts ErrandFacts::of(const OruTask &task, const TaskRunners &runners)
{
    const TaskRunners::Runner runner = runners.existingRunner(task.id);
    return of(task, runner.get());
}

ErrandFacts ErrandFacts::of(const OruTask &stored, const TaskRunnerControl *runner)
{
    // The runner's copy is the live one; the stored list may lag behind it.
    const OruTask &task = runner ? runner->task() : stored;
    ErrandFacts facts;
    facts.id = task.id;
    facts.conversationId = task.conversationId;
    facts.title = task.title;
    facts.status = task.status;
    facts.createdAt = task.createdAt;
    facts.updatedAt = task.updatedAt;
    if (!runner)
        return facts;
    facts.working = runner->isWorking();
    // Only a TaskRunner offers these three. With another kind of runner, pausing and approvalUp
    // stay false and step stays absent, so an approving errand then reads as working or paused.
    if (const auto *live = dynamic_cast<const TaskRunner *>(runner)) {
        facts.pausing = facts.working && live->interruption() == TaskStatus::paused;
        facts.approvalUp = live->approver().hasPending();
        facts.step = live->activity();
    }
    return facts;
}

// The status alone settles waiting and finished errands. For the rest the runner's state decides:
// running with no working runner gives paused, and approving with the card gone but work going on
// gives working.
Phase ErrandFacts::phase(const ErrandFacts &facts)
{
    switch (facts.status) {
    case TaskStatus::waiting:
        return Phase::waiting;
    case TaskStatus::done:
        return Phase::done;
    case TaskStatus::stopped:
        return Phase::stopped;
    case TaskStatus::failed:
        return Phase::failed;
    case TaskStatus::running:
    case TaskStatus::approving:
    case TaskStatus::paused:
        break;
    }
    if (facts.pausing)
        return Phase::paused;
    if (facts.status == TaskStatus::approving && facts.approvalUp)
        return Phase::approving;
    return facts.working ? Phase::working : Phase::paused;
}

double ErrandFacts::endedSecondsAgo(const QDateTime &now) const
{
    return std::max(0.0, double(updatedAt.msecsTo(now)) / 1000.0);
}

ErrandCapsule::Candidate<QUuid> ErrandFacts::candidate(const ErrandFacts &facts, const QDateTime &now)
{
    ErrandCapsule::Candidate<QUuid> candidate;
    candidate.id = facts.id;
    candidate.phase = phase(facts);
    candidate.startedSecondsAgo = double(facts.createdAt.msecsTo(now)) / 1000.0;
    // pick() skips a finished errand that lacks this value, so without it the errand would never
    // be shown.
    if (isFinished(facts.status))
        candidate.endedSecondsAgo = facts.endedSecondsAgo(now);
    return candidate;
}

std::optional<ErrandSighting> ErrandSighting::of(const ErrandFacts &facts, qint64 more, const QDateTime &now)
{
    // The bound agrees with pick(): an age of 299.9 seconds still shows, exactly 300 does not.
    if (isFinished(facts.status) && facts.endedSecondsAgo(now) >= ErrandCapsule::kFinishedShowsSeconds)
        return std::nullopt;
    const Phase phase = ErrandFacts::phase(facts);
    const bool live = ErrandCapsule::isLive(phase);
    const ErrandCapsule::Line line = ErrandCapsule::line(phase, facts.step);

    // A title of nothing but spaces counts as empty and falls back to kUntitled.
    const QString title = facts.title.trimmed();
    ErrandActivityState state;
    state.taskId = facts.id;
    state.conversationId = facts.conversationId;
    state.shown.title = ErrandCapsule::clean(title.isEmpty() ? QString::fromUtf16(ErrandCapsule::kUntitled) : title);
    state.shown.line = ErrandCapsule::clean(line.line);
    state.shown.mark = line.mark;
    // A pausing errand has the phase paused, so it offers close instead of stop although its
    // runner still works.
    state.shown.stop = live;
    state.shown.close = !live;
    state.shown.clockRuns = live;
    state.more = more;
    state.startedAt = facts.createdAt;
    // A pausing errand has not stopped yet: its clock reads the moment of each refresh.
    if (!live)
        state.stoppedAt = facts.pausing ? now : facts.updatedAt;
    return ErrandSighting{phase, state};
}
