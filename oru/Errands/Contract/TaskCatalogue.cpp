/*
 * Holds the tool descriptions for the model in groups, sets of tool names for sorting them, and
 * the health kinds that health_read accepts. Each public accessor builds its value on the first
 * call, keeps it in a function-local static and hands out a reference to it. catalogue() joins the
 * six groups and specsByName() indexes the joined list, so a spec added to a group reaches both.
 * The name sets are written out by hand and take nothing from the specs, so a new or renamed tool
 * may need an entry there too.
 */
#include "oru/Errands/Contract/TaskCatalogue.h"

// The tool texts are the model's only guide to each tool: every word here is
// sent with every model step, so they stay short and exact.

namespace {

using P = TaskToolSpec::Parameter;

// For a parameter whose name or list of allowed values says enough, such as title or mode; the
// description is absent, not an empty text.
P param(const char *key)
{
    return P{QString::fromLatin1(key), std::nullopt};
}

P param(const char *key, const char *description)
{
    return P{QString::fromLatin1(key), QString::fromUtf8(description)};
}

// Shared by calendar_update and calendar_delete. The text names the tools that give out the id, so
// renaming one of those means changing it here too.
const char *const kEventId = "The event's id from calendar_events or calendar_create.";
const char *const kScreenNode = "An id from the latest screen_read, such as n12.";
const char *const kFirstDay = "First day, YYYY-MM-DD.";
const char *const kLastDay = "Last day, YYYY-MM-DD, inclusive.";
const char *const kWorkspacePath = "A relative path inside the workspace.";
const char *const kDeviceTime = "HH:mm, 24-hour, in the device's zone.";

// The arguments of make after the parameters go by position: required names, number parameters,
// true/false parameters, allowed values, and allowed values of list items. An unused one before a
// used one needs an empty {} to hold its place. calendar_create, for example, passes {} and then
// {"allDay"}; without the {}, allDay would land among the numbers. A name in these lists must
// match a param key letter for letter.
QList<TaskToolSpec> makeGeneralSpecs()
{
    // Required is about the key, not its content: memory_search requires query yet gives an empty
    // one a meaning, listing every title. The limits in the texts, such as 20,000 characters for
    // file_read or 80 for a note title, are plain words to the model, so text and tool must change
    // together. The same goes for the person's approval: no argument here marks a tool as needing
    // it.
    return {
        TaskToolSpec::make("web_search",
                           "Search the web. Returns titles, URLs and snippets. Use read_page to read a result in full.",
                           {param("query", "The search query.")}, {"query"}),
        TaskToolSpec::make("read_page", "Read a web page as text (up to about 12,000 characters).",
                           {param("url", "The page URL, http or https.")}, {"url"}),
        TaskToolSpec::make("calendar_events",
                           "Read the person's calendar events between two dates, inclusive, each with its id, title, "
                           "times, all-day flag and calendar.",
                           {param("from", "Start date, YYYY-MM-DD."), param("to", "End date, YYYY-MM-DD.")},
                           {"from", "to"}),
        TaskToolSpec::make(
            "calendar_create", "Propose one calendar event, which lands only after the person approves it.",
            {param("title"),
             param("start", "Local start: YYYY-MM-DD when allDay is true, else YYYY-MM-DDTHH:MM."),
             param("end",
                   "Local end: the last day, YYYY-MM-DD, when allDay is true, else YYYY-MM-DDTHH:MM after the start."),
             param("allDay",
                   "True for an all-day event, false for a timed one; omit it to follow the shape of start and end."),
             param("location"), param("notes"),
             param("calendar", "The calendar's title; omit it for the default calendar.")},
            {"title", "start", "end"}, {}, {"allDay"}),
        TaskToolSpec::make(
            "calendar_update",
            "Propose a change to one calendar event that keeps every field you omit and lands only after the person "
            "approves it.",
            {param("eventId", kEventId),
             param("occurrenceDate", "For a repeating event, the date of the one occurrence to change, YYYY-MM-DD."),
             param("title"),
             param("start", "New local start: YYYY-MM-DD for an all-day event, else YYYY-MM-DDTHH:MM. Given alone, it "
                            "moves the event and keeps its length."),
             param("end", "New local end: the last day, YYYY-MM-DD, for an all-day event, else YYYY-MM-DDTHH:MM after "
                          "the start."),
             param("allDay", "True to make the event all-day, false to make it timed; omit it to follow the shape of "
                             "start and end."),
             param("location"), param("notes"), param("calendar", "The title of the calendar to move the event to.")},
            {"eventId"}, {}, {"allDay"}),
        TaskToolSpec::make(
            "calendar_delete", "Propose deleting one calendar event, which happens only after the person approves it.",
            {param("eventId", kEventId),
             param("occurrenceDate", "For a repeating event, the date of the one occurrence to delete, YYYY-MM-DD.")},
            {"eventId"}),
        TaskToolSpec::make("reminders_list", "The person's open reminders.", {}),
        TaskToolSpec::make("reminder_create", "Propose one reminder. The person approves it before it lands.",
                           {param("title"), param("due", "Local due time, YYYY-MM-DDTHH:MM, or omit for no date."),
                            param("notes")},
                           {"title"}),
        TaskToolSpec::make("memory_search", "Search the person's Memory notes. Returns matching note titles and lines.",
                           {param("query", "Words to look for; empty lists every title.")}, {"query"}),
        TaskToolSpec::make("memory_read", "Read one Memory note in full by its exact title.", {param("title")},
                           {"title"}),
        TaskToolSpec::make("memory_write",
                           "Propose a Memory note: a new one, or the whole replacement text of an existing title. The "
                           "person approves it before it lands.",
                           {param("title", "The note title, at most 80 characters, no slashes."),
                            param("text", "The whole note, Markdown.")},
                           {"title", "text"}),
        TaskToolSpec::make("skill_read",
                           "Read one of the person's skills: its SKILL.md, or one file beside it. available_skills "
                           "lists them.",
                           {param("name", "The skill's name, as available_skills lists it."),
                            param("path", "A relative path to a file beside SKILL.md. Omit it to read SKILL.md.")},
                           {"name"}),
        TaskToolSpec::make("clipboard_read", "Read the text on the clipboard. The person approves the read.", {}),
        TaskToolSpec::make("clipboard_write", "Propose text for the clipboard. The person approves it before it lands.",
                           {param("text")}, {"text"}),
        TaskToolSpec::make("file_list", "List the files in this task's workspace.", {}),
        TaskToolSpec::make("file_read", "Read a file from this task's workspace, 20,000 characters at a time.",
                           {param("path", kWorkspacePath),
                            param("offset", "Character to start from, 0 by default. The result says where it stopped.")},
                           {"path"}, {"offset"}),
        TaskToolSpec::make("file_write", "Write a text file in this task's workspace, creating or replacing it.",
                           {param("path", kWorkspacePath), param("text")}, {"path", "text"}),
        TaskToolSpec::make(
            "ask_user",
            "Ask the person one question and wait for the answer. Only when the task cannot continue without it.",
            {param("question")}, {"question"}),
    };
}

// Tools that read or use the device itself and name no platform limit in their texts.
// deviceToolNames() is wider than this group: it also holds the names built by makePlaceSpecs.
QList<TaskToolSpec> makeDeviceSpecs()
{
    return {
        TaskToolSpec::make("location_current",
                           "Where the person is now: latitude, longitude, accuracy in metres and a place line. The "
                           "person approves the read.",
                           {}),
        TaskToolSpec::make("contacts_search",
                           "Find people in the person's contacts by name, organisation, phone or email. Returns names, "
                           "organisations, phones and emails, at most 10. The person approves the read.",
                           {param("query", "Words to look for; at least one character.")}, {"query"}),
        TaskToolSpec::make("photos_search",
                           "Find the person's photos and videos by date, and optionally near a place: when each was "
                           "taken and where, never the picture itself. At most 50. The person approves the read.",
                           {param("from", kFirstDay), param("to", kLastDay),
                            param("near", "A place name; only photos taken within 25 km of it.")},
                           {"from", "to"}),
        TaskToolSpec::make("speak",
                           "Say a short text aloud in Oru's voice, at most 2,000 characters. Returns at once.",
                           {param("text")}, {"text"}),
        TaskToolSpec::make("device_status",
                           "This device: battery percent and charging, free storage in GB, network (wifi, cellular, "
                           "wired, other or none) and the model name.",
                           {}),
    };
}

// The platform limits in these texts are for the model to read; mapsToolNames() and
// phoneOnlyToolNames() name the limited tools for code. bluetooth_scan is in neither set.
QList<TaskToolSpec> makePlaceSpecs()
{
    // The allowed values of health_read come from the enum list, so a kind added to
    // allTaskHealthKinds() and toRaw() appears here without an edit. The tool's description spells
    // the nine kinds out by hand and does need one.
    const QStringList healthKinds = [] {
        QStringList raws;
        for (TaskHealthKind kind : allTaskHealthKinds())
            raws << toRaw(kind);
        return raws;
    }();
    // maps_route requires mode and limits it to three values. bluetooth_scan has an empty required
    // list before seconds, so a call may carry no arguments. home_set takes its value as text
    // whatever the characteristic, true, 60 or locked alike; room matters only when two
    // accessories share a name, so it is not required.
    return {
        TaskToolSpec::make("maps_search",
                           "Find places by name or kind around a place: name, address, distance and coordinates, at "
                           "most 10. Not on Android.",
                           {param("query", "A name or a kind of place: 'Blue Bottle', 'pharmacy'."),
                            param("near", "A place name or an address to search around. For where the person is, "
                                          "call location_current first and pass its place.")},
                           {"query", "near"}),
        TaskToolSpec::make("maps_route",
                           "A route between two places: distance, minutes and up to 20 steps for driving or walking; "
                           "distance and minutes only for transit. Not on Android.",
                           {param("from", "A place name or an address. For where the person is, call "
                                          "location_current first and pass its place."),
                            param("to", "A place name or an address."), param("mode")},
                           {"from", "to", "mode"}, {}, {}, {{"mode", {"driving", "walking", "transit"}}}),
        TaskToolSpec::make("health_read",
                           "The person's health data as daily summaries over at most 31 days: steps, heartRate, "
                           "restingHeartRate, hrv, vo2Max, weight, activeEnergy, sleep or workouts. The person approves "
                           "each read. iPhone and iPad only.",
                           {param("kind"), param("from", kFirstDay), param("to", kLastDay)}, {"kind", "from", "to"},
                           {}, {}, {{"kind", healthKinds}}),
        TaskToolSpec::make("home_list",
                           "The person's home accessories with their rooms and current values: power, brightness, "
                           "temperature, humidity, locks, motion, contact, battery. The person approves the read. "
                           "iPhone and iPad only.",
                           {}),
        TaskToolSpec::make("home_set",
                           "Set one accessory's characteristic: power (true or false), brightness (0 to 100), "
                           "targetTemperature (degrees Celsius) or targetLockState (locked or unlocked). The person "
                           "approves the change. iPhone and iPad only.",
                           {param("accessory", "The accessory's name as home_list gives it."),
                            param("room", "The room, when two accessories share a name."), param("characteristic"),
                            param("value", "The new value as text: true, 60, 21.5, locked.")},
                           {"accessory", "characteristic", "value"}, {}, {},
                           {{"characteristic", {"power", "brightness", "targetTemperature", "targetLockState"}}}),
        TaskToolSpec::make("bluetooth_scan",
                           "Scan for nearby Bluetooth devices for a few seconds: names and signal strength only, never "
                           "a connection. The person approves the scan.",
                           {param("seconds", "1 to 30; 5 when left out.")}, {}, {"seconds"}),
        // Phone-only; the desktop never offers it, and its text says so in
        // words true of this program too.
        TaskToolSpec::make("alarm_create",
                           "Set an alarm in the device's clock for the next HH:mm, with a label. The person approves "
                           "it. Not on a desktop computer, and not on iOS before 26.",
                           {param("time", kDeviceTime), param("label", "1 to 60 characters.")}, {"time", "label"}),
    };
}

// days is left out of the required names because it belongs only to repeat = days: a call with
// repeat daily has none, while repeat days goes with, say, mon and thu.
QList<TaskToolSpec> makeScheduleSpecs()
{
    // The last two lists of schedule_create differ in kind: the allowed values of repeat apply to
    // its single text, those of days to each weekday in its list. So repeat stands in the seventh
    // argument and days in the eighth.
    return {
        TaskToolSpec::make("schedule_create",
                           "Run an ask for the person at a time, once or repeating. The person approves it. Write the "
                           "ask complete: it runs as a new conversation with nothing but Memory.",
                           {param("label", "1 to 60 characters; the person sees it as the conversation's title."),
                            param("ask", "The complete ask to run."), param("time", kDeviceTime), param("repeat"),
                            param("days", "Only with repeat days: one or more weekdays.")},
                           {"label", "ask", "time", "repeat"}, {}, {},
                           {{"repeat", {"once", "daily", "weekdays", "days"}}},
                           {{"days", {"mon", "tue", "wed", "thu", "fri", "sat", "sun"}}}),
        TaskToolSpec::make("schedule_list",
                           "The schedules on this device: id, label, ask, time, repeat, days, enabled, nextFire and "
                           "lastRun.",
                           {}),
        TaskToolSpec::make("schedule_delete", "Remove one schedule by its id, from schedule_list. The person approves it.",
                           {param("id")}, {"id"}),
    };
}

// The tools work as a loop: screen_read gives out ids, screen_tap, screen_type and screen_scroll
// use them, and a new read replaces them. A call that passes a node therefore depends on a read
// before it; screen_scroll and screen_wait can go without one.
QList<TaskToolSpec> makeScreenSpecs()
{
    // No argument of screen_wait is required. By its text, a call with none waits for the app to
    // stop changing, for 10 seconds at most by default; text waits for words to show, and text
    // with gone set to true waits for them to leave.
    return {
        TaskToolSpec::make("screen_read",
                           "Read what the app in front on this desktop shows now (never O.ru): its windows, then their "
                           "words, buttons, fields and lists, each with an id. An id lasts until the next screen_read. "
                           "Password text is never shown.",
                           {}),
        TaskToolSpec::make("screen_tap", "Click an item from the latest screen_read by its id.",
                           {param("node", kScreenNode)}, {"node"}),
        TaskToolSpec::make("screen_type",
                           "Type text into a field from the latest screen_read. It replaces the field's text unless "
                           "append is true. It never types into a password field.",
                           {param("node", kScreenNode), param("text", "The text to type, at most 2,000 characters."),
                            param("append", "true to add the text after the field's text.")},
                           {"node", "text"}, {}, {"append"}),
        TaskToolSpec::make("screen_scroll",
                           "Scroll in the app. down shows what is further down. Name a node to scroll that list; "
                           "without one, the largest list in the app's front window scrolls.",
                           {param("direction", "The way to scroll."), param("node", kScreenNode)}, {"direction"}, {},
                           {}, {{"direction", {"up", "down", "left", "right"}}}),
        TaskToolSpec::make("screen_wait",
                           "Wait until words show in the app, or go away when gone is true, or, with no text, until the "
                           "app stops changing. Returns the screen when the wait ends.",
                           {param("text", "Words to wait for, matched without regard to case."),
                            param("gone", "true to wait until the words go away."),
                            param("timeout_s", "The most seconds to wait, 1 to 30. Default 10.")},
                           {}, {"timeout_s"}, {"gone"}),
    };
}

// A function of its own, so runShellSpec() can hand this spec out alone as well as within
// sandboxSpecs(). timeout_s is an optional number; its 120 and 600 seconds are told to the model
// here, not set.
TaskToolSpec makeRunShellSpec()
{
    // Here the shell is zsh, confined to the sandbox folder it starts in.
    return TaskToolSpec::make(
        "run_shell",
        "Run a command in the sandbox: on a phone, Alpine Linux under /bin/sh starting in /root/workspace; on a Linux "
        "desktop, zsh confined to the sandbox folder, starting in it. For web pages, use read_page and web_search "
        "first. Returns standard output and errors together, with the exit code.",
        {param("command", "The shell command."),
         param("timeout_s", "Seconds before the command is stopped: 120 by default, at most 600.")},
        {"command"}, {"timeout_s"});
}

// path is relative to the sandbox workspace, so a file made there as out/report.pdf is named by
// just that, not by a full path. Only path is required; caption may be missing.
TaskToolSpec makeDeliverFileSpec()
{
    return TaskToolSpec::make(
        "deliver_file",
        "Hand the person a file you made in the sandbox workspace: it is copied out of the sandbox and shown on the "
        "result as a file they can save or share. Give the path relative to the workspace. At most 50 MB a file and "
        "20 files an errand.",
        {param("path", "The file's path inside the sandbox workspace."),
         param("caption", "One short line saying what the file is, in the person's language.")},
        {"path"});
}

} // namespace

// These strings are offered to the model as the values of kind, and taskHealthKindFromRaw()
// compares against them, so each must be unique. The switch has no default, which lets a compiler
// warn about a kind without a case.
QString toRaw(TaskHealthKind kind)
{
    switch (kind) {
    case TaskHealthKind::steps: return QStringLiteral("steps");
    case TaskHealthKind::heartRate: return QStringLiteral("heartRate");
    case TaskHealthKind::restingHeartRate: return QStringLiteral("restingHeartRate");
    case TaskHealthKind::hrv: return QStringLiteral("hrv");
    case TaskHealthKind::vo2Max: return QStringLiteral("vo2Max");
    case TaskHealthKind::weight: return QStringLiteral("weight");
    case TaskHealthKind::activeEnergy: return QStringLiteral("activeEnergy");
    case TaskHealthKind::sleep: return QStringLiteral("sleep");
    case TaskHealthKind::workouts: return QStringLiteral("workouts");
    }
    // Reached by a value without a case above. A new kind must get its own case, since here it
    // would be written, and read back, as steps.
    return QStringLiteral("steps");
}

// Hand-kept list of the kinds, in the order health_read offers them. A kind missing here is
// neither offered to the model nor found by taskHealthKindFromRaw().
QList<TaskHealthKind> allTaskHealthKinds()
{
    return {TaskHealthKind::steps,  TaskHealthKind::heartRate,    TaskHealthKind::restingHeartRate,
            TaskHealthKind::hrv,    TaskHealthKind::vo2Max,       TaskHealthKind::weight,
            TaskHealthKind::activeEnergy, TaskHealthKind::sleep,  TaskHealthKind::workouts};
}

std::optional<TaskHealthKind> taskHealthKindFromRaw(const QString &raw)
{
    // Comparing through toRaw() keeps both directions in step without a second table. The match is
    // exact: heartRate is found as the second kind, while heartrate and an empty text give none.
    for (TaskHealthKind kind : allTaskHealthKinds())
        if (toRaw(kind) == raw)
            return kind;
    return std::nullopt;
}

std::optional<QString> unit(TaskHealthKind kind)
{
    switch (kind) {
    case TaskHealthKind::steps: return QStringLiteral("count");
    case TaskHealthKind::heartRate:
    case TaskHealthKind::restingHeartRate: return QStringLiteral("bpm");
    case TaskHealthKind::hrv: return QStringLiteral("ms");
    case TaskHealthKind::vo2Max: return QStringLiteral("mL/kg/min");
    case TaskHealthKind::weight: return QStringLiteral("kg");
    case TaskHealthKind::activeEnergy: return QStringLiteral("kcal");
    case TaskHealthKind::sleep: return QStringLiteral("hours");
    // Workouts have no unit, so a caller must be ready for none even with a valid kind.
    case TaskHealthKind::workouts: return std::nullopt;
    }
    return std::nullopt;
}

namespace TaskContract {

// The list is built on the first call, and C++ makes that happen once even when two threads arrive
// together. Building on demand also frees callers from the order in which source files set up
// their globals. The accessors below work the same way.
const QList<TaskToolSpec> &generalSpecs()
{
    static const QList<TaskToolSpec> specs = makeGeneralSpecs();
    return specs;
}

const QList<TaskToolSpec> &deviceSpecs()
{
    static const QList<TaskToolSpec> specs = makeDeviceSpecs();
    return specs;
}

const QList<TaskToolSpec> &placeSpecs()
{
    static const QList<TaskToolSpec> specs = makePlaceSpecs();
    return specs;
}

const QList<TaskToolSpec> &scheduleSpecs()
{
    static const QList<TaskToolSpec> specs = makeScheduleSpecs();
    return specs;
}

const QList<TaskToolSpec> &screenSpecs()
{
    static const QList<TaskToolSpec> specs = makeScreenSpecs();
    return specs;
}

const TaskToolSpec &runShellSpec()
{
    static const TaskToolSpec spec = makeRunShellSpec();
    return spec;
}

const TaskToolSpec &deliverFileSpec()
{
    static const TaskToolSpec spec = makeDeliverFileSpec();
    return spec;
}

const QList<TaskToolSpec> &sandboxSpecs()
{
    static const QList<TaskToolSpec> specs{runShellSpec(), deliverFileSpec()};
    return specs;
}

// Builds the group lists on the way if they are not built yet. A group function must therefore
// never call catalogue(): re-entering a static while it is being initialised is undefined.
const QList<TaskToolSpec> &catalogue()
{
    // 18 general, 5 device, 7 place, 3 schedule, 5 screen and 2 sandbox tools make 40, in that
    // order. A new group reaches catalogue() and specsByName() only when it is added to this sum.
    static const QList<TaskToolSpec> all = generalSpecs() + deviceSpecs() + placeSpecs() + scheduleSpecs() +
                                           screenSpecs() + sandboxSpecs();
    return all;
}

const QHash<QString, TaskToolSpec> &specsByName()
{
    // insert replaces an existing key: were two specs to share a name, the later one in
    // catalogue() order would stay and the index would be shorter than the list. Tool names must
    // therefore be unique across the groups.
    static const QHash<QString, TaskToolSpec> index = [] {
        QHash<QString, TaskToolSpec> byName;
        for (const TaskToolSpec &spec : catalogue())
            byName.insert(spec.name, spec);
        return byName;
    }();
    return index;
}

// The five names of deviceSpecs() and the seven of placeSpecs() together, so this set does not
// match deviceSpecs() alone.
const QSet<QString> &deviceToolNames()
{
    static const QSet<QString> names{"location_current", "contacts_search", "photos_search", "speak",
                                     "device_status",    "maps_search",     "maps_route",    "health_read",
                                     "home_list",        "home_set",        "bluetooth_scan", "alarm_create"};
    return names;
}

const QSet<QString> &scheduleToolNames()
{
    static const QSet<QString> names{"schedule_create", "schedule_list", "schedule_delete"};
    return names;
}

// The schedule tools that change something; schedule_list only reads and is left out.
const QSet<QString> &scheduleEditToolNames()
{
    static const QSet<QString> names{"schedule_create", "schedule_delete"};
    return names;
}

// A subset of deviceToolNames(). The maps tools are not in it: their texts rule out Android, not
// the desktop, and they have a set of their own.
const QSet<QString> &phoneOnlyToolNames()
{
    static const QSet<QString> names{"health_read", "home_list", "home_set", "alarm_create"};
    return names;
}

const QSet<QString> &mapsToolNames()
{
    static const QSet<QString> names{"maps_search", "maps_route"};
    return names;
}

const QSet<QString> &screenToolNames()
{
    static const QSet<QString> names{"screen_read", "screen_tap", "screen_type", "screen_scroll", "screen_wait"};
    return names;
}

// Seven names: screen_key and screen_look have no spec in the catalogue, so a name from this set
// may be absent from specsByName(). Use screenToolNames() where a spec is needed.
const QSet<QString> &allScreenToolNames()
{
    static const QSet<QString> names = screenToolNames() + QSet<QString>{"screen_key", "screen_look"};
    return names;
}

// Environment variables that a shell or the programs under it read for themselves: PATH decides
// which program a command name finds, IFS how words are split, ENV, BASH_ENV and ZDOTDIR which
// start-up files are read, LANG the language of messages. Both bash and zsh names are listed.
const QSet<QString> &reservedEnvironmentNames()
{
    static const QSet<QString> names{"PATH",     "HOME",       "SHELL",      "TMPDIR",         "TERM",
                                     "IFS",      "ENV",        "BASH_ENV",   "CDPATH",         "ZDOTDIR",
                                     "FPATH",    "PS1",        "PS2",        "PS3",            "PS4",
                                     "PROMPT",   "PROMPT2",    "PROMPT3",    "PROMPT4",        "PROMPT_COMMAND",
                                     "SHELLOPTS", "BASHOPTS",  "GLOBIGNORE", "TMPPREFIX",      "NULLCMD",
                                     "READNULLCMD", "LANG",    "LANGUAGE"};
    return names;
}

} // namespace TaskContract
