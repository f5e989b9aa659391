#pragma once
// schedule_create, schedule_list and schedule_delete: the model's hands on
// the schedules stored on this computer, each of which later starts an ask
// as a new conversation.
//
// What a caller may rely on:
// - The writing tools show a card ("Add a schedule", "Delete a schedule")
//   and check everything again right before they write, on the interface
//   thread, where the schedules live.
// - A call made again under the same call key (a replay after a lost reply)
//   does not act twice: a create finds the schedule it made (its id comes
//   from the call key), and a delete reports the removal it already made.
// - The tools keep nothing between calls but that record of removals; every
//   card and run asks for the schedules afresh.
#include "oru/Errands/Runtime/TaskScheduleSeams.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLocale>
#include <QString>
#include <QTimeZone>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The checked arguments of schedule_create.
struct TaskScheduleRequest
{
    QString label; // trimmed
    QString ask;   // trimmed
    int hour = 0;
    int minute = 0;
    Schedule::Repeat repeat = Schedule::Repeat::once;
    QList<int> days; // 1 = Monday … 7 = Sunday, once each, Monday first; empty unless repeat is days

    bool operator==(const TaskScheduleRequest &) const = default;

    // Reads "time", "label", "ask", "repeat" and "days" in that order; the
    // first that is wrong throws its TaskToolRefusal.
    static TaskScheduleRequest parse(const TaskArguments &arguments);
};

namespace TaskScheduleTexts {
// "once", "daily", "weekdays", "days".
QString repeatRaw(Schedule::Repeat repeat);
// "done", "waiting", "stopped", "missed".
QString outcomeRaw(Schedule::Run::Outcome outcome);
// "mon" … "sun" for 1 … 7.
QString dayRaw(int day);
// The time in the locale's short style, " · ", then "Once", "Daily",
// "Weekdays" or the short names of the days, Monday first, joined by ", ".
QString whenText(const Schedule &schedule, const QLocale &locale);
} // namespace TaskScheduleTexts

// The fixed namespace schedule ids are derived from.
const QUuid &scheduleIdNamespace();
// The id of the schedule a call makes: a random one for an empty key, the
// key itself when it is UUID text, else the version-5 UUID of the key in
// scheduleIdNamespace().
QUuid scheduleIdFromCallKey(const QString &key);
// The next time the schedule fires after the runs' now, "yyyy-MM-ddTHH:mm"
// in the runs' zone; none when there is none.
std::optional<QString> scheduleNextFireText(const Schedule &schedule, const ScheduledRuns &runs);

// Removals made by schedule_delete, by call key, so that the same call made
// again reports the removal instead of "no schedule has that id". One per
// process; a wash of local data empties it. Any thread.
class TaskScheduleRemovals
{
public:
    static TaskScheduleRemovals &shared();

    void keep(const QString &callKey, const QUuid &id, const QString &label);
    // The label of the schedule removed under this key with this id.
    std::optional<QString> removed(const QString &callKey, const QUuid &id) const;
    void forgetAll();

    // The most kept at once; the oldest go first.
    static constexpr int kLimit = 200;

private:
    struct Entry
    {
        QString callKey;
        QUuid id;
        QString label;
    };
    mutable std::mutex m_lock;
    QList<Entry> m_entries;
};

struct TaskScheduleTools
{
    // The schedules to work on; asked afresh on the interface thread for
    // every card and run.
    std::function<std::shared_ptr<ScheduledRuns>()> runs = &TaskScheduleSeams::scheduledRuns;
    // The record of removals; null: TaskScheduleRemovals::shared().
    TaskScheduleRemovals *removals = nullptr;
    // The person's locale for card and result lines; empty: the system locale.
    std::function<QLocale()> locale = {};

    static constexpr int kMaxSchedules = 20;
};

// The three tools.
TaskToolFamily makeScheduleTools(const TaskScheduleTools &tools = {});
// The runtime's schedules maker (TaskToolFamilies::schedules).
TaskToolFamilies::Maker makeScheduleFamily(TaskScheduleTools tools = {});
