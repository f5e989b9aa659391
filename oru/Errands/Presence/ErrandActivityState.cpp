/*
 * Turns the state of the capsule's errand into JSON and back, and hashes it. The small readers
 * handle one field each and throw Json::TypeError with the key when its text does not parse.
 * fromJson catches nothing itself, so a state is returned whole or not at all.
 */
#include "oru/Errands/Presence/ErrandActivityState.h"

#include "oru/Client/OruTask.h"

namespace {

// Errand ids are written the way the errand record writes them.
Json::Value uuidValue(const QUuid &id)
{
    return Json::fromQString(taskIdText(id));
}

QUuid readUuid(const Json::Value &object, std::string_view key)
{
    const std::optional<QUuid> id = taskIdFromText(Json::reqString(object, key));
    if (!id)
        throw Json::TypeError(std::string(key), "not a UUID");
    return *id;
}

// Text that is present but is no UUID throws through readUuid instead of passing for absent.
std::optional<QUuid> readOptionalUuid(const Json::Value &object, std::string_view key)
{
    if (!Json::optString(object, key))
        return std::nullopt;
    return readUuid(object, key);
}

QDateTime readDate(const Json::Value &object, std::string_view key)
{
    const std::optional<QDateTime> date = Json::readDate(Json::reqString(object, key), true);
    if (!date)
        throw Json::TypeError(std::string(key), "not an ISO-8601 date");
    return *date;
}

// Same rule as readOptionalUuid: absent gives none, malformed throws.
std::optional<QDateTime> readOptionalDate(const Json::Value &object, std::string_view key)
{
    if (!Json::optString(object, key))
        return std::nullopt;
    return readDate(object, key);
}

} // namespace

Json::Value ErrandActivityState::toJson() const
{
    Json::Value value = Json::Value::object();
    value["taskId"] = uuidValue(taskId);
    if (conversationId)
        value["conversationId"] = uuidValue(*conversationId);
    value["shown"] = shown.toJson();
    value["more"] = more;
    value["startedAt"] = Json::dateValue(startedAt, Json::DateFormat::Milliseconds);
    if (stoppedAt)
        value["stoppedAt"] = Json::dateValue(*stoppedAt, Json::DateFormat::Milliseconds);
    if (staleAt)
        value["staleAt"] = Json::dateValue(*staleAt, Json::DateFormat::Milliseconds);
    return value;
}

ErrandActivityState ErrandActivityState::fromJson(const Json::Value &value)
{
    ErrandActivityState state;
    state.taskId = readUuid(value, "taskId");
    state.conversationId = readOptionalUuid(value, "conversationId");
    state.shown = Json::nested("shown", [&] { return ErrandCapsule::Shown::fromJson(Json::reqObject(value, "shown")); });
    state.more = Json::reqInt64(value, "more");
    state.startedAt = readDate(value, "startedAt");
    state.stoppedAt = readOptionalDate(value, "stoppedAt");
    state.staleAt = readOptionalDate(value, "staleAt");
    return state;
}

// Dates are hashed as milliseconds since the epoch because QDateTime compares by instant: equal
// times in different zones must give one hash. An absent date counts as 0 and an absent
// conversation as the null UUID. These may collide with real values, which costs only a
// comparison, as operator== still tells them apart.
size_t qHash(const ErrandActivityState &state, size_t seed)
{
    auto dateHash = [](const std::optional<QDateTime> &date) {
        return date ? qHash(date->toMSecsSinceEpoch()) : size_t(0);
    };
    return qHashMulti(seed, state.taskId, state.conversationId.value_or(QUuid()), state.shown, state.more,
                      state.startedAt.toMSecsSinceEpoch(), dateHash(state.stoppedAt), dateHash(state.staleAt));
}
