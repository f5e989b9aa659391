#pragma once
// The deliver_file tool: hands the person a file the errand made in the shell
// sandbox's workspace. The file is copied (never moved or linked) into the
// errand's own "deliveries" folder under a numbered name, first as a hidden
// ".partial-" file, then moved into place without replacing anything, and
// described by a TaskDelivery that the runner appends to the errand record.
// At most 50,000,000 bytes a file and 20 files an errand.
#include "oru/Client/OruTask.h"
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryCopy.h"

#include <QCoroTask>
#include <QDateTime>
#include <QString>

#include <functional>

struct TaskDeliverTools
{
    // The most files one errand delivers (visible entries of its folder).
    static constexpr int kMostFiles = 20;

    TaskDeliverySource sandbox;
    QString deliveries; // this errand's deliveries folder
    std::function<QDateTime()> now;

    // The run: "path" (required) and "caption". Throws TaskToolError with the
    // sentence for the model, or the file system's error.
    QCoro::Task<TaskToolOutcome> deliver(TaskArguments arguments) const;

    // Copies the file into place and returns its record. Disk work.
    TaskDelivery place(const QString &path, const std::optional<QString> &caption, const QDateTime &at) const;

    // One more than the visible entries of `folder` (a folder that cannot be
    // listed has none). Throws TaskToolError at the limit.
    static int nextNumber(const QString &folder);

    // The sentence the model gets for a refusal, quoting its path.
    static QString refusalMessage(TaskDeliveryCopy::Refusal refusal, const QString &path);
};

// deliver_file over `tools`; only its plain run.
TaskToolFamily makeDeliverTools(const TaskDeliverTools &tools);
// The family for one errand (TaskToolFamilies::deliver): the sandbox's
// workspace as source, the errand's deliveries folder, the system clock.
TaskToolFamily makeDeliverFamily(const TaskErrandToolSources &sources);
