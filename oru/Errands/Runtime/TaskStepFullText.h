#pragma once
// The fullest text of a tool step's result, for the step's detail sheet.
//
// A step keeps only the first 2,000 characters of its result. The result the
// model received is in the errand's transcript, and a result the runtime had
// to cut for the model is kept whole among the errand's kept results. These
// functions find the fullest of them and say whether what they give may be
// only the first part of the result.
//
// Pure functions of the record, except the read of a kept result, which the
// caller supplies (readOffloadedResult reads the disk: call it off the
// interface thread).
#include "oru/Client/OruTask.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>

struct TaskStepFullText
{
    QString text;
    bool partial = false; // known or suspected to be only the first part
    bool operator==(const TaskStepFullText &) const = default;
};

// Reads a kept result by the path the step recorded; none when it cannot.
using TaskOffloadedReader = std::function<std::optional<QString>(const QString &path)>;

// The step's fullest result: the kept whole result when the step has one and
// it reads; else the step's "tool" message in the transcript; else the
// preview. A step recorded without a transcript position is matched by its
// preview (stepResultByPreview). `errand` may be null.
TaskStepFullText stepResultFullText(const TaskStep &step, const OruTask *errand, const TaskOffloadedReader &read);

// For a step recorded without a transcript position: the one "tool" message
// that begins with the step's preview, whole; the preview, partial, when
// several do; the preview when none does, partial when it reaches the
// preview's 2,000 characters.
TaskStepFullText stepResultByPreview(const TaskStep &step, const OruTask *errand);

// The text of the kept result at `path` for errand `errandId` of the errand
// store rooted at `storeRoot` (its kept results first, then, for older
// records, its workspace); none when the path leaves the workspace, the file
// is missing or is not UTF-8 text.
std::optional<QString> readOffloadedResult(const QString &path, const QString &storeRoot, const QUuid &errandId);
