/*
 * Converts errand messages to and from their JSON form and prepares lists of them for a request.
 * Writing goes from the message down to its calls and leaves absent fields out; reading follows
 * the same shape and throws Json::TypeError at the first value that does not fit, so a message is
 * returned whole or not at all.
 */
#include "oru/Client/TaskMessage.h"

namespace {

constexpr const char *kFunctionType = "function";

Json::Value callJson(const TaskToolCall &call)
{
    Json::Value function = Json::Value::object();
    function["name"] = Json::fromQString(call.name);
    function["arguments"] = Json::fromQString(call.arguments);

    Json::Value wire = Json::Value::object();
    wire["id"] = Json::fromQString(call.id);
    wire["type"] = kFunctionType;
    wire["function"] = std::move(function);
    return wire;
}

TaskToolCall callFromJson(const Json::Value &wire)
{
    if (!wire.is_object())
        throw Json::TypeError({}, "expected an object");
    TaskToolCall call;
    call.id = Json::reqString(wire, "id");
    // The wire type is read so that a call without it is refused, then dropped:
    // every call is written back as a function call.
    (void)Json::reqString(wire, "type");
    const Json::Value &function = Json::reqObject(wire, "function");
    // A missing name or arguments text is reported from inside "function", so the error can be
    // told apart from one about the call's own keys.
    Json::nested("function", [&] {
        call.name = Json::reqString(function, "name");
        call.arguments = Json::reqString(function, "arguments");
    });
    return call;
}

} // namespace

Json::Value TaskMessage::toJson() const
{
    Json::Value object = Json::Value::object();
    object["role"] = Json::fromQString(role);
    if (content)
        object["content"] = Json::fromQString(*content);
    if (toolCallID)
        object["tool_call_id"] = Json::fromQString(*toolCallID);
    // Tests presence, not size: an empty list still writes "tool_calls": [], which fromJson reads
    // back as a present, empty list. Testing for emptiness would break that round trip.
    if (toolCalls) {
        Json::Value calls = Json::Value::array();
        for (const TaskToolCall &call : *toolCalls)
            calls.push_back(callJson(call));
        object["tool_calls"] = std::move(calls);
    }
    return object;
}

TaskMessage TaskMessage::fromJson(const Json::Value &value)
{
    if (!value.is_object())
        throw Json::TypeError({}, "expected an object");
    TaskMessage message;
    message.role = Json::reqString(value, "role");
    message.content = Json::optString(value, "content");
    message.toolCallID = Json::optString(value, "tool_call_id");
    if (const auto calls = Json::optArray(value, "tool_calls")) {
        QList<TaskToolCall> list;
        list.reserve(qsizetype(calls->size()));
        for (std::size_t i = 0; i < calls->size(); ++i) {
            // Each call is read under its list key and index, so a failure can be placed: for the
            // third call i is 2.
            list.append(Json::nested("tool_calls", [&] {
                return Json::nested(i, [&] { return callFromJson((*calls)[i]); });
            }));
        }
        message.toolCalls = std::move(list);
    }
    return message;
}

QList<TaskMessage> withoutSystemMessages(const QList<TaskMessage> &messages)
{
    QList<TaskMessage> kept;
    kept.reserve(messages.size());
    // The comparison is exact and case-sensitive, so a role of "System" would be kept.
    for (const TaskMessage &message : messages)
        if (message.role != QLatin1String("system"))
            kept.append(message);
    return kept;
}

// Nothing is filtered here; system messages are written like the others unless
// withoutSystemMessages ran first.
Json::Value taskMessagesJson(const QList<TaskMessage> &messages)
{
    Json::Value array = Json::Value::array();
    for (const TaskMessage &message : messages)
        array.push_back(message.toJson());
    return array;
}
