#pragma once
// Taking a delivered file out of the errand's folder: the private copy handed
// to a share or a preview, and the copy saved where the person chose. The
// delivered file itself is never moved, changed or handed out.
#include "OruMac/Client/OruTask.h"

#include <QString>

#include <functional>

// The item a share is fed with: the delivery and how its private copy is made.
struct TaskSharedFile
{
    TaskDelivery delivery;
    std::function<QString()> prepare;

    // A new file with the same bytes as `source`: in a fresh folder named by
    // a new UUID inside `base` (made private, with missing parents), under
    // the delivery's safe name. A hard link when the file system allows it,
    // so a large file costs no copy; else a copy. Throws TaskWorkspaceError;
    // a failed copy leaves the new folder behind, empty, to go with `base`.
    static QString linkOrCopy(const QString &source, const QString &name, const QString &base);
};

struct TaskDeliveryActions
{
    // Saves a copy of `source` at `destination`: the copy is made whole in a
    // staging folder beside the destination first, then put in place in one
    // step (replacing a file there), so the destination never holds half a
    // file. The staging folder is removed in every case. Throws
    // TaskWorkspaceError.
    static void copyForSave(const QString &source, const QString &destination);
};
