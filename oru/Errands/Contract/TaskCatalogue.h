#pragma once
// The fixed catalogue of the 40 tools an errand's model may be offered, the
// named sets by which the offered list is narrowed, and the "tools" JSON sent
// with every model step.
//
// Every list and set here is built once per process on first use (thread-safe
// static initialisation) and never changes; any thread may read them.
#include "oru/Errands/Contract/TaskToolSpec.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <optional>

// Which kinds of tool this program can offer now. `isMac` means the errand
// runs on the desktop program (this one); phones answer the other two flags.
struct TaskToolCapabilities
{
    bool isMac = true;
    bool alarms = false;        // read only when isMac is off
    bool health = false;        // read only when isMac is off
    bool screenControl = false; // read only when isMac is on
    // A map service for maps_search and maps_route; read only when isMac is
    // on. This desktop has none, so it offers no maps tools.
    bool maps = false;

    bool operator==(const TaskToolCapabilities &) const = default;
};

// The kinds of daily health summary health_read accepts, in order.
enum class TaskHealthKind { steps, heartRate, restingHeartRate, hrv, vo2Max, weight, activeEnergy, sleep, workouts };

QString toRaw(TaskHealthKind kind);
// A kind only for a text equal to one raw value (case-sensitive), else none.
std::optional<TaskHealthKind> taskHealthKindFromRaw(const QString &raw);
// "count", "bpm", "ms", "mL/kg/min", "kg", "kcal", "hours"; none for workouts.
std::optional<QString> unit(TaskHealthKind kind);
QList<TaskHealthKind> allTaskHealthKinds();

namespace TaskContract {

// The six parts of the catalogue, in catalogue order.
const QList<TaskToolSpec> &generalSpecs();  // 18: web, calendar, reminders, memory, skill, clipboard, files, ask_user
const QList<TaskToolSpec> &deviceSpecs();   // 5: location, contacts, photos, speak, device status
const QList<TaskToolSpec> &placeSpecs();    // 7: maps, health, home, bluetooth, alarm
const QList<TaskToolSpec> &scheduleSpecs(); // 3
const QList<TaskToolSpec> &screenSpecs();   // 5
const QList<TaskToolSpec> &sandboxSpecs();  // run_shell, deliver_file
const TaskToolSpec &runShellSpec();
const TaskToolSpec &deliverFileSpec();

// All 40 specs, in catalogue order.
const QList<TaskToolSpec> &catalogue();
// Tool name -> spec, over the whole catalogue.
const QHash<QString, TaskToolSpec> &specsByName();

// Named sets of tool names.
const QSet<QString> &deviceToolNames();       // device and place tools (12)
const QSet<QString> &scheduleToolNames();     // schedule_create, schedule_list, schedule_delete
const QSet<QString> &scheduleEditToolNames(); // schedule_create, schedule_delete
const QSet<QString> &phoneOnlyToolNames();    // health_read, home_list, home_set, alarm_create
const QSet<QString> &mapsToolNames();         // maps_search, maps_route
const QSet<QString> &screenToolNames();       // the five desktop screen tools
const QSet<QString> &allScreenToolNames();    // those five and the phone's screen_key, screen_look

// Environment variable names a skill secret never takes in run_shell (28, case-sensitive).
const QSet<QString> &reservedEnvironmentNames();

// The names the filter leaves out for these capabilities; the schedule edits
// too when `excludeScheduleEdits` (a scheduled run may not edit schedules).
QSet<QString> excludedToolNames(const TaskToolCapabilities &capabilities, bool excludeScheduleEdits);
// The offered specs, in catalogue order.
QList<TaskToolSpec> toolSpecs(const TaskToolCapabilities &capabilities, bool excludeScheduleEdits);
// The names toolSpecs offers with schedule edits kept.
QSet<QString> availableToolNames(const TaskToolCapabilities &capabilities);

// The "tools" document: a JSON array of the specs' schema objects in the
// given order, compact, keys sorted at every level, "/" written as "\/".
// Empty data when it cannot be written.
QByteArray toolsJSON(const QList<TaskToolSpec> &specs);
// The list for a resent step with no stored list: the catalogue without the
// device, place, schedule and screen tools and deliver_file, with run_shell
// saying "together, then the exit code." instead of "together, with the exit code.".
QByteArray fallbackToolsJSON();
// Whether stored tools data is the list of a scheduled run: an array of
// objects naming "schedule_list" and neither schedule edit. False for
// anything unreadable.
bool toolsOmitScheduleEdits(const QByteArray &toolsJSON);

} // namespace TaskContract
