#pragma once
// The kind of an errand's work, read from the names of the tools it called,
// and the symbol shown for one tool. This is the one place that knows which
// tool belongs to which kind: the history list files an errand under the kind
// of all its tools, the errand runtime and the errand screens ask about one
// tool, and the kit draws a kind by its TaskCategory.
// Pure functions: no state, any thread.
#include "oru/Platform/Json.h"

#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The kinds, in their fixed order; the raw text of each is its name.
// "chats" is a plain conversation's kind and never comes from tools.
enum class TaskCategory { calendar, memory, reminders, clipboard, files, skill, web, chats, general };

QString toRaw(TaskCategory category);
// Kinds can key hashes and sets.
inline size_t qHash(TaskCategory category, size_t seed = 0) noexcept
{
    return ::qHash(int(category), seed);
}

namespace ToolCategories {

// Every kind, in the order above.
const QList<TaskCategory> &all();
// Every kind's raw text, in the order above.
const QStringList &allRaw();

// The kind whose raw text this is exactly (letter case included); none for
// any other text.
std::optional<TaskCategory> fromRaw(const QString &raw);
// Written to JSON as its raw text.
Json::Value toJson(TaskCategory category);
// A JSON text that is one of the nine raw texts; none for anything else
// (another text, another type).
std::optional<TaskCategory> fromJson(const Json::Value &value);

// The first kind of the test order (calendar, memory, reminders, clipboard,
// files, skill, web) that any of the names belongs to; general when none
// does (also for no names). Never chats. The names' order and repetitions do
// not matter; the rules compare exactly, letter case included.
TaskCategory category(const QStringList &toolNames);
// The same kind as its raw text, for callers that keep the text form.
QString forTool(const QStringList &toolNames);

// The symbol shown for one tool ("sparkles" when there is no tool name).
QString toolSymbolName(const std::optional<QString> &toolName);

} // namespace ToolCategories
