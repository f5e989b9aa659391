#pragma once
// The one errand the capsule shows, as a plain value: which errand, in which
// conversation, what the capsule displays for it, how many other errands are
// live, and when it started and stopped moving. The presence rebuilds it from
// scratch on every refresh and publishes it paired with the errand's phase
// (ErrandSighting) only when either differs from what it holds.
//
// Plain values; built, compared and read on the interface thread.
#include "oru/Errands/Presence/ErrandCapsule.h"
#include "oru/Platform/Json.h"

#include <QDateTime>
#include <QHashFunctions>
#include <QUuid>

#include <optional>

struct ErrandFacts;

struct ErrandActivityState
{
    QUuid taskId;
    std::optional<QUuid> conversationId;
    ErrandCapsule::Shown shown;
    qint64 more = 0;
    QDateTime startedAt;
    // Absent while the errand is live; otherwise when it stopped moving.
    std::optional<QDateTime> stoppedAt;
    // Reserved for a capsule that marks a state as out of date; nothing sets it yet.
    std::optional<QDateTime> staleAt;

    bool operator==(const ErrandActivityState &) const = default;

    // {"taskId", "conversationId", "shown", "more", "startedAt", "stoppedAt",
    // "staleAt"}: the optional ones written only when present; the others
    // required on reading (Json::TypeError). UUIDs as upper-case hyphenated
    // text, times as ISO-8601 UTC with milliseconds.
    Json::Value toJson() const;
    static ErrandActivityState fromJson(const Json::Value &value);
};
size_t qHash(const ErrandActivityState &state, size_t seed = 0);

// The phase of the shown errand paired with its capsule state.
struct ErrandSighting
{
    ErrandCapsule::Phase phase = ErrandCapsule::Phase::working;
    ErrandActivityState state;

    bool operator==(const ErrandSighting &) const = default;

    // The sighting of the picked errand with the pick's count of other live
    // errands; none for a finished errand last updated 300 seconds or more
    // ago. (Defined with the facts.)
    static std::optional<ErrandSighting> of(const ErrandFacts &facts, qint64 more, const QDateTime &now);
};
