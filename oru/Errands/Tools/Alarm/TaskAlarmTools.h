#pragma once
// alarm_create: sets an alarm on the device for the next time a given hour
// and minute come round, with a short label. A writing tool behind the
// device-data gate (door "alarm_create").
//
// This desktop has no alarm service: its device bundle leaves the alarm
// source absent and the tool never enters a desktop errand's table. The
// family is complete for a source a paired phone supplies; tests use
// TaskAlarmMemory.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Errands/Tools/Health/TaskPhoneAccess.h"

#include <QCoroTask>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <functional>
#include <memory>

struct TaskDeviceSources;

class TaskAlarmScheduling : public TaskDeviceSource
{
public:
    // Sets one alarm at `at` with `label`; throws when it cannot.
    virtual QCoro::Task<void> setAlarm(QDateTime at, QString label) = 0;
};

// Alarms kept in memory; for tests.
class TaskAlarmMemory final : public TaskAlarmScheduling
{
public:
    TaskDeviceAccess access() const override { return accessState.access(); }
    QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) override;
    QCoro::Task<void> setAlarm(QDateTime at, QString label) override;

    TaskPhoneAccessState accessState;
    std::function<void()> failure; // thrown by setAlarm when set

    struct Alarm
    {
        QDateTime at;
        QString label;
    };
    QList<Alarm> alarms;
};

struct TaskAlarmTools
{
    std::shared_ptr<TaskAlarmScheduling> alarms;
    std::shared_ptr<TaskDeviceDenials> denials;
    // The clock; empty: the system clock.
    std::function<QDateTime()> now = {};
    // The calendar; empty: the computer's zone at the moment of the call.
    std::function<TaskDayCalendar()> calendar = {};

    static constexpr int kMaxLabel = 60; // UTF-16 code units

    struct Request
    {
        QTime time;
        QString label; // trimmed
    };
    // "time" (exactly HH:mm, ASCII digits) then "label" (1 to 60 UTF-16 units
    // once trimmed); throws TaskToolRefusal for the first that is wrong.
    static Request parseArguments(const TaskArguments &arguments);
    // The first moment after `now` whose local time is `time`: a time skipped
    // by a clock change falls on the next time that exists, a time that
    // happens twice on the first of the two.
    static QDateTime nextDate(const QTime &time, const QDateTime &now, const TaskDayCalendar &calendar);
};

// "alarm_create" behind its door.
TaskToolFamily makeAlarmTools(const TaskAlarmTools &tools);
// The device table's alarm maker: no tools unless the bundle has an alarm source.
TaskToolFamily makeAlarmFamily(const TaskDeviceSources &sources);
