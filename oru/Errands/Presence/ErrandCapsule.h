#pragma once
// The rules of the errand capsule: which of several errands the status menu
// shows and how many others are still live, the one-line status text and
// mark for each phase, how titles and lines are made fit for one display
// line, and how the runner's first-person stop notes read elsewhere.
//
// Pure functions of their arguments; any thread (the presence calls them on
// the interface thread whenever it refreshes).
#include "oru/Platform/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

namespace ErrandCapsule {

// The phase of one errand as the capsule sees it.
enum class Phase { working, approving, waiting, paused, done, stopped, failed };

QString toRaw(Phase phase);
// A text that names no phase gives none.
std::optional<Phase> phaseFromRaw(const QString &raw);
// working, approving and waiting.
bool isLive(Phase phase);
// approving and waiting.
bool needsPerson(Phase phase);
// done, stopped and failed. A paused errand is neither live nor finished.
bool isFinished(Phase phase);

// The small mark drawn beside the line (its order differs from the phase's).
enum class Mark { working, needs, paused, done, failed, stopped };

QString toRaw(Mark mark);
std::optional<Mark> markFromRaw(const QString &raw);

// One errand offered to the pick.
template<typename Id>
struct Candidate
{
    Id id;
    Phase phase = Phase::working;
    // From the errand's creation to now; may be negative for a clock that went back.
    double startedSecondsAgo = 0;
    // From its last update to now, never below 0; present only for a finished errand.
    std::optional<double> endedSecondsAgo;

    bool operator==(const Candidate &) const = default;
};

// The errand to show (none qualifies: absent) and how many other errands are live.
template<typename Id>
struct Pick
{
    std::optional<Id> shown;
    qint64 more = 0;

    bool operator==(const Pick &) const = default;
};

// A finished errand stays in view this long after its last update.
inline constexpr double kFinishedShowsSeconds = 300;

// The rank of a phase in the pick: needing the person first, then working,
// then paused, then recently finished.
int pickTier(Phase phase);

// Chooses the errand to show. Within a tier the most recent one wins (started
// last; for finished errands, ended last); on equal ages the earlier one in
// the list stays. Paused and finished errands never count in `more`.
template<typename Id>
Pick<Id> pick(const QList<Candidate<Id>> &candidates)
{
    const Candidate<Id> *best = nullptr;
    auto age = [](const Candidate<Id> &c) { return isFinished(c.phase) ? *c.endedSecondsAgo : c.startedSecondsAgo; };
    for (const Candidate<Id> &candidate : candidates) {
        const bool kept = !isFinished(candidate.phase)
                          || (candidate.endedSecondsAgo && *candidate.endedSecondsAgo < kFinishedShowsSeconds);
        if (!kept)
            continue;
        if (!best || pickTier(candidate.phase) < pickTier(best->phase)
            || (pickTier(candidate.phase) == pickTier(best->phase) && age(candidate) < age(*best)))
            best = &candidate;
    }
    Pick<Id> result;
    if (best)
        result.shown = best->id;
    for (const Candidate<Id> &candidate : candidates) {
        if (isLive(candidate.phase) && (!result.shown || !(candidate.id == *result.shown)))
            ++result.more;
    }
    return result;
}

// What the capsule displays for the picked errand.
struct Shown
{
    QString title;
    QString line;
    Mark mark = Mark::working;
    bool stop = false;      // offer the stop control (live phases only)
    bool close = false;     // offer the close control (not live)
    bool clockRuns = false; // the elapsed-time clock runs (live phases only)

    bool operator==(const Shown &) const = default;

    // {"title", "line", "mark", "stop", "close", "clockRuns"}, every key
    // required on reading; an unknown mark is a Json::TypeError.
    Json::Value toJson() const;
    static Shown fromJson(const Json::Value &value);
};
size_t qHash(const Shown &shown, size_t seed = 0);

// The title an errand without one shows.
inline constexpr const char16_t *kUntitled = u"O.ru errand";
// The line of a working errand whose step text has nothing in it.
inline constexpr const char16_t *kThinking = u"Thinking…";

struct Line
{
    QString line;
    Mark mark = Mark::working;

    bool operator==(const Line &) const = default;
};

// The status line and mark of a phase; for working, the step text trimmed
// (or "Thinking…" when it has nothing).
Line line(Phase phase, const std::optional<QString> &stepText);

// Every control character (tab, line breaks and the rest) becomes one space;
// nothing else changes.
QString blankControls(const QString &text);
// Longest display text, in UTF-8 bytes, and what a longer one is cut to
// before the ellipsis.
inline constexpr qsizetype kCleanLimitBytes = 512;
inline constexpr qsizetype kCleanCutBytes = 509;
// Makes a text fit for one display line: controls blanked, then a text over
// 512 UTF-8 bytes cut to the whole characters within 509 bytes plus "…".
QString clean(const QString &text);

// The runner's first-person stop notes in the third person, for display
// outside the errand; any other text (even with something around them)
// comes back unchanged.
QString thirdPersonNote(const QString &text);

size_t qHash(Phase phase, size_t seed = 0);
size_t qHash(Mark mark, size_t seed = 0);

} // namespace ErrandCapsule
