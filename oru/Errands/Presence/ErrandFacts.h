#pragma once
// The one summary of an errand the presence works from: the stored record
// joined with what its runner and approval gate know right now. From it come
// the errand's capsule phase, its candidate for the pick, and, for the errand
// picked, its sighting.
//
// Reading facts never makes a runner. Everything but the readers over the
// registry is a pure function of the facts and the given time.
//
// Threads: interface thread (the store, the runners and the gates live there).
#include "oru/Client/OruTask.h"
#include "oru/Errands/Presence/ErrandActivityState.h"
#include "oru/Errands/Presence/ErrandCapsule.h"

#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

class TaskRunnerControl;
class TaskRunners;

struct ErrandFacts
{
    QUuid id;
    std::optional<QUuid> conversationId;
    QString title;
    TaskStatus status = TaskStatus::running;
    QDateTime createdAt;
    QDateTime updatedAt;
    // The errand has a runner whose work task runs now.
    bool working = false;
    // `working`, and the runner was asked to pause.
    bool pausing = false;
    // The runner's approval gate holds a pending card.
    bool approvalUp = false;
    // The runner's activity line: what it does now.
    std::optional<QString> step;

    bool operator==(const ErrandFacts &) const = default;

    // The facts of every stored errand the presence may show, in the store's
    // order; records of a later generation (version 2 or more) are left out.
    static QList<ErrandFacts> all(const TaskRunners &runners);
    // One errand's facts: its runner's live record and state when the runner
    // exists, else the record as given with nothing running.
    static ErrandFacts of(const OruTask &task, const TaskRunners &runners);
    // The same with the runner given (none: nothing running).
    static ErrandFacts of(const OruTask &stored, const TaskRunnerControl *runner);

    // Waiting, finished and pausing decide first; an approving errand shows as
    // approving only while its card is up; otherwise working while its runner
    // works and paused while it does not.
    static ErrandCapsule::Phase phase(const ErrandFacts &facts);
    static ErrandCapsule::Candidate<QUuid> candidate(const ErrandFacts &facts, const QDateTime &now);

    // Seconds from the last update to now, never below 0.
    double endedSecondsAgo(const QDateTime &now) const;
};
