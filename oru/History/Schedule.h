#pragma once
// A scheduled ask as the history drafts it from a conversation. The
// schedules themselves (store, clock, editor) live elsewhere; this is the
// value they take, field for field.
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

struct Schedule
{
    enum class Repeat { once, daily, weekdays, days };

    // One run of a schedule: when it fired, the conversation it started (if
    // any) and how it went (none while it is still going).
    struct Run
    {
        enum class Outcome { done, waiting, stopped, missed };

        QDateTime at = {};
        std::optional<QUuid> conversationId = std::nullopt;
        std::optional<Outcome> outcome = std::nullopt;

        bool operator==(const Run &) const = default;
    };

    QUuid id;
    QString label;
    QString ask;
    int hour = 8;   // 0-23
    int minute = 0; // 0-59
    Repeat repeat = Repeat::daily;
    QList<int> days; // weekdays, 1 = Monday … 7 = Sunday
    bool enabled = true;
    QDateTime createdAt;
    std::optional<Run> lastRun; // the most recent run; never for a draft
    std::optional<QDateTime> armedAt;
    std::optional<QDateTime> claimedAt;

    bool operator==(const Schedule &) const = default;

    // The sentence of the first rule the schedule breaks (label, ask, time,
    // days, in that order), or none when it may be stored.
    std::optional<QString> problem() const;
    // The instant after which fire times count: the later of when it was
    // armed (its creation when never armed) and the last fire handled.
    QDateTime anchor() const;
    // The weekdays it fires on (1 = Monday … 7 = Sunday, as stored); none
    // for a schedule that fires every day it runs (once, daily).
    std::optional<QList<int>> calendarWeekdays() const;
    // Makes the run the last one. With the fire time it handled, the
    // handled mark moves forward to it and a one-time schedule goes off;
    // a run started on demand (no fire time) changes nothing else.
    void record(const Run &run, const std::optional<QDateTime> &fire);
    // Switching on re-arms at `now`, so fires that passed while it was off
    // neither run nor count as missed.
    void setEnabled(bool on, const QDateTime &now);
    // Whether the time of day or the repeat differ (days as a set when both
    // repeat on days); label, ask and the switch do not count.
    static bool timingDiffers(const Schedule &a, const Schedule &b);

    static constexpr int kLabelLimit = 60;      // user-perceived characters
    static constexpr int kAskLimit = 50000;     // UTF-16 code units
};

// A schedule handed to the schedule editor, and whether it is a new one.
struct ScheduleEditing
{
    Schedule schedule;
    bool isNew = true;

    bool operator==(const ScheduleEditing &) const = default;
};
