#pragma once
// The kind of an errand's work, read from the names of the tools it called,
// and the symbol shown for one tool. The kinds are written as the raw texts of
// the kit's task category ("calendar", "memory", "reminders", "clipboard",
// "files", "skill", "web", "chats", "general"): the kit draws them, and this
// area sits below the views, so the text is the shared form.
// Pure functions: no state, any thread.
#include <QString>
#include <QStringList>

#include <optional>

namespace ToolCategories {

// Every category's raw text, in the kit's order.
const QStringList &allRaw();

// The first category of the test order (calendar, memory, reminders,
// clipboard, files, skill, web) that any of the names belongs to; "general"
// when none does (also for no names). Never "chats": that one is a plain
// conversation's. The names' order and repetitions do not matter; the rules
// compare exactly, letter case included.
QString forTool(const QStringList &toolNames);

// The symbol shown for one tool ("sparkles" when there is no tool name).
QString toolSymbolName(const std::optional<QString> &toolName);

} // namespace ToolCategories
