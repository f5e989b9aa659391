#pragma once
// Taking a delivered file out of the errand's folder: the private copy handed
// to a share or a preview, and the copy saved where the person chose. The
// delivered file itself is never moved, changed or handed out.
#include "oru/Client/OruTask.h"

#include <QString>

#include <functional>

// The item a share is fed with: the delivery and how its private copy is made.
struct TaskSharedFile
{
    TaskDelivery delivery;
    std::function<QString()> prepare;

    // A new file with the same bytes as `source`: in a fresh folder named by
    // a new UUID inside `base` (base, its parent and the new folder made
    // private, 0700), under the delivery's safe name. Always a real copy, even
    // where a hard link would do: a link would hand out the delivered file
    // itself. Throws TaskWorkspaceError (ENOENT when there is no regular file
    // at `source`); a failed copy leaves the new folder behind, empty, to go
    // with `base`. File work: call it off the interface thread.
    static QString linkOrCopy(const QString &source, const QString &name, const QString &base);

    // The one file type a share offers for a MIME type: one of PDF, PNG,
    // JPEG, HEIC, MPEG-4 movie, QuickTime movie, MP3, MPEG-4 audio and vCard
    // (as their canonical MIME types, aliases resolved), else generic data
    // ("application/octet-stream").
    static QString contentType(const QString &mimeType);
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
