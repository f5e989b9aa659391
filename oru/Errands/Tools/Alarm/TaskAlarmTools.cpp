/*
 * Turns a clock time and a label into one alarm on a device's alarm source, and puts that tool
 * behind its access door. The door gets two callables, one that runs the tool and one that only
 * checks the arguments; both use the same parser, so they refuse the same input. A run parses
 * first, reads the clock and calendar once, picks the moment, awaits the source and only then
 * builds its JSON reply.
 */
#include "oru/Errands/Tools/Alarm/TaskAlarmTools.h"

#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Tools/Alarm/TaskClockTime.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

namespace {

QCoro::Task<TaskToolOutcome> createAlarm(TaskAlarmTools tools, TaskArguments arguments, TaskDeviceGrant)
{
    const TaskAlarmTools::Request request = TaskAlarmTools::parseArguments(arguments);
    const QDateTime now = tools.now ? tools.now() : QDateTime::currentDateTimeUtc();
    const TaskDayCalendar calendar = tools.calendar ? tools.calendar() : TaskDayCalendar::current();
    const QDateTime at = TaskAlarmTools::nextDate(request.time, now, calendar);
    QCoro::Task<void> setting = tools.alarms->setAlarm(at, request.label);
    // If the source throws, the exception leaves here, so a reply marked done exists only after
    // the alarm was set.
    co_await std::move(setting);
    TaskToolOutcome outcome;
    // The reply is written in the zone that chose the moment, so its date shows whether the alarm
    // falls today or on a later day.
    outcome.content =
        TaskJSON::object({{QStringLiteral("time"), TaskJSON::string(posixDateFormatter(
                                                         QStringLiteral("yyyy-MM-dd'T'HH:mm"), calendar.zone)
                                                                         .string(at))},
                          {QStringLiteral("label"), TaskJSON::string(request.label)}})
            .text();
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}

} // namespace

QCoro::Task<TaskDeviceAccess> TaskAlarmMemory::requestAccess(CancelToken cancel)
{
    co_return accessState.request(cancel);
}

QCoro::Task<void> TaskAlarmMemory::setAlarm(QDateTime at, QString label)
{
    // Called before the append, so a failure that throws leaves the list unchanged.
    if (failure)
        failure();
    alarms.append(Alarm{.at = at, .label = label});
    co_return;
}

TaskAlarmTools::Request TaskAlarmTools::parseArguments(const TaskArguments &arguments)
{
    const std::optional<QTime> time = TaskContract::parseClockTime(arguments.text(QStringLiteral("time")));
    if (!time)
        throw TaskDeviceRefusal::make(QStringLiteral("time must be HH:mm, 24-hour"));
    // Trimmed before measuring: 60 units with a blank at each end pass, while blanks alone count
    // as empty.
    const QString label = arguments.text(QStringLiteral("label")).trimmed();
    if (label.isEmpty() || label.size() > kMaxLabel)
        throw TaskDeviceRefusal::make(QStringLiteral("label must be 1 to 60 characters"));
    return Request{.time = *time, .label = label};
}

QDateTime TaskAlarmTools::nextDate(const QTime &time, const QDateTime &now, const TaskDayCalendar &calendar)
{
    // The search wants a moment strictly later than now: at 07:30:00 exactly, "07:30" gives
    // tomorrow.
    return TaskContract::nextClockTime(time, now, calendar).value_or(now);
}

TaskToolFamily makeAlarmTools(const TaskAlarmTools &tools)
{
    const TaskDeviceDoor door{
        .name = QStringLiteral("alarm_create"), .source = tools.alarms, .denials = tools.denials, .writes = true};
    return door.family(
        [tools](TaskArguments arguments, TaskDeviceGrant grant) {
            return createAlarm(tools, std::move(arguments), std::move(grant));
        },
        [](const TaskArguments &arguments) { TaskAlarmTools::parseArguments(arguments); });
}

TaskToolFamily makeAlarmFamily(const TaskDeviceSources &sources)
{
    if (!sources.alarms)
        return {};
    return makeAlarmTools(TaskAlarmTools{.alarms = sources.alarms, .denials = sources.denials, .now = {}, .calendar = {}});
}
