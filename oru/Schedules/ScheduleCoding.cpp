/*
 * Converts schedules and pending runs to and from the versioned JSON document that holds them.
 * decode checks the root and the version first, then reads each element by itself, so one bad
 * entry does not cost the others. The field readers signal bad input by throwing Json::TypeError,
 * which decode catches per element. Schedules it could not read are kept as raw JSON, and encode
 * takes them back so that a save does not lose them.
 */
#include "oru/Schedules/ScheduleCoding.h"

#include "oru/Errands/Tools/Schedules/TaskScheduleTools.h"

#include <QStringList>

namespace ScheduleCoding {

namespace {

// "mon" … "sun", Monday first.
const QStringList &dayNames()
{
    // Built once on first use. Index 0 is day 1, so writing looks up day - 1 and reading adds 1 to
    // the index.
    static const QStringList names = [] {
        QStringList all;
        for (int day = 1; day <= 7; ++day)
            all.append(TaskScheduleTexts::dayRaw(day));
        return all;
    }();
    return names;
}

// Accepts only the 36-character form with hyphens and no braces. QUuid::fromString also parses the
// braced form of 38 characters, which the length check refuses; isNull catches text that does not
// parse.
QUuid reqUuid(const Json::Value &obj, std::string_view key)
{
    const QString text = Json::reqString(obj, key);
    const QUuid id = QUuid::fromString(text);
    if (id.isNull() || text.size() != 36)
        throw Json::TypeError(std::string(key), "not a UUID");
    return id;
}

// Only a missing value gives none. A string that is present must pass reqUuid, so a malformed id
// throws instead of being treated as absent.
std::optional<QUuid> optUuid(const Json::Value &obj, std::string_view key)
{
    if (!Json::optString(obj, key))
        return std::nullopt;
    return reqUuid(obj, key);
}

// Checks that the number fits an int, not that it makes sense for its field. An hour of 25 decodes
// without error, and ScheduleClock::nextFire then finds no valid time and returns none.
int reqInt(const Json::Value &obj, std::string_view key)
{
    const qint64 value = Json::reqInt64(obj, key);
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
        throw Json::TypeError(std::string(key), "out of range");
    return int(value);
}

} // namespace

// Qt writes the hexadecimal digits in lower case, hence the conversion. The result has the 36
// characters that reqUuid asks for, and parsing ignores case.
QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Inverts repeatRaw by trying each listed value, so the spelling is defined in one place. A new
// Repeat value must be added to this list too, or it would be written but refused on reading.
// outcomeFromRaw works the same way.
std::optional<Schedule::Repeat> repeatFromRaw(const QString &raw)
{
    for (Schedule::Repeat repeat : {Schedule::Repeat::once, Schedule::Repeat::daily, Schedule::Repeat::weekdays,
                                    Schedule::Repeat::days})
        if (TaskScheduleTexts::repeatRaw(repeat) == raw)
            return repeat;
    return std::nullopt;
}

std::optional<Schedule::Run::Outcome> outcomeFromRaw(const QString &raw)
{
    using Outcome = Schedule::Run::Outcome;
    for (Outcome outcome : {Outcome::done, Outcome::waiting, Outcome::stopped, Outcome::missed})
        if (TaskScheduleTexts::outcomeRaw(outcome) == raw)
            return outcome;
    return std::nullopt;
}

Json::Value toJson(const Schedule::Run &run)
{
    Json::Value value = Json::Value::object();
    value["at"] = Json::dateValue(run.at);
    if (run.conversationId)
        value["conversationId"] = Json::fromQString(uuidText(*run.conversationId));
    if (run.outcome)
        value["outcome"] = Json::fromQString(TaskScheduleTexts::outcomeRaw(*run.outcome));
    return value;
}

Schedule::Run runFromJson(const Json::Value &value)
{
    Schedule::Run run;
    run.at = Json::reqDate(value, "at");
    run.conversationId = optUuid(value, "conversationId");
    // A missing outcome leaves the field empty, but an unknown one throws, unlike an unknown day
    // name, which is only dropped.
    if (const std::optional<QString> raw = Json::optString(value, "outcome")) {
        run.outcome = outcomeFromRaw(*raw);
        if (!run.outcome)
            throw Json::TypeError("outcome", "unknown outcome");
    }
    return run;
}

Json::Value toJson(const Schedule &schedule)
{
    Json::Value value = Json::Value::object();
    value["id"] = Json::fromQString(uuidText(schedule.id));
    value["label"] = Json::fromQString(schedule.label);
    value["ask"] = Json::fromQString(schedule.ask);
    value["hour"] = schedule.hour;
    value["minute"] = schedule.minute;
    value["repeat"] = Json::fromQString(TaskScheduleTexts::repeatRaw(schedule.repeat));
    // The day list is written for this repeat only, so days held under another repeat are not
    // saved. The range check keeps the lookup inside the seven names: 7 gives index 6, while 0 or
    // 8 is skipped.
    if (schedule.repeat == Schedule::Repeat::days) {
        QStringList days;
        for (int day : schedule.days)
            if (day >= 1 && day <= 7)
                days.append(dayNames().at(day - 1));
        value["days"] = Json::fromStringList(days);
    }
    value["enabled"] = schedule.enabled;
    value["createdAt"] = Json::dateValue(schedule.createdAt);
    if (schedule.lastRun)
        value["lastRun"] = toJson(*schedule.lastRun);
    if (schedule.armedAt)
        value["armedAt"] = Json::dateValue(*schedule.armedAt);
    if (schedule.claimedAt)
        value["claimedAt"] = Json::dateValue(*schedule.claimedAt);
    return value;
}

Schedule scheduleFromJson(const Json::Value &value)
{
    Schedule schedule;
    schedule.id = reqUuid(value, "id");
    schedule.label = Json::reqString(value, "label");
    schedule.ask = Json::reqString(value, "ask");
    schedule.hour = reqInt(value, "hour");
    schedule.minute = reqInt(value, "minute");
    const std::optional<Schedule::Repeat> repeat = repeatFromRaw(Json::reqString(value, "repeat"));
    if (!repeat)
        throw Json::TypeError("repeat", "unknown repeat");
    schedule.repeat = *repeat;
    schedule.days.clear();
    // A day name this version does not know is dropped, not an error.
    for (const QString &name : Json::optStringList(value, "days").value_or(QStringList{})) {
        const qsizetype index = dayNames().indexOf(name);
        if (index >= 0)
            schedule.days.append(int(index) + 1);
    }
    schedule.enabled = Json::reqBool(value, "enabled");
    schedule.createdAt = Json::reqDate(value, "createdAt");
    if (const std::optional<Json::Value> run = Json::optObject(value, "lastRun"))
        schedule.lastRun = Json::nested("lastRun", [&] { return runFromJson(*run); });
    schedule.armedAt = Json::optDate(value, "armedAt");
    schedule.claimedAt = Json::optDate(value, "claimedAt");
    return schedule;
}

Json::Value toJson(const PendingRun &run)
{
    Json::Value value = Json::Value::object();
    value["conversationId"] = Json::fromQString(uuidText(run.conversationId));
    value["scheduleId"] = Json::fromQString(uuidText(run.scheduleId));
    value["told"] = run.told;
    return value;
}

PendingRun pendingFromJson(const Json::Value &value)
{
    PendingRun run;
    run.conversationId = reqUuid(value, "conversationId");
    run.scheduleId = reqUuid(value, "scheduleId");
    run.told = Json::reqBool(value, "told");
    return run;
}

Contents decode(const QByteArray &bytes)
{
    Contents contents;
    const std::optional<Json::Value> root = Json::tryParse(bytes);
    if (!root || !root->is_object()) {
        contents.state = Contents::State::unreadable;
        return contents;
    }
    const Json::Value *version = Json::member(*root, "version");
    if (!version || !version->is_number_integer()) {
        contents.state = Contents::State::unreadable;
        return contents;
    }
    const qint64 number = version->get<qint64>();
    if (number > kVersion) {
        // A later version may mean something else by the same keys: nothing
        // is read and nothing may be written over it.
        contents.state = Contents::State::newer;
        // Clamped because the field is an int: 5,000,000,000 is reported as 2,147,483,647 rather
        // than wrapping.
        contents.version = int(std::min<qint64>(number, std::numeric_limits<int>::max()));
        return contents;
    }
    const Json::Value *schedules = Json::member(*root, "schedules");
    // Larger versions have already returned, so a mismatch here is a lower number, and it is
    // unreadable like a missing schedule list.
    if (number != kVersion || !schedules || !schedules->is_array()) {
        contents.state = Contents::State::unreadable;
        return contents;
    }
    contents.state = Contents::State::read;
    contents.version = kVersion;
    for (const Json::Value &element : *schedules) {
        try {
            if (!element.is_object())
                throw Json::TypeError("", "not an object");
            contents.schedules.append(scheduleFromJson(element));
        } catch (const Json::TypeError &) {
            // The whole element is kept, so its fields survive until it is passed to encode again.
            contents.unreadSchedules.append(element);
        }
    }
    if (const Json::Value *pending = Json::member(*root, "pending"); pending && pending->is_array()) {
        QList<PendingRun> runs;
        for (const Json::Value &element : *pending) {
            try {
                if (!element.is_object())
                    throw Json::TypeError("", "not an object");
                runs.append(pendingFromJson(element));
            } catch (const Json::TypeError &) {
                // Unlike schedules, an unreadable pending run is only counted; its content is not
                // kept, so encoding these contents again leaves it out.
                ++contents.unreadPending;
            }
        }
        contents.pending = runs;
    } else if (pending) {
        // A value that is present but not an array counts as one unread entry.
        ++contents.unreadPending;
    }
    return contents;
}

QByteArray encode(const QList<Schedule> &schedules, const QList<PendingRun> &pending,
                  const QList<Json::Value> &unreadSchedules)
{
    Json::Value root = Json::Value::object();
    root["version"] = kVersion;
    Json::Value list = Json::Value::array();
    for (const Schedule &schedule : schedules)
        list.push_back(toJson(schedule));
    // Unread elements go after the readable ones, so order can change over a round trip: A,
    // unreadable, B comes back as A, B, unreadable.
    for (const Json::Value &unread : unreadSchedules)
        list.push_back(unread);
    root["schedules"] = std::move(list);
    if (!pending.isEmpty()) {
        Json::Value runs = Json::Value::array();
        for (const PendingRun &run : pending)
            runs.push_back(toJson(run));
        root["pending"] = std::move(runs);
    }
    Json::WriteOptions options;
    options.sortedKeys = true;
    return Json::write(root, options);
}

} // namespace ScheduleCoding
