#pragma once
// The gate in front of every errand tool that reads or changes the person's
// own data on this computer (location, contacts, photos, Bluetooth, and the
// phone-side health, home and alarm sources).
//
// What a tool behind the gate may rely on:
// - Before a card is shown, refusal() says whether the data was refused
//   already, so the call ends at once with a fixed text and nobody is asked.
// - open() asks the source for access (the person may be asked then), runs
//   the tool's inner run only with `limited` or `granted` access, and
//   remembers a refusal for the rest of the errand, so the model is not sent
//   to the person again and again.
// - No message of a failing library ever reaches the model: anything but our
//   own refusals and errors becomes one fixed could-not-read refusal.
//
// Refusal texts are one line of JSON with one space after each colon and
// after the comma: {"refused": true, "reason": "..."}.
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Errands/Runtime/TaskToolSeams.h" // TaskToolFamily
#include "oru/Platform/Async.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoroTask>
#include <QSet>
#include <QString>

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// What the device lets O.ru do with one kind of data. Only `limited` and
// `granted` let a gated tool run.
enum class TaskDeviceAccess { undetermined, denied, limited, granted };

// One kind of device data, as the gate sees it.
class TaskDeviceSource
{
public:
    virtual ~TaskDeviceSource() = default;
    // The access now, without asking anybody. Any thread; never blocks.
    virtual TaskDeviceAccess access() const = 0;
    // When the access is undetermined, asks the person and waits for the
    // answer; returns the access then (still `undetermined` when nobody
    // answered). May throw; throws Cancelled when `cancel` is cancelled.
    virtual QCoro::Task<TaskDeviceAccess> requestAccess(CancelToken cancel) = 0;
};

// The door names the device refused during one errand. One per errand tool
// table, shared by all its doors; names are only ever added. Any thread.
class TaskDeviceDenials
{
public:
    void record(const QString &name);
    bool contains(const QString &name) const;

private:
    mutable std::mutex m_lock;
    QSet<QString> m_names;
};

// Thrown by a source or an inner run when the device says, in the middle of
// a read, that the person has refused access. The gate turns it into its
// denied outcome; it never reaches the runtime.
class TaskDeviceDenied : public std::exception
{
public:
    const char *what() const noexcept override { return "the device refused access"; }
};

// What the inner run of a gated tool receives.
struct TaskDeviceGrant
{
    TaskDeviceAccess access = TaskDeviceAccess::granted; // limited or granted, never another
    TaskToolLive live;
    // When the gate took up the call, before access was asked for: a tool
    // with a time budget counts from here, so time the person spent on the
    // question uses it up.
    ContinuousClock::Instant began{};
};

namespace TaskDeviceRefusal {
// {"refused": true, "reason": "<reason>"}, the reason written as a JSON string.
QString text(const QString &reason);
// A thrown refusal with that text.
TaskToolRefusal make(const QString &reason);
// Throws "query must have at least one character" unless the call has a
// query that is not blank.
void requireQuery(const TaskArguments &arguments);

// "the person has not given O.ru access to this on the device; do not ask again in this task"
const QString &deniedReason();
// "the person is not on the task screen to allow this; try again later"
const QString &notPresentReason();
// "the device could not read this just now; try again later"
const QString &couldNotReadReason();
} // namespace TaskDeviceRefusal

// The gate in front of one tool.
struct TaskDeviceDoor
{
    using InnerRun = std::function<QCoro::Task<TaskToolOutcome>(TaskArguments, TaskDeviceGrant)>;

    // Where a refusal is remembered: the tool's name, except the two home
    // tools, which share "home".
    QString name;
    std::shared_ptr<TaskDeviceSource> source;
    std::shared_ptr<TaskDeviceDenials> denials;
    // True for a tool that changes something on the device: its outcome is
    // kept even when its level turns to "never" during the call, since the
    // change has happened.
    bool writes = false;

    // The tool's `unavailable` hook: the denied refusal text when the device
    // refused this data, or (while it reports undetermined) when this door
    // was refused earlier in the errand; otherwise nothing. Any thread.
    std::optional<QString> refusal() const;

    // The tool's live run: asks for access, runs `inner` with a grant, and
    // answers refusals and failures as described above. The door, the
    // arguments and the hooks are copied into the call.
    QCoro::Task<TaskToolOutcome> open(TaskArguments arguments, TaskToolLive live, InnerRun inner) const;

    // The outcome of a refused call: the denied refusal text, status failed.
    static const TaskToolOutcome &deniedOutcome();
    // Errors an inner run may throw that pass the gate unchanged: our own
    // tool errors and refusals, cancellation, the level refusal and
    // TaskDeviceDenied.
    static bool isPassThrough(const std::exception_ptr &error);

    // A tool made the way every gated tool is: `stream` opens this door with
    // `inner`, `unavailable` is refusal(), `validate` as given.
    TaskTool tool(InnerRun inner, TaskTool::Validate validate = {}) const;
    // A family of the one tool behind this door, under the door's name; a
    // door given no denials keeps its own.
    TaskToolFamily family(InnerRun inner, TaskTool::Validate validate = {}) const;
};
