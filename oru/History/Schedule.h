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
};

// A schedule handed to the schedule editor, and whether it is a new one.
struct ScheduleEditing
{
    Schedule schedule;
    bool isNew = true;

    bool operator==(const ScheduleEditing &) const = default;
};
