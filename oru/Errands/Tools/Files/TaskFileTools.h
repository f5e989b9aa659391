#pragma once
// The errand's workspace file tools: file_list, file_read and file_write.
//
// The workspace is the errand's scratch space, so none of them asks the
// person. file_read hands the model one page of at most 20,000 UTF-16 units
// at a time, never splitting a character, with a note saying where to go on;
// it reads only the stretch of the file around that page, so a huge file
// costs a page of memory, not the file.
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"

#include <QString>

struct TaskFileTools
{
    TaskWorkspace workspace;
};

// file_list, file_read and file_write over `tools.workspace`; each has only
// its plain run.
TaskToolFamily makeFileTools(const TaskFileTools &tools);
// The family over one errand's own workspace (TaskToolFamilies::files).
TaskToolFamily makeFileFamily(const TaskErrandToolSources &sources);

namespace TaskFileRead {
// The most UTF-16 units of the file one page holds.
inline constexpr qint64 kPageUnits = 20000;
} // namespace TaskFileRead

// The "offset" argument as a start in UTF-16 units; anything unreadable,
// negative or too large is 0, never an error.
qint64 fileReadOffset(const TaskArguments &arguments);

// `offset` moved back, one scalar at a time, to the nearest boundary of a
// user-perceived character; an offset on a boundary stays.
qint64 characterBoundaryOffset(const QString &text, qint64 offset);

// One page of `text` from `offset`: the rest whole when it fits, empty from
// or past the end, else the page, an empty line and the note naming where
// the next page starts.
QString fileReadPage(const QString &text, qint64 offset);

// The same page of the file at `path`, reading only the stretch around it.
// Throws the workspace's refusals.
QString fileReadPage(const TaskWorkspace &workspace, const QString &path, qint64 offset);
