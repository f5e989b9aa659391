/*
 * Lets the model create, list and delete the device's schedules through three streaming tools. The
 * work is sent to the interface thread, where the schedules are read or changed. The id of a new
 * schedule is derived from the call's key, so a repeated create finds its schedule again, and a
 * small record of removals does the same for a repeated delete. Create and delete also have a card
 * that shows the person what will happen. Before acting, each run checks on that thread that the
 * call is still allowed.
 */
#include "oru/Errands/Tools/Schedules/TaskScheduleTools.h"

#include "oru/Client/TaskCallSupport.h"
#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Errands/Tools/Alarm/TaskClockTime.h"
#include "oru/Errands/Tools/Common/TaskDate.h"
#include "oru/Errands/Tools/Device/TaskDeviceGate.h"
#include "oru/Platform/UuidText.h"

#include <algorithm>

namespace {

const QString &notSavedReason()
{
    static const QString reason = QStringLiteral("the schedule could not be saved on this device");
    return reason;
}

TaskToolRefusal fullRefusal()
{
    return TaskDeviceRefusal::make(QStringLiteral("this device already has 20 schedules; delete one first"));
}

TaskToolRefusal unknownIdRefusal()
{
    return TaskDeviceRefusal::make(QStringLiteral("no schedule has that id; schedule_list gives the ids"));
}

TaskToolRefusal daysRefusal()
{
    return TaskDeviceRefusal::make(QStringLiteral(
        "days must list one or more of mon, tue, wed, thu, fri, sat, sun, and only with repeat days"));
}

// Only the plain 8-4-4-4-12 form counts as UUID text (no braces, no prefix).
std::optional<QUuid> uuidText(const QString &text)
{
    return UuidText::parseHyphenated(text);
}

QString uuidUpper(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Matching goes through dayRaw, so reading and writing share one list of names. The match is
// exact: "wed" gives 3, while "Wed" and "wednesday" give nothing.
std::optional<int> dayFromRaw(const QString &raw)
{
    for (int day = 1; day <= 7; ++day)
        if (TaskScheduleTexts::dayRaw(day) == raw)
            return day;
    return std::nullopt;
}

std::optional<Schedule::Repeat> repeatFromRaw(const QString &raw)
{
    for (Schedule::Repeat repeat : {Schedule::Repeat::once, Schedule::Repeat::daily, Schedule::Repeat::weekdays,
                                    Schedule::Repeat::days})
        if (TaskScheduleTexts::repeatRaw(repeat) == raw)
            return repeat;
    return std::nullopt;
}

// Turns the days argument into weekday numbers, 1 for Monday to 7 for Sunday. With repeat days it
// needs a non-empty array of known names; with the other kinds it accepts a missing value, null or
// an empty array and refuses a filled one. One unknown or non-string element refuses the whole
// list.
QList<int> readDays(const TaskArguments &arguments, Schedule::Repeat repeat)
{
    const Json::Value *value = arguments.value(QStringLiteral("days"));
    const bool wantsDays = repeat == Schedule::Repeat::days;
    if (!value || value->is_null()) {
        if (wantsDays)
            throw daysRefusal();
        return {};
    }
    if (!value->is_array())
        throw daysRefusal();
    if (!wantsDays) {
        if (!value->empty())
            throw daysRefusal();
        return {};
    }
    if (value->empty())
        throw daysRefusal();
    QList<int> named;
    for (const Json::Value &element : *value) {
        const std::optional<int> day = element.is_string() ? dayFromRaw(Json::toQString(element)) : std::nullopt;
        if (!day)
            throw daysRefusal();
        named.append(*day);
    }
    // Each day once, Monday first, whatever order the model gave.
    QList<int> days;
    // For ["fri", "mon", "fri"] named holds 5, 1, 5 and the result is 1, 5.
    for (int day = 1; day <= 7; ++day)
        if (named.contains(day))
            days.append(day);
    return days;
}

QString clockText(const Schedule &schedule)
{
    // Both numbers are padded to two digits, so 7:05 is written "07:05", the form parse asks for
    // in the time argument.
    return QString::asprintf("%02d:%02d", schedule.hour, schedule.minute);
}


QString minuteText(const QDateTime &moment, const QTimeZone &zone)
{
    return posixDateFormatter(QStringLiteral("yyyy-MM-dd'T'HH:mm"), zone).string(moment);
}

std::optional<TaskJSON> daysJSON(const Schedule &schedule)
{
    if (schedule.repeat != Schedule::Repeat::days)
        return std::nullopt;
    QStringList names;
    for (int day = 1; day <= 7; ++day)
        if (schedule.days.contains(day))
            names.append(TaskScheduleTexts::dayRaw(day));
    return TaskJSON::stringArray(names);
}

std::optional<TaskJSON> stringOrNone(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    return TaskJSON::string(*text);
}

QLocale localeOf(const TaskScheduleTools &tools)
{
    return tools.locale ? tools.locale() : QLocale::system();
}

TaskScheduleRemovals &removalsOf(const TaskScheduleTools &tools)
{
    return tools.removals ? *tools.removals : TaskScheduleRemovals::shared();
}

std::shared_ptr<ScheduledRuns> runsOf(const TaskScheduleTools &tools)
{
    // An unset provider and one that returns null are treated alike: both fall back to the runs
    // from TaskScheduleSeams.
    std::shared_ptr<ScheduledRuns> runs = tools.runs ? tools.runs() : nullptr;
    return runs ? runs : TaskScheduleSeams::scheduledRuns();
}

// Gives a copy, so the caller can still read the label after the schedule has been removed from
// the store.
std::optional<Schedule> storedSchedule(const ScheduledRuns &runs, const QUuid &id)
{
    const QList<Schedule> stored = runs.schedules();
    const auto found = std::find_if(stored.cbegin(), stored.cend(), [&](const Schedule &s) { return s.id == id; });
    if (found == stored.cend())
        return std::nullopt;
    return *found;
}

// The id the model names, when it is UUID text (either letter case).
std::optional<QUuid> requestedId(const TaskArguments &arguments)
{
    return uuidText(arguments.text(QStringLiteral("id")).trimmed());
}

// Builds the schedule for both the card and the run, so the text shown to the person and the saved
// schedule come from the same request fields. A new schedule starts enabled.
Schedule scheduleOf(const TaskScheduleRequest &request, const QUuid &id, const QDateTime &now)
{
    Schedule schedule;
    schedule.id = id;
    schedule.label = request.label;
    schedule.ask = request.ask;
    schedule.hour = request.hour;
    schedule.minute = request.minute;
    schedule.repeat = request.repeat;
    schedule.days = request.days;
    schedule.enabled = true;
    schedule.createdAt = now;
    return schedule;
}

TaskToolOutcome createdOutcome(const Schedule &schedule, const ScheduledRuns &runs, const QLocale &locale)
{
    TaskToolOutcome outcome;
    outcome.content = TaskJSON::compactObject({{QStringLiteral("id"), TaskJSON::string(uuidUpper(schedule.id))},
                                               {QStringLiteral("label"), TaskJSON::string(schedule.label)},
                                               {QStringLiteral("time"), TaskJSON::string(clockText(schedule))},
                                               {QStringLiteral("repeat"),
                                                TaskJSON::string(TaskScheduleTexts::repeatRaw(schedule.repeat))},
                                               {QStringLiteral("days"), daysJSON(schedule)},
                                               {QStringLiteral("nextFire"),
                                                stringOrNone(scheduleNextFireText(schedule, runs))}})
                          .text();
    outcome.resultLine = QStringLiteral("Scheduled: ") + schedule.label + QStringLiteral(", ") +
                         TaskScheduleTexts::whenText(schedule, locale);
    outcome.status = TaskStepOutcome::done;
    return outcome;
}

TaskToolOutcome deletedOutcome(const QString &label)
{
    TaskToolOutcome outcome;
    outcome.content = TaskJSON::object({{QStringLiteral("deleted"), TaskJSON::boolean(true)},
                                        {QStringLiteral("label"), TaskJSON::string(label)}})
                          .text();
    outcome.status = TaskStepOutcome::done;
    return outcome;
}

TaskJSON listedSchedule(const Schedule &schedule, const ScheduledRuns &runs)
{
    std::optional<TaskJSON> nextFire;
    if (schedule.enabled)
        nextFire = stringOrNone(scheduleNextFireText(schedule, runs));
    std::optional<TaskJSON> lastRun;
    if (schedule.lastRun) {
        std::optional<TaskJSON> outcome;
        // A run may be stored without an outcome; then only its time is listed.
        if (schedule.lastRun->outcome)
            outcome = TaskJSON::string(TaskScheduleTexts::outcomeRaw(*schedule.lastRun->outcome));
        lastRun = TaskJSON::compactObject(
            {{QStringLiteral("at"), TaskJSON::string(minuteText(schedule.lastRun->at, runs.zone()))},
             {QStringLiteral("outcome"), outcome}});
    }
    return TaskJSON::compactObject(
        {{QStringLiteral("id"), TaskJSON::string(uuidUpper(schedule.id))},
         {QStringLiteral("label"), TaskJSON::string(schedule.label)},
         {QStringLiteral("ask"), TaskJSON::string(schedule.ask)},
         {QStringLiteral("time"), TaskJSON::string(clockText(schedule))},
         {QStringLiteral("repeat"), TaskJSON::string(TaskScheduleTexts::repeatRaw(schedule.repeat))},
         {QStringLiteral("days"), daysJSON(schedule)},
         {QStringLiteral("enabled"), TaskJSON::boolean(schedule.enabled)},
         {QStringLiteral("nextFire"), nextFire},
         {QStringLiteral("lastRun"), lastRun}});
}

// Everything that touches the schedules runs on the interface thread, where
// they live; `work` fills `result` there.
template<class T>
QCoro::Task<T> onInterfaceThread(std::function<T()> work)
{
    // The result is shared because the function that fills it may be copied and run elsewhere
    // while this coroutine waits. The optional allows a T without a default value, and it stays
    // empty if work throws, so the last line relies on the await passing that error on.
    auto result = std::make_shared<std::optional<T>>();
    std::function<void()> fill = [work = std::move(work), result] { *result = work(); };
    QCoro::Task<void> hop = TaskCallSupport::onMain(std::move(fill));
    co_await std::move(hop);
    co_return std::move(**result);
}

QCoro::Task<void> awaitStarting(const TaskToolLive &live)
{
    // The hook is optional; when present, createRun and deleteRun let it finish before they touch
    // the schedules.
    if (!live.starting)
        co_return;
    QCoro::Task<void> starting = live.starting();
    co_await std::move(starting);
}

// Cancellation ends the work by throwing, and so does a permitted hook that throws. It is called
// inside the work on the interface thread, with no wait between it and the change, so a stop
// during the hop still takes effect.
void checkStillAllowed(const TaskToolLive &live)
{
    live.cancel.throwIfCancelled();
    if (live.permitted)
        live.permitted();
}

// ------------------------------------------------------------ create

QCoro::Task<TaskApproval> createCard(TaskScheduleTools tools, TaskArguments arguments)
{
    const TaskScheduleRequest request = TaskScheduleRequest::parse(arguments);
    std::function<TaskApproval()> card = [tools, request, key = arguments.callKey] {
        const std::shared_ptr<ScheduledRuns> runs = runsOf(tools);
        // Derived as in createRun, so a call with a key finds the schedule an earlier attempt
        // made. With an empty key the id is random and matches nothing.
        const QUuid id = scheduleIdFromCallKey(key);
        // The limit does not apply when the id is stored already: with 20 schedules, one of them
        // from this same call, the card still appears, because the run will add nothing.
        if (!storedSchedule(*runs, id) && runs->schedules().size() >= TaskScheduleTools::kMaxSchedules)
            throw fullRefusal();
        const Schedule schedule = scheduleOf(request, id, runs->now());
        TaskApproval approval;
        approval.toolName = QStringLiteral("schedule_create");
        approval.heading = QStringLiteral("Add a schedule");
        approval.detail = schedule.label + u'\n' +
                          TaskScheduleTexts::whenText(schedule, localeOf(tools)) +
                          QStringLiteral("\n\n") + schedule.ask;
        approval.offersForErrand = false;
        return approval;
    };
    co_return co_await onInterfaceThread(std::move(card));
}

QCoro::Task<TaskToolOutcome> createRun(TaskScheduleTools tools, TaskArguments arguments, TaskToolLive live)
{
    // Parsed before the starting hook is awaited, so a bad call is refused without setting it off.
    const TaskScheduleRequest request = TaskScheduleRequest::parse(arguments);
    QCoro::Task<void> starting = awaitStarting(live);
    co_await std::move(starting);
    const QUuid id = scheduleIdFromCallKey(arguments.callKey);
    std::function<TaskToolOutcome()> create = [tools, request, id, live] {
        const std::shared_ptr<ScheduledRuns> runs = runsOf(tools);
        checkStillAllowed(live);
        if (runs->washing())
            throw TaskDeviceRefusal::make(notSavedReason());
        // The same call made again finds what it made the first time.
        if (const std::optional<Schedule> made = storedSchedule(*runs, id))
            return createdOutcome(*made, *runs, localeOf(tools));
        // Counted only after the lookup above; the other way round, repeating a call that made the
        // 20th schedule would be refused as full.
        if (runs->schedules().size() >= TaskScheduleTools::kMaxSchedules)
            throw fullRefusal();
        const Schedule schedule = scheduleOf(request, id, runs->now());
        // A message from save means it failed. The store can report that it is full by itself, and
        // that message is turned into the same refusal as the count above.
        if (const std::optional<QString> message = runs->save(schedule)) {
            if (*message == TaskScheduleSeams::fullMessage())
                throw fullRefusal();
            // The store's sentence is for the person; the model gets ours.
            throw TaskDeviceRefusal::make(notSavedReason());
        }
        // Read back from the store so the reply describes what it holds; the schedule built here
        // stands in if it is not found.
        return createdOutcome(storedSchedule(*runs, id).value_or(schedule), *runs, localeOf(tools));
    };
    co_return co_await onInterfaceThread(std::move(create));
}

// ------------------------------------------------------------ list

QCoro::Task<TaskToolOutcome> listRun(TaskScheduleTools tools, TaskArguments, TaskToolLive live)
{
    std::function<TaskToolOutcome()> list = [tools, live] {
        const std::shared_ptr<ScheduledRuns> runs = runsOf(tools);
        checkStillAllowed(live);
        TaskToolOutcome outcome;
        outcome.status = TaskStepOutcome::done;
        // While washing is true the list reads as empty and nothing is reported as sent, whereas
        // create and delete refuse.
        if (runs->washing()) {
            outcome.content = QStringLiteral("[]");
            return outcome;
        }
        // Caps the reply at 20 even if the store holds more, and the sent line counts the capped
        // list.
        const QList<Schedule> stored = runs->schedules().mid(0, TaskScheduleTools::kMaxSchedules);
        std::vector<TaskJSON> listed;
        for (const Schedule &schedule : stored)
            listed.push_back(listedSchedule(schedule, *runs));
        outcome.content = TaskJSON::array(listed).text();
        if (!stored.isEmpty())
            outcome.sent = QStringLiteral("Sent: %1 schedule%2")
                               .arg(stored.size())
                               .arg(stored.size() == 1 ? QString() : QStringLiteral("s"));
        return outcome;
    };
    co_return co_await onInterfaceThread(std::move(list));
}

// ------------------------------------------------------------ delete

QCoro::Task<TaskApproval> deleteCard(TaskScheduleTools tools, TaskArguments arguments)
{
    std::function<TaskApproval()> card = [tools, arguments] {
        const std::shared_ptr<ScheduledRuns> runs = runsOf(tools);
        const std::optional<QUuid> id = requestedId(arguments);
        std::optional<QString> label;
        if (id) {
            if (const std::optional<Schedule> schedule = storedSchedule(*runs, *id))
                label = schedule->label;
            else
                // The same call made again after its removal: the card names
                // what was removed, and the run reports that removal.
                label = removalsOf(tools).removed(arguments.callKey, *id);
        }
        if (!label)
            throw unknownIdRefusal();
        TaskApproval approval;
        approval.toolName = QStringLiteral("schedule_delete");
        approval.heading = QStringLiteral("Delete a schedule");
        approval.detail = *label;
        approval.offersForErrand = false;
        return approval;
    };
    co_return co_await onInterfaceThread(std::move(card));
}

QCoro::Task<TaskToolOutcome> deleteRun(TaskScheduleTools tools, TaskArguments arguments, TaskToolLive live)
{
    QCoro::Task<void> starting = awaitStarting(live);
    co_await std::move(starting);
    std::function<TaskToolOutcome()> remove = [tools, arguments, live] {
        const std::shared_ptr<ScheduledRuns> runs = runsOf(tools);
        checkStillAllowed(live);
        if (runs->washing())
            throw TaskDeviceRefusal::make(notSavedReason());
        const std::optional<QUuid> id = requestedId(arguments);
        if (!id)
            throw unknownIdRefusal();
        const std::optional<Schedule> schedule = storedSchedule(*runs, *id);
        if (!schedule) {
            // A reply lost after the removal: the same call reports it again
            // instead of claiming the schedule never existed.
            if (const std::optional<QString> removed = removalsOf(tools).removed(arguments.callKey, *id))
                return deletedOutcome(*removed);
            throw unknownIdRefusal();
        }
        // A true result from remove means the removal failed, so the call is refused and nothing
        // goes into the record of removals.
        if (runs->remove(schedule->id))
            throw TaskDeviceRefusal::make(notSavedReason());
        // Recorded only once the removal has succeeded; the label comes from the copy taken before
        // it.
        removalsOf(tools).keep(arguments.callKey, schedule->id, schedule->label);
        return deletedOutcome(schedule->label);
    };
    co_return co_await onInterfaceThread(std::move(remove));
}

// The plain run is never reached (the table always streams); should anything
// call it, it ends as a stop rather than acting without live hooks.
QCoro::Task<TaskToolOutcome> neverPlain(TaskArguments)
{
    throw Cancelled();
    // Not reached, but it makes this function a coroutine, so Cancelled comes out when the task is
    // awaited and not from the call itself.
    co_return TaskToolOutcome();
}

TaskTool streamingTool(TaskTool::Stream stream)
{
    TaskTool tool;
    tool.stream = std::move(stream);
    tool.run = &neverPlain;
    return tool;
}

} // namespace

// Checks the fields in a fixed order, time, label, ask, repeat, then days, and the first one that
// fails decides the refusal. The validate step, the card and the run all go through here, so they
// accept the same calls.
TaskScheduleRequest TaskScheduleRequest::parse(const TaskArguments &arguments)
{
    const std::optional<QTime> time = TaskContract::parseClockTime(arguments.text(QStringLiteral("time")));
    if (!time)
        throw TaskDeviceRefusal::make(QStringLiteral("time must be HH:mm, 24-hour"));
    const QString label = arguments.text(QStringLiteral("label")).trimmed();
    // Counts Unicode code points, so an emoji stored as a surrogate pair is one character and not
    // two. Trimming comes first, which makes a label of spaces count as empty.
    const qsizetype scalars = label.toUcs4().size();
    if (scalars < 1 || scalars > 60)
        throw TaskDeviceRefusal::make(QStringLiteral("label must be 1 to 60 characters"));
    const QString ask = arguments.text(QStringLiteral("ask")).trimmed();
    // Unlike the label, this length is in UTF-16 code units, so such an emoji uses up two of the
    // 50000.
    if (ask.isEmpty() || ask.size() > 50000)
        throw TaskDeviceRefusal::make(QStringLiteral("ask must be 1 to 50,000 characters"));
    const Json::Value *repeatValue = arguments.value(QStringLiteral("repeat"));
    const std::optional<Schedule::Repeat> repeat =
        repeatValue && repeatValue->is_string() ? repeatFromRaw(Json::toQString(*repeatValue)) : std::nullopt;
    if (!repeat)
        throw TaskDeviceRefusal::make(QStringLiteral("repeat must be once, daily, weekdays or days"));
    TaskScheduleRequest request;
    request.days = readDays(arguments, *repeat);
    request.label = label;
    request.ask = ask;
    request.hour = time->hour();
    request.minute = time->minute();
    request.repeat = *repeat;
    return request;
}

namespace TaskScheduleTexts {

QString outcomeRaw(Schedule::Run::Outcome outcome)
{
    switch (outcome) {
    case Schedule::Run::Outcome::done:
        return QStringLiteral("done");
    case Schedule::Run::Outcome::waiting:
        return QStringLiteral("waiting");
    case Schedule::Run::Outcome::stopped:
        return QStringLiteral("stopped");
    case Schedule::Run::Outcome::missed:
        return QStringLiteral("missed");
    }
    return QStringLiteral("done");
}

QString repeatRaw(Schedule::Repeat repeat)
{
    switch (repeat) {
    case Schedule::Repeat::once:
        return QStringLiteral("once");
    case Schedule::Repeat::daily:
        return QStringLiteral("daily");
    case Schedule::Repeat::weekdays:
        return QStringLiteral("weekdays");
    case Schedule::Repeat::days:
        return QStringLiteral("days");
    }
    return QStringLiteral("once");
}

QString dayRaw(int day)
{
    static const QStringList names{QStringLiteral("mon"), QStringLiteral("tue"), QStringLiteral("wed"),
                                   QStringLiteral("thu"), QStringLiteral("fri"), QStringLiteral("sat"),
                                   QStringLiteral("sun")};
    // Day numbers start at 1 and list positions at 0, so 3 reads position 2, "wed". A number
    // outside 1 to 7 gives an empty string.
    return day >= 1 && day <= 7 ? names.at(day - 1) : QString();
}

// For 7:30 on days 1 and 5 an English locale with a 24-hour clock gives "07:30 · Mon, Fri". Only
// the time and the day names follow the locale; Once, Daily and Weekdays are fixed words. The card
// and the result line both use this text.
QString whenText(const Schedule &schedule, const QLocale &locale)
{
    // Only the time of day shows, never a date, not even for a one-time schedule.
    // The plain C locale (a desktop with no language set) gives seconds in its
    // short style; a time of day set to the minute shows without them.
    const QTime at(schedule.hour, schedule.minute);
    const QString time = locale.language() == QLocale::C ? at.toString(QStringLiteral("HH:mm"))
                                                         : locale.toString(at, QLocale::ShortFormat);
    QString repeat;
    switch (schedule.repeat) {
    case Schedule::Repeat::once:
        repeat = QStringLiteral("Once");
        break;
    case Schedule::Repeat::daily:
        repeat = QStringLiteral("Daily");
        break;
    case Schedule::Repeat::weekdays:
        repeat = QStringLiteral("Weekdays");
        break;
    case Schedule::Repeat::days: {
        QStringList names;
        for (int day = 1; day <= 7; ++day)
            if (schedule.days.contains(day))
                names.append(locale.dayName(day, QLocale::ShortFormat));
        repeat = names.join(QStringLiteral(", "));
        break;
    }
    }
    return time + QStringLiteral(" \u00b7 ") + repeat;
}

} // namespace TaskScheduleTexts

const QUuid &scheduleIdNamespace()
{
    // Must not change: with another namespace a repeated call key would give a different id, and
    // create would add a second schedule.
    static const QUuid space(QStringLiteral("6F1C4A52-8E3B-4D7A-9C15-2B8E0D4F7A61"));
    return space;
}

// Maps a call key to a schedule id. A key that is a UUID is used as it is, other text is hashed,
// and an empty key gets a random id because calls without a key must not be taken for one another.
QUuid scheduleIdFromCallKey(const QString &key)
{
    if (key.isEmpty())
        return QUuid::createUuid();
    if (const std::optional<QUuid> id = uuidText(key))
        return *id;
    // Name-based (SHA-1) in our own namespace: the same key, the same id.
    return QUuid::createUuidV5(scheduleIdNamespace(), key.toUtf8());
}

// Finds the next moment the schedule's time comes round, counted from now in the runs' own zone,
// as text to the minute. The once and daily kinds need only the next such clock time; the weekday
// kinds try each of their days and keep the earliest.
std::optional<QString> scheduleNextFireText(const Schedule &schedule, const ScheduledRuns &runs)
{
    const QDateTime now = runs.now();
    const TaskDayCalendar calendar{runs.zone()};
    const QTime time(schedule.hour, schedule.minute);
    std::optional<QDateTime> next;
    QList<int> weekdays;
    if (schedule.repeat == Schedule::Repeat::weekdays)
        weekdays = {1, 2, 3, 4, 5};
    else if (schedule.repeat == Schedule::Repeat::days)
        weekdays = schedule.days;
    if (schedule.repeat == Schedule::Repeat::once || schedule.repeat == Schedule::Repeat::daily) {
        next = TaskContract::nextClockTime(time, now, calendar);
    } else {
        for (int weekday : std::as_const(weekdays)) {
            const std::optional<QDateTime> found = TaskContract::nextClockTime(time, now, calendar, weekday);
            // On a Wednesday with days 1 and 5, next Monday is found first, and Friday then
            // replaces it as the earlier moment.
            if (found && (!next || *found < *next))
                next = found;
        }
    }
    // Happens when no day was listed or no moment was found; the reply then has no nextFire.
    if (!next)
        return std::nullopt;
    return minuteText(*next, calendar.zone);
}

TaskScheduleRemovals &TaskScheduleRemovals::shared()
{
    static TaskScheduleRemovals removals;
    return removals;
}

void TaskScheduleRemovals::keep(const QString &callKey, const QUuid &id, const QString &label)
{
    // A call without a key cannot be told apart from another: nothing to keep.
    if (callKey.isEmpty())
        return;
    const std::lock_guard guard(m_lock);
    m_entries.append(Entry{.callKey = callKey, .id = id, .label = label});
    // Adding first and trimming from the front drops the oldest removals once there are more than
    // kLimit.
    while (m_entries.size() > kLimit)
        m_entries.removeFirst();
}

std::optional<QString> TaskScheduleRemovals::removed(const QString &callKey, const QUuid &id) const
{
    if (callKey.isEmpty())
        return std::nullopt;
    const std::lock_guard guard(m_lock);
    // Key and id must both match. Another call that names an id removed earlier is therefore told
    // the id is unknown, and not that it removed something.
    for (const Entry &entry : m_entries)
        if (entry.callKey == callKey && entry.id == id)
            return entry.label;
    return std::nullopt;
}

void TaskScheduleRemovals::forgetAll()
{
    const std::lock_guard guard(m_lock);
    m_entries.clear();
}

TaskToolFamily makeScheduleTools(const TaskScheduleTools &tools)
{
    TaskToolFamily family;

    // Each function holds its own copy of tools, so the family stays usable after the caller's
    // value is gone.
    TaskTool create = streamingTool([tools](TaskArguments arguments, TaskToolLive live) {
        return createRun(tools, std::move(arguments), std::move(live));
    });
    create.preview = [tools](TaskArguments arguments) { return createCard(tools, std::move(arguments)); };
    // Parsed only for the refusal it may throw; the card and the run each parse the arguments
    // again.
    create.validate = [](const TaskArguments &arguments) { TaskScheduleRequest::parse(arguments); };
    family.insert(QStringLiteral("schedule_create"), create);

    family.insert(QStringLiteral("schedule_list"),
                  streamingTool([tools](TaskArguments arguments, TaskToolLive live) {
                      return listRun(tools, std::move(arguments), std::move(live));
                  }));

    // Delete has no validate step: a bad id is refused by the card and again by the run.
    TaskTool remove = streamingTool([tools](TaskArguments arguments, TaskToolLive live) {
        return deleteRun(tools, std::move(arguments), std::move(live));
    });
    remove.preview = [tools](TaskArguments arguments) { return deleteCard(tools, std::move(arguments)); };
    family.insert(QStringLiteral("schedule_delete"), remove);
    return family;
}

TaskToolFamilies::Maker makeScheduleFamily(TaskScheduleTools tools)
{
    // The sources passed in are not used; the runs come from the tools captured here or from the
    // fallback in runsOf.
    return [tools = std::move(tools)](const TaskErrandToolSources &) { return makeScheduleTools(tools); };
}
