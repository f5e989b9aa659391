#include "oru/Errands/Tools/Health/TaskHealthTools.h"

#include "oru/Errands/Tools/Common/TaskNumbers.h"
#include "oru/Errands/Tools/Device/TaskDeviceTable.h"

#include <algorithm>

namespace {

TaskDayCalendar calendarOf(const TaskHealthTools &tools)
{
    return tools.calendar ? tools.calendar() : TaskDayCalendar::current();
}

// A whole number for a person: rounded from the value's shortest decimal text.
TaskJSON whole(double value)
{
    return TaskJSON::integer(TaskNumbers::roundedDecimal(value, 0).text.toLongLong());
}

QString dayText(const QDateTime &day, const QTimeZone &zone)
{
    return posixDateFormatter(QStringLiteral("yyyy-MM-dd"), zone).string(day);
}

TaskToolRefusal kindRefusal()
{
    return TaskDeviceRefusal::make(QStringLiteral("kind must be one of steps, heartRate, restingHeartRate, hrv, vo2Max, "
                                                  "weight, activeEnergy, sleep, workouts"));
}

TaskToolRefusal rangeRefusal()
{
    return TaskDeviceRefusal::make(QStringLiteral("from and to must be YYYY-MM-DD, from no later than to"));
}

// The start of the from-day and the start of the day after the to-day.
std::pair<QDateTime, QDateTime> dayRange(const TaskArguments &arguments, const TaskDayCalendar &calendar)
{
    const std::optional<QString> fromText = arguments.string(QStringLiteral("from"));
    const std::optional<QString> toText = arguments.string(QStringLiteral("to"));
    if (!fromText || !toText)
        throw rangeRefusal();
    QDateTime from;
    QDateTime toDay;
    try {
        from = TaskContract::parseDay(*fromText, calendar);
        toDay = TaskContract::parseDay(*toText, calendar);
    } catch (const TaskToolError &) {
        // The model gets the one fixed sentence for both days, not the parser's.
        throw rangeRefusal();
    }
    if (toDay < from)
        throw rangeRefusal();
    return {from, endOfDay(toDay, calendar)};
}

// Workouts and days count by their own noun; sleep counts days.
QString itemNoun(TaskHealthKind kind)
{
    return kind == TaskHealthKind::workouts ? QStringLiteral("workout") : QStringLiteral("day");
}

QCoro::Task<TaskToolOutcome> readHealth(TaskHealthTools tools, TaskArguments arguments, TaskDeviceGrant)
{
    const TaskDayCalendar calendar = calendarOf(tools);
    const TaskHealthTools::Request request = TaskHealthTools::parseArguments(arguments, calendar);
    std::vector<TaskJSON> items;
    if (request.kind == TaskHealthKind::sleep) {
        QCoro::Task<QList<TaskHealthNight>> reading = tools.health->nights(request.from, request.to);
        const QList<TaskHealthNight> nights = co_await std::move(reading);
        for (const TaskHealthNight &night : nights)
            if (night.asleepMinutes || night.inBedMinutes)
                items.push_back(night.json(calendar.zone));
    } else if (request.kind == TaskHealthKind::workouts) {
        QCoro::Task<QList<TaskWorkout>> reading = tools.health->workouts(request.from, request.to);
        QList<TaskWorkout> read = co_await std::move(reading);
        const QList<TaskWorkout> workouts = TaskHealthTools::sortWorkoutsNewestFirst(std::move(read));
        for (const TaskWorkout &workout : workouts.mid(0, TaskHealthTools::kMaxWorkouts))
            items.push_back(workout.json(calendar.zone));
    } else {
        QCoro::Task<QList<TaskHealthDay>> reading = tools.health->days(request.kind, request.from, request.to);
        const QList<TaskHealthDay> days = co_await std::move(reading);
        for (const TaskHealthDay &day : days)
            if (std::optional<TaskJSON> written = day.json(request.kind, calendar.zone))
                items.push_back(std::move(*written));
    }
    TaskToolOutcome outcome;
    outcome.content = TaskHealthTools::resultJSON(request.kind, items).text();
    outcome.sent = TaskHealthTools::sentLine(request.kind, qsizetype(items.size()));
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}

} // namespace

std::optional<TaskJSON> TaskHealthDay::json(TaskHealthKind kind, const QTimeZone &zone) const
{
    const TaskJSON date = TaskJSON::string(dayText(day, zone));
    if (kind == TaskHealthKind::heartRate) {
        if (!min || !average || !max)
            return std::nullopt;
        return TaskJSON::object({{QStringLiteral("date"), date},
                                 {QStringLiteral("min"), whole(*min)},
                                 {QStringLiteral("avg"), whole(*average)},
                                 {QStringLiteral("max"), whole(*max)}});
    }
    std::optional<double> statistic;
    bool oneDecimal = false;
    switch (kind) {
    case TaskHealthKind::steps:
    case TaskHealthKind::activeEnergy:
        statistic = sum;
        break;
    case TaskHealthKind::restingHeartRate:
        statistic = average;
        break;
    case TaskHealthKind::hrv:
        statistic = average;
        oneDecimal = true;
        break;
    case TaskHealthKind::vo2Max:
    case TaskHealthKind::weight:
        statistic = latest;
        oneDecimal = true;
        break;
    case TaskHealthKind::heartRate:
    case TaskHealthKind::sleep:
    case TaskHealthKind::workouts:
        return std::nullopt;
    }
    if (!statistic)
        return std::nullopt;
    return TaskJSON::object({{QStringLiteral("date"), date},
                             {QStringLiteral("value"),
                              oneDecimal ? TaskNumbers::oneDecimalNumber(*statistic) : whole(*statistic)}});
}

TaskJSON TaskHealthNight::json(const QTimeZone &zone) const
{
    const auto hours = [](const std::optional<double> &minutes) -> std::optional<TaskJSON> {
        if (!minutes)
            return std::nullopt;
        return TaskNumbers::oneDecimalNumber(*minutes / 60);
    };
    return TaskJSON::compactObject({{QStringLiteral("date"), TaskJSON::string(dayText(day, zone))},
                                    {QStringLiteral("asleep"), hours(asleepMinutes)},
                                    {QStringLiteral("inBed"), hours(inBedMinutes)}});
}

TaskJSON TaskWorkout::json(const QTimeZone &zone) const
{
    std::optional<TaskJSON> distance;
    if (meters)
        distance = TaskNumbers::oneDecimalNumber(*meters / 1000);
    std::optional<TaskJSON> energy;
    if (kcal)
        energy = whole(*kcal);
    return TaskJSON::compactObject(
        {{QStringLiteral("start"),
          TaskJSON::string(posixDateFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm"), zone).string(start))},
         {QStringLiteral("minutes"), whole(seconds / 60)},
         {QStringLiteral("type"), TaskJSON::string(type)},
         {QStringLiteral("distanceKm"), distance},
         {QStringLiteral("kcal"), energy}});
}

QCoro::Task<TaskDeviceAccess> TaskHealthMemory::requestAccess(CancelToken cancel)
{
    co_return accessState.request(cancel);
}

QCoro::Task<QList<TaskHealthDay>> TaskHealthMemory::days(TaskHealthKind kind, QDateTime from, QDateTime to)
{
    lastRange = std::pair{from, to};
    if (failure)
        failure();
    const auto found = dayData.find(kind);
    QList<TaskHealthDay> days;
    if (found != dayData.end())
        days = found->second;
    co_return days;
}

QCoro::Task<QList<TaskHealthNight>> TaskHealthMemory::nights(QDateTime from, QDateTime to)
{
    lastRange = std::pair{from, to};
    if (failure)
        failure();
    QList<TaskHealthNight> nights = nightData;
    co_return nights;
}

QCoro::Task<QList<TaskWorkout>> TaskHealthMemory::workouts(QDateTime from, QDateTime to)
{
    lastRange = std::pair{from, to};
    if (failure)
        failure();
    QList<TaskWorkout> workouts = workoutData;
    co_return workouts;
}

TaskHealthTools::Request TaskHealthTools::parseArguments(const TaskArguments &arguments,
                                                         const TaskDayCalendar &calendar)
{
    const Json::Value *kindValue = arguments.value(QStringLiteral("kind"));
    const QString kindText = kindValue && kindValue->is_string() ? Json::toQString(*kindValue).trimmed() : QString();
    const std::optional<TaskHealthKind> kind = taskHealthKindFromRaw(kindText);
    if (!kind)
        throw kindRefusal();
    const auto [from, to] = dayRange(arguments, calendar);
    // Both end days count: the first to the last day may span 31 days at most.
    const std::optional<QDateTime> last = calendar.startOf(calendar.dayOf(to).addDays(-1));
    const int span = daysBetween(from, last.value_or(to), calendar);
    if (span + 1 > kMaxDays)
        throw TaskDeviceRefusal::make(QStringLiteral("from and to may span at most 31 days"));
    return Request{.kind = *kind, .from = from, .to = to};
}

TaskJSON TaskHealthTools::resultJSON(TaskHealthKind kind, const std::vector<TaskJSON> &items)
{
    std::optional<TaskJSON> unitText;
    if (const std::optional<QString> named = unit(kind))
        unitText = TaskJSON::string(*named);
    std::optional<TaskJSON> note;
    if (items.empty())
        note = TaskJSON::string(QStringLiteral("no data for these days; the person may not share this kind with O.ru in Health"));
    return TaskJSON::compactObject({{QStringLiteral("kind"), TaskJSON::string(toRaw(kind))},
                                    {QStringLiteral("unit"), unitText},
                                    {kind == TaskHealthKind::workouts ? QStringLiteral("workouts") : QStringLiteral("days"),
                                     TaskJSON::array(items)},
                                    {QStringLiteral("note"), note}});
}

QString TaskHealthTools::sentLine(TaskHealthKind kind, qsizetype count)
{
    return QStringLiteral("Sent: %1 %2%3 of health data")
        .arg(count)
        .arg(itemNoun(kind), count == 1 ? QString() : QStringLiteral("s"));
}

QList<TaskWorkout> TaskHealthTools::sortWorkoutsNewestFirst(QList<TaskWorkout> workouts)
{
    std::stable_sort(workouts.begin(), workouts.end(),
                     [](const TaskWorkout &a, const TaskWorkout &b) { return a.start > b.start; });
    return workouts;
}

TaskToolFamily makeHealthTools(const TaskHealthTools &tools)
{
    const TaskDeviceDoor door{
        .name = QStringLiteral("health_read"), .source = tools.health, .denials = tools.denials, .writes = false};
    return door.family(
        [tools](TaskArguments arguments, TaskDeviceGrant grant) {
            return readHealth(tools, std::move(arguments), std::move(grant));
        },
        [tools](const TaskArguments &arguments) { TaskHealthTools::parseArguments(arguments, calendarOf(tools)); });
}

TaskToolFamily makeHealthFamily(const TaskDeviceSources &sources)
{
    if (!sources.health)
        return {};
    return makeHealthTools(TaskHealthTools{.health = sources.health, .denials = sources.denials, .calendar = {}});
}
