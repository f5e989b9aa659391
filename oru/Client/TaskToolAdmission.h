#pragma once
// What becomes of the tool calls of one model reply before any of them runs:
// their ids are made unique within the reply, and the reply is held to a count
// limit and two size limits. A call over a limit keeps its place in the reply,
// but its arguments become "{}" and it gets a refusal text instead of a run.
#include "oru/Client/TaskMessage.h"

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <exception>
#include <string>

// The error of bad tool arguments or a failed tool run; its description is
// its message.
class TaskToolError : public std::exception
{
public:
    explicit TaskToolError(QString message);

    // "The arguments for <name> were over 100,000 characters, so it did not
    // run. Send less at once, or file_write the text in parts."
    static TaskToolError argumentsTooLong(const QString &toolName);

    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_what.c_str(); }

    bool operator==(const TaskToolError &other) const { return m_message == other.m_message; }

private:
    QString m_message;
    std::string m_what;
};

namespace TaskAdmission {
// Calls admitted per reply; the 31st and every later call are refused.
inline constexpr int kMaxCallsPerReply = 30;
// UTF-16 units of one call's arguments; more is refused.
inline constexpr qsizetype kMaxArgumentsPerCall = 100000;
// UTF-16 units of the arguments of all admitted calls of one reply.
inline constexpr qsizetype kMaxArgumentsPerReply = 150000;
// The refusal of every call past the count or total limit.
inline constexpr const char *kTooMuchAtOnce =
    "This call was refused: the reply carried too much at once. Send less per step.";
} // namespace TaskAdmission

// The first id built from `id` that `taken` does not hold: id itself, else
// id + "-2", id + "-3", and so on.
QString uniqueToolCallId(const QString &id, const QSet<QString> &taken);

// The calls in order with unique ids (each repeat gets the id it came with
// plus "-2", "-3", ...: ids a, a, a give a, a-2, a-3; a, a-2, a give a, a-2, a-3).
QList<TaskToolCall> dedupeToolCallIds(const QList<TaskToolCall> &calls);

struct TaskAdmittedCalls
{
    // Same length and order as the input; refused calls carry arguments "{}".
    QList<TaskToolCall> calls;
    // Call id -> refusal text (a later refusal of the same id replaces an earlier one).
    QMap<QString, QString> refused;

    bool operator==(const TaskAdmittedCalls &) const = default;
};

// Holds one reply's calls to the limits above. Never fails.
TaskAdmittedCalls admitReplyToolCalls(const QList<TaskToolCall> &calls);
