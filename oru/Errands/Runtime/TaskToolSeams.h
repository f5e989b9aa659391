#pragma once
// What an errand's runtime takes from the tool families, which are built
// elsewhere and installed at start: the makers that fill one errand's tool
// table, the errand's workspace, the process's record of note writes kept for
// undo, and the removal helper of the wash.
//
// Until a family is installed it gives no tools, so an errand simply does not
// see it; nothing here fails because a family is missing.
#include "oru/Errands/Contract/TaskPermission.h"
#include "oru/Errands/Runtime/TaskTool.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"

#include <QHash>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class TaskSecrets;
struct TaskTools;

// One family's tools by name.
using TaskToolFamily = QHash<QString, TaskTool>;

// Adds a family's tools to a table; a tool of a name the table holds
// already replaces it (the later family wins).
void mergeToolFamily(TaskToolFamily &table, const TaskToolFamily &family);

// What one errand's families are made over.
struct TaskErrandToolSources
{
    QUuid errandId;
    TaskWorkspace workspace;
    // Where the deliver tool puts the errand's files: the errand's folder /
    // "deliveries", beside the workspace.
    QString deliveries;
    // The errand's skill secrets, shared by the skill and shell tools.
    std::shared_ptr<TaskSecrets> secrets;
};

// The family makers, in the order their tools enter a table. An empty member
// is a family this program does not have yet: it adds no tools.
struct TaskToolFamilies
{
    using Maker = std::function<TaskToolFamily(const TaskErrandToolSources &)>;

    Maker web;       // web_search, read_page
    Maker calendar;  // the calendar and reminder tools
    Maker memory;    // memory_search, memory_read, memory_write
    Maker skills;    // skill_read
    Maker clipboard; // clipboard_read, clipboard_write
    Maker files;     // file_list, file_read, file_write
    Maker shell;     // run_shell
    Maker deliver;   // deliver_file
    Maker device;    // location, contacts, photos and the other device tools
    Maker schedules; // schedule_create, schedule_list, schedule_delete
    Maker screen;    // screen_read, screen_tap, screen_type, screen_scroll, screen_wait

    // Whether this desktop can drive the screen at all (asked once per
    // process by whoever installs it). Empty: it cannot, and no screen tool
    // enters any table.
    std::function<bool()> screenControlSupported;
    // Makes one errand's skill secrets. Empty: secrets without a store (they
    // hold nothing and hand nothing to a command).
    std::function<std::shared_ptr<TaskSecrets>()> makeSecrets;
    // The approval level of a tool now. Empty: the stored levels of the
    // standard settings store.
    std::function<std::optional<TaskPermissionLevel>(const QString &toolName)> level;

    // One errand's table: the families merged in order (a later family's
    // tool replaces an earlier one of the same name), the phone-only tools
    // taken out, and the screen tools too when the screen cannot be driven.
    TaskTools make(const TaskErrandToolSources &sources) const;
};

// The note writes errands made, by step id, so that a step can offer to undo
// its write. One per process, empty at first; the wash of errands empties it.
// Safe from any thread.
class TaskMemoryUndos
{
public:
    static TaskMemoryUndos &shared();

    void keep(const QUuid &stepId, const TaskMemoryUndoEntry &entry);
    std::optional<TaskMemoryUndoEntry> entry(const QUuid &stepId) const;
    // Drops the step's entry once its write was undone, but only while it is
    // still `undone` (a wash in between has emptied the record already).
    void forget(const QUuid &stepId, const TaskMemoryUndoEntry &undone);
    void forgetAll();
    bool isEmpty() const;

private:
    mutable std::mutex m_mutex;
    QHash<QUuid, TaskMemoryUndoEntry> m_entries;
};

namespace TaskFiles {

// Removes a file or folder (never following a symbolic link). True when it is
// gone or was never there; false on any other failure, which is logged.
bool removeItemIfPresent(const QString &path);

} // namespace TaskFiles
