/*
 * Makes independent copies of a delivered file, either private for a share or preview or saved at
 * a chosen path, and narrows a MIME type to the short list a share offers. The private copy is
 * left to the errand store's routine and only its error is translated here. The save does its own
 * open, copy and rename, so the destination changes in one step. Failures go out through
 * TaskFiles::throwFileError with an errno value and a fixed sentence.
 */
#include "oru/Errands/Tools/Deliver/TaskSharedFile.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Runtime/TaskStoreDisk.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskWorkspace.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryCopy.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QMimeDatabase>
#include <QStringList>
#include <QUuid>

#include <cerrno>
#include <limits>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = FileOps::UniqueFd;

QString freshName()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// The bytes of `source` (never through a link at its name) into `target`.
void copyBytes(const QString &source, const QString &target)
{
    // O_NOFOLLOW makes the open fail when the name itself is a symbolic link, and O_CLOEXEC keeps
    // the descriptor out of programs started meanwhile.
    const Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        TaskFiles::throwFileError(errno, QStringLiteral("The delivered file could not be read"));
    struct stat info;
    // The check is on the open descriptor, not the path, so the file examined is the one copied. A
    // directory can be opened read-only too, and is turned away here as if nothing were there.
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        TaskFiles::throwFileError(ENOENT, QStringLiteral("The delivered file is not there"));
    // The largest qint64 as the bound means the copy is in effect not limited in size.
    TaskDeliveryCopy::copyBounded(in.get(), target, std::numeric_limits<qint64>::max());
}

} // namespace

QString TaskSharedFile::linkOrCopy(const QString &source, const QString &name, const QString &base)
{
    // The errand store's export copy is the one routine for private copies.
    try {
        return TaskStoreDisk::exportCopy(source, TaskDeliveryRules::safeName(name), base);
    } catch (const TaskStoreError &e) {
        qCInfo(ErrandsLog::log()) << "a private copy of a delivered file failed:" << Log::masked(QString::fromUtf8(e.what()))
                                  << "- the caller is told";
        // A store error that carries no errno (0) becomes EIO, so the caller gets a real error
        // code. Exceptions of other types pass through untranslated.
        TaskFiles::throwFileError(e.error() != 0 ? e.error() : EIO,
                                  QStringLiteral("The delivered file could not be copied"));
    }
}

QString TaskSharedFile::contentType(const QString &mimeType)
{
    static const QStringList offered = {
        QStringLiteral("application/pdf"), QStringLiteral("image/png"),       QStringLiteral("image/jpeg"),
        QStringLiteral("image/heic"),      QStringLiteral("video/mp4"),       QStringLiteral("video/quicktime"),
        QStringLiteral("audio/mpeg"),      QStringLiteral("audio/mp4"),       QStringLiteral("text/vcard"),
    };
    // Trimming and lowering let " Image/PNG " match "image/png" without a look in the MIME
    // database.
    const QString asked = mimeType.trimmed().toLower();
    if (offered.contains(asked))
        return asked;
    // An alias ("text/x-vcard", "audio/x-m4a") is the type it stands for.
    const QMimeDatabase types;
    const QMimeType known = types.mimeTypeForName(asked);
    if (!known.isValid())
        return QStringLiteral("application/octet-stream");
    for (const QString &type : offered) {
        // Both sides go through the database because its canonical name may differ from the
        // spelling in the list. The list's spelling is what is returned.
        if (types.mimeTypeForName(type).name() == known.name())
            return type;
    }
    return QStringLiteral("application/octet-stream");
}

void TaskDeliveryActions::copyForSave(const QString &source, const QString &destination)
{
    const QFileInfo where(destination);
    // The folder sits beside the destination so that both are on one file system, which rename
    // needs. Saving to "/docs/a.pdf" stages the bytes at "/docs/.oru-saving-<UUID>/a.pdf".
    const QString staging = where.path() + QStringLiteral("/.oru-saving-") + freshName();
    // mkdir fails on a name that exists, so the folder is new and belongs to this save alone. It
    // runs before the try because a failure here leaves nothing to remove.
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
        TaskFiles::throwFileError(errno, QStringLiteral("The file could not be saved there"));
    const QString staged = staging + u'/' + where.fileName();
    try {
        copyBytes(source, staged);
        // One rename puts the whole copy in place, replacing a file there.
        if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(destination).constData()) != 0)
            TaskFiles::throwFileError(errno, QStringLiteral("The file could not be saved there"));
    } catch (...) {
        // A failed removal is only logged, so the caller still gets the error that stopped the
        // save.
        if (!TaskFiles::removeItemIfPresent(staging))
            qCInfo(ErrandsLog::log()) << "a save left its staging folder behind";
        throw;
    }
    // The file is already in place here, so a leftover folder must not turn a finished save into a
    // failure.
    if (!TaskFiles::removeItemIfPresent(staging))
        qCInfo(ErrandsLog::log()) << "a save left its staging folder behind";
}
