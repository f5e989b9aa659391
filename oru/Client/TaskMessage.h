#pragma once
// The errand transcript in the chat-completions shape: one message per turn of
// the errand, with the function tool calls a model reply asked for.
//
// The one JSON coding of a message, used both in the stored errand record and
// in every model step request:
//   {"role": "assistant", "content": "...", "tool_call_id": "...",
//    "tool_calls": [{"id": "...", "type": "function",
//                    "function": {"name": "...", "arguments": "<JSON text>"}}]}
// Absent values are left out (no key, never null). A present but empty call
// list is written as an empty array and is not equal to an absent list.
#include "oru/Platform/Json.h"

#include <QList>
#include <QString>

#include <optional>

// One tool call that the model asked for.
struct TaskToolCall
{
    QString id;        // the call id the model gave
    QString name;      // the tool name
    QString arguments; // the arguments exactly as the model wrote them (normally JSON object text)

    bool operator==(const TaskToolCall &) const = default;
};

// One message of the errand transcript.
struct TaskMessage
{
    // "user", "assistant", "tool" or "system".
    QString role;
    std::optional<QString> content;
    // The calls of an assistant message; absent when the reply asked for none.
    std::optional<QList<TaskToolCall>> toolCalls;
    // In a tool message, the id of the call it answers.
    std::optional<QString> toolCallID;

    // "role" always; "content", "tool_call_id" and "tool_calls" only when present.
    Json::Value toJson() const;
    // "role" is required text; "content" and "tool_call_id" may be missing or
    // null, else text; "tool_calls" may be missing or null, else an array whose
    // elements hold the texts "id" and "type" and an object "function" with the
    // texts "name" and "arguments" ("type" is read and dropped). Unknown keys
    // are ignored. Throws Json::TypeError on anything else.
    static TaskMessage fromJson(const Json::Value &value);

    bool operator==(const TaskMessage &) const = default;
};

// The messages without any "system" message, in order. A transcript never
// holds one (a request puts its own in front), whatever a caller added.
QList<TaskMessage> withoutSystemMessages(const QList<TaskMessage> &messages);

// The transcript as the "messages" array of a model step request, in order.
Json::Value taskMessagesJson(const QList<TaskMessage> &messages);
