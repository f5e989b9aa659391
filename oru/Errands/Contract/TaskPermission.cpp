/*
 * Holds the fixed table that ties tool names to permission rows, and writes the text an approval
 * card shows for a call's arguments. The table is built on first use and then only read; a tool
 * name is looked up by walking the rows and comparing names exactly. Levels convert to and from
 * the raw text kept in the settings store, and both directions share one spelling. The argument
 * text is made key by key, through helpers that pick a form by the value's kind: plain text,
 * number or compact JSON.
 */
#include "oru/Errands/Contract/TaskPermission.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Log.h"

#include <QStringView>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace TaskPermissionLevels {

// The order matters beyond display: TaskPermissions::setAllToAlways walks this list and takes the
// first level a row allows, so moving always from the front would change what that action stores.
const QList<TaskPermissionLevel> &all()
{
    static const QList<TaskPermissionLevel> levels{TaskPermissionLevel::always, TaskPermissionLevel::ask,
                                                   TaskPermissionLevel::never};
    return levels;
}

QString toRaw(TaskPermissionLevel level)
{
    switch (level) {
    case TaskPermissionLevel::always:
        return QStringLiteral("always");
    case TaskPermissionLevel::ask:
        return QStringLiteral("ask");
    case TaskPermissionLevel::never:
        return QStringLiteral("never");
    }
    // Reached only by a value outside the three enumerators, such as one cast from an integer; it
    // is written as ask.
    return QStringLiteral("ask");
}

std::optional<TaskPermissionLevel> fromRaw(const QString &text)
{
    // Compares with toRaw's own output instead of a second list of spellings, so a new level can
    // be read back once it has its text in toRaw and its entry in all().
    for (TaskPermissionLevel level : all()) {
        if (text == toRaw(level))
            return level;
    }
    return std::nullopt;
}

} // namespace TaskPermissionLevels

namespace {

using Level = TaskPermissionLevel;

const QList<Level> kAllLevels{Level::always, Level::ask, Level::never};
// For rows with this list a stored always has no effect: TaskPermissions::set does not write it,
// and TaskPermissions::level returns the row's default if the store holds it anyway.
const QList<Level> kAskOrNever{Level::ask, Level::never};

// Leaves note, actionMac and noteMac unset; makeTable adds them later to the rows that need them.
// defaultLevel must be one of levels, because TaskPermissions::level returns it without testing it
// against them.
TaskPermissionRow row(const char *id, const char *source, const char *action, QStringList tools, Level defaultLevel,
                      const QList<Level> &levels)
{
    TaskPermissionRow r;
    r.id = QString::fromUtf8(id);
    r.source = QString::fromUtf8(source);
    r.action = QString::fromUtf8(action);
    r.tools = std::move(tools);
    r.defaultLevel = defaultLevel;
    r.levels = levels;
    return r;
}

// Works in two passes: first the rows are appended, then notes are attached by id. Keep that
// order, since appending after find has handed out a reference could move the rows and leave the
// reference dangling.
QList<TaskPermissionRow> makeTable()
{
    QList<TaskPermissionRow> t;
    // An id is part of the settings key, so renaming one leaves the person's choice under the old
    // key and the row goes back to its default. A tool name belongs in one row only, because
    // forTool stops at the first match. The order here is also the order in which rowsForTools
    // returns rows.
    t << row("web", "Web", "Search and read pages", {"web_search", "read_page"}, Level::always, kAllLevels)
      << row("calendar.read", "Calendar", "Read events", {"calendar_events"}, Level::always, kAllLevels)
      << row("calendar.write", "Calendar", "Add and change events",
             {"calendar_create", "calendar_update", "calendar_delete"}, Level::ask, kAllLevels)
      << row("reminders.read", "Reminders", "Read reminders", {"reminders_list"}, Level::always, kAllLevels)
      << row("reminders.write", "Reminders", "Add reminders", {"reminder_create"}, Level::ask, kAllLevels)
      << row("memory.read", "Memory", "Read notes and skills", {"memory_search", "memory_read", "skill_read"},
             Level::always, kAllLevels)
      << row("memory.write", "Memory", "Write notes", {"memory_write"}, Level::ask, kAllLevels)
      << row("clipboard.read", "Clipboard", "Read the clipboard", {"clipboard_read"}, Level::ask, kAllLevels)
      << row("clipboard.write", "Clipboard", "Put text on the clipboard", {"clipboard_write"}, Level::ask, kAllLevels)
      << row("files", "Workspace files", "Read and write the errand's files", {"file_list", "file_read", "file_write"},
             Level::always, kAllLevels)
      << row("shell", "Sandbox", "Run commands", {"run_shell"}, Level::ask, kAskOrNever)
      << row("location", "Location", "Read where you are", {"location_current"}, Level::ask, kAllLevels)
      << row("contacts", "Contacts", "Look up people", {"contacts_search"}, Level::ask, kAllLevels)
      << row("photos", "Photos", "Find photos by date and place", {"photos_search"}, Level::ask, kAllLevels)
      << row("maps", "Maps", "Find places and routes", {"maps_search", "maps_route"}, Level::always, kAllLevels)
      << row("health", "Health", "Read health data", {"health_read"}, Level::ask, kAskOrNever)
      << row("home.read", "Home", "Read accessories", {"home_list"}, Level::ask, kAllLevels)
      << row("home.write", "Home", "Control accessories", {"home_set"}, Level::ask, kAllLevels)
      << row("bluetooth", "Bluetooth", "Scan for nearby devices", {"bluetooth_scan"}, Level::ask, kAllLevels)
      << row("alarms", "Alarms", "Set alarms", {"alarm_create"}, Level::ask, kAllLevels)
      << row("schedules.read", "Schedules", "Read schedules", {"schedule_list"}, Level::always, kAllLevels)
      << row("schedules.write", "Schedules", "Add and remove schedules", {"schedule_create", "schedule_delete"},
             Level::ask, kAllLevels)
      << row("shizuku.shell", "Shizuku", "Run commands on the phone", {"device_shell"}, Level::ask, kAskOrNever)
      << row("shizuku.apps.read", "Shizuku", "List installed apps", {"package_list"}, Level::ask, kAllLevels)
      << row("shizuku.apps.write", "Shizuku", "Install and remove apps", {"package_install", "package_uninstall"},
             Level::ask, kAskOrNever)
      << row("shizuku.settings.read", "Shizuku", "Read system settings", {"settings_read"}, Level::ask, kAskOrNever)
      << row("shizuku.settings.write", "Shizuku", "Change system settings", {"settings_write"}, Level::ask,
             kAskOrNever)
      << row("shizuku.open", "Shizuku", "Open apps", {"app_open"}, Level::always, kAllLevels)
      << row("screen.read", "Screen", "Read the screen", {"screen_read", "screen_wait", "screen_look"}, Level::ask,
             kAskOrNever)
      << row("screen.act", "Screen", "Tap, type and scroll", {"screen_tap", "screen_type", "screen_scroll", "screen_key"},
             Level::ask, kAskOrNever);

    // Gives a reference into t, so assigning through it edits the row in place. The id must match
    // a row above exactly, as the iterator is dereferenced directly; rename a row and its call
    // below together.
    auto find = [&t](const char *id) -> TaskPermissionRow & {
        return *std::find_if(t.begin(), t.end(), [id](const auto &r) { return r.id == QLatin1String(id); });
    };
    find("shell").note = QStringLiteral(
        "Oru asks before an install, before a write outside the workspace, and before a stop of every process.");
    find("health").note =
        QStringLiteral("Oru reads daily summaries, never a single reading, and only for the step you allow.");
    find("shizuku.shell").note =
        QStringLiteral("Commands run with adb rights, outside the sandbox. Oru shows every command before it runs.");
    find("shizuku.apps.write").note = QStringLiteral("Oru shows the app's package, version and signer before an install.");
    find("shizuku.settings.read").note =
        QStringLiteral("A setting can hold a device identifier. Oru shows each key before it reads it.");
    find("shizuku.settings.write").note = QStringLiteral("Oru shows the current value and the new one before a change.");

    TaskPermissionRow &screenRead = find("screen.read");
    screenRead.note = QStringLiteral(
        "What Oru reads goes to the model with the errand. A picture goes to O.ru's vision model and is not kept. "
        "Oru never sees O.ru's own screen or a password the app hides.");
    // shownNote returns this text instead of note when it is set, so a change to note alone does
    // not alter what this desktop shows.
    screenRead.noteMac = QStringLiteral(
        "What Oru reads goes to the model with the errand. Oru never sees O.ru's own windows or a password the app hides.");

    // On this desktop the screen tools act with the pointer, so the row says
    // "Click"; and the steps that always ask are those in the desktop's own
    // settings app, named as people here know it.
    TaskPermissionRow &screenAct = find("screen.act");
    screenAct.note =
        QStringLiteral("You can allow the rest of an errand at once on its card. Steps in Settings always ask.");
    screenAct.actionMac = QStringLiteral("Click, type and scroll");
    screenAct.noteMac = QStringLiteral("You can allow the rest of an errand at once on its card. Steps in the "
                                       "desktop's Settings app and in apps that run commands always ask.");
    return t;
}

// ------------------------------------------------------------ argument summary

// 2^53: above it a double no longer holds every whole number, so a whole
// value there is shown in its shortest decimal form instead.
constexpr double kExactWholeLimit = 9007199254740992.0;

// Integers keep their own text, so a large 64-bit value never passes through a double and loses
// digits. Among floats, 3.0 equals its truncation and gives "3", 1e3 gives "1000", and 2.5 differs
// from its truncation 2 and so stays "2.5".
QString numberText(const Json::Value &value)
{
    if (!value.is_number_float())
        return QString::fromStdString(value.dump());
    const double number = value.get<double>();
    // The range test must pass before the cast, because converting a double that does not fit in
    // qint64 is undefined behaviour. Infinity and NaN fail the first test; 2^53 itself fails the
    // last, as the comparison is strict.
    if (std::isfinite(number) && std::trunc(number) == number && std::fabs(number) < kExactWholeLimit)
        return QString::number(static_cast<qint64>(number));
    // The writer prints the shortest text that reads back as the same double.
    return QString::fromStdString(value.dump());
}

QString compactJsonText(const Json::Value &value)
{
    try {
        Json::WriteOptions options;
        options.sortedKeys = true;
        options.escapeSlashes = false;
        return QString::fromUtf8(Json::write(value, options));
    } catch (const std::exception &error) {
        // Parsed arguments always write; should one not (a text that is not
        // UTF-8), the card still shows the value, with bad bytes replaced.
        qCWarning(ErrandsLog::log()) << "argument value could not be written as JSON:" << error.what()
                                     << "- showing its plain form instead";
        // The replace handler substitutes U+FFFD for invalid bytes where the default handler
        // throws, so this attempt does not fail for the same reason as the first. An indent of -1
        // keeps the text on one line.
        return QString::fromStdString(value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    }
}

// The string test comes first so that text appears without quotes or escapes. A string nested in
// an array or object goes through the JSON form instead and keeps its quotes.
QString valueText(const Json::Value &value)
{
    if (value.is_string())
        return QString::fromStdString(value.get<std::string>());
    if (value.is_number())
        return numberText(value);
    return compactJsonText(value);
}

} // namespace

// Hands back a copy, so a caller may keep or change it without touching the table.
// "calendar_update" gives the calendar.write row; "Calendar_Update" gives none.
std::optional<TaskPermissionRow> TaskPermissionRow::forTool(const QString &toolName)
{
    for (const TaskPermissionRow &r : TaskContract::permissionTable()) {
        if (r.tools.contains(toolName, Qt::CaseSensitive))
            return r;
    }
    return std::nullopt;
}

namespace TaskContract {

const QList<TaskPermissionRow> &permissionTable()
{
    // A function-local static is initialised once even when several threads arrive together, and
    // nothing changes it afterwards, so concurrent readers need no lock.
    static const QList<TaskPermissionRow> table = makeTable();
    return table;
}

// For {"tool_title":"T","path":"a.txt","count":2.0} the keys left are count and path, giving
// "count: 2" and, on the next line, "path: a.txt".
QString argumentSummary(const Json::Value &arguments)
{
    // Has to come before the loop, because it.key() throws for an element of anything but an
    // object.
    if (!arguments.is_object())
        return {};
    // UTF-8 byte order is code-point order, and std::string compares bytes unsigned.
    std::vector<std::string> keys;
    for (auto it = arguments.begin(); it != arguments.end(); ++it) {
        if (it.key() != "tool_title")
            keys.push_back(it.key());
    }
    std::sort(keys.begin(), keys.end());
    QStringList lines;
    for (const std::string &key : keys)
        lines.append(QString::fromStdString(key) + QStringLiteral(": ") + valueText(arguments.at(key)));
    return lines.join(QLatin1Char('\n'));
}

} // namespace TaskContract
