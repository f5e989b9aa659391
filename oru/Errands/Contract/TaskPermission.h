#pragma once
// The permission table: every errand tool that can change something, read
// something private or reach outside the errand belongs to one row. A row
// says in the person's words what its tools do, the Settings group it shows
// under, the level that holds until the person picks one, and the levels the
// person may pick. The table is a constant; the person's choices live in the
// settings store and are read through TaskPermissions, never from a row.
//
// Everything here is pure and may be used from any thread.
#include "oru/Platform/Json.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What happens when the model calls a tool: run at once, wait on an approval
// card, or refuse. The stored form of each is its raw text.
enum class TaskPermissionLevel { always, ask, never };

namespace TaskPermissionLevels {
// always, ask, never: the order the table lists levels in and the Settings
// choice shows them in.
const QList<TaskPermissionLevel> &all();
QString toRaw(TaskPermissionLevel level);
// Only the exact raw texts ("always", "ask", "never") make a level; any other
// text, another letter case included, gives none.
std::optional<TaskPermissionLevel> fromRaw(const QString &text);
} // namespace TaskPermissionLevels

struct TaskPermissionRow
{
    // Stable and unique in the table; part of the settings key of the person's choice.
    QString id;
    // The Settings group the row shows under.
    QString source;
    // What the row's tools do, a short capitalised phrase.
    QString action;
    // The tools the row governs; no tool is listed in two rows.
    QStringList tools;
    TaskPermissionLevel defaultLevel = TaskPermissionLevel::ask;
    // The levels the person may pick, in the order always, ask, never; the
    // default is one of them.
    QList<TaskPermissionLevel> levels;
    // A line shown under the row in Settings.
    std::optional<QString> note;
    // What this desktop shows in Settings instead of `action` / `note`, where
    // the phone wording would be wrong here.
    std::optional<QString> actionMac;
    std::optional<QString> noteMac;

    bool operator==(const TaskPermissionRow &) const = default;

    bool allows(TaskPermissionLevel level) const { return levels.contains(level); }
    // The phrase and note this desktop's Settings show for the row.
    QString shownAction() const { return actionMac.value_or(action); }
    std::optional<QString> shownNote() const { return noteMac ? noteMac : note; }

    // The first row of the table whose tools hold exactly `toolName`
    // (case-sensitive), or none: such a tool runs without approval.
    static std::optional<TaskPermissionRow> forTool(const QString &toolName);
};

namespace TaskContract {

// The 30 rows in their fixed order, made once on first use.
const QList<TaskPermissionRow> &permissionTable();

// The detail line of the generic approval card: one line per argument except
// "tool_title", ordered by key (code-point order), each "key: value". Texts
// show unquoted; integers as written; a fractional or exponent number that is
// whole and below 2^53 in magnitude without a fraction (3.0 shows 3), any
// other as its shortest round-tripping decimal; booleans, null, arrays and
// objects as compact JSON with sorted keys and unescaped slashes. Lines are
// joined by a line feed; no arguments left give the empty text. `arguments`
// is the call's parsed JSON object; any other value gives the empty text.
QString argumentSummary(const Json::Value &arguments);

} // namespace TaskContract
