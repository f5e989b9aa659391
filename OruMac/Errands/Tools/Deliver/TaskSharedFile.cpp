/*
 * Puts a delivered file's bytes under a new path, either by hard link with a copy as fallback, or
 * by a staged copy and a rename. Both ways use copyBytes and a fresh UUID folder name, so parallel
 * calls do not meet. Failures leave as exceptions after the partial result has been cleared away.
 */
#include "OruMac/Errands/Tools/Deliver/TaskSharedFile.h"

#include "OruMac/Errands/ErrandsLog.h"
#include "OruMac/Errands/Runtime/TaskToolSeams.h"
#include "OruMac/Errands/Runtime/TaskWorkspace.h"
#include "OruMac/Errands/Tools/Deliver/TaskDeliveryCopy.h"
#include "OruMac/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "OruMac/Platform/FileOps.h"
#include "OruMac/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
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
    const Fd in(::open(QFile::encodeName(source).constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!in)
        TaskFiles::throwFileError(errno, QStringLiteral("The delivered file could not be read"));
    struct stat info;
    // The check is made on the open descriptor, so it describes the very file that is copied; a
    // folder or a pipe is reported as not there.
    if (::fstat(in.get(), &info) != 0 || !S_ISREG(info.st_mode))
        TaskFiles::throwFileError(ENOENT, QStringLiteral("The delivered file is not there"));
    TaskDeliveryCopy::copyBounded(in.get(), target, std::numeric_limits<qint64>::max());
}

} // namespace

QString TaskSharedFile::linkOrCopy(const QString &source, const QString &name, const QString &base)
{
    const QString folder = base + u'/' + freshName();
    TaskFiles::makeFolder(folder);
    const QString target = folder + u'/' + TaskDeliveryRules::safeName(name);
    // linkat without AT_SYMLINK_FOLLOW links a link itself, never its target.
    if (::linkat(AT_FDCWD, QFile::encodeName(source).constData(), AT_FDCWD, QFile::encodeName(target).constData(), 0)
        == 0)
        return target;
    // Reached on any linkat failure, for example when the base is on another volume, which hard
    // links cannot cross.
    try {
        copyBytes(source, target);
    } catch (...) {
        ::unlink(QFile::encodeName(target).constData());
        throw;
    }
    return target;
}

void TaskDeliveryActions::copyForSave(const QString &source, const QString &destination)
{
    const QFileInfo where(destination);
    // Staging lies in the destination's own folder because rename cannot move a file between file
    // systems.
    const QString staging = where.path() + QStringLiteral("/.oru-saving-") + freshName();
    // Mode 0700 keeps other users out of the unfinished copy.
    if (::mkdir(QFile::encodeName(staging).constData(), 0700) != 0)
        TaskFiles::throwFileError(errno, QStringLiteral("The file could not be saved there"));
    const QString staged = staging + u'/' + where.fileName();
    try {
        copyBytes(source, staged);
        // One rename puts the whole copy in place, replacing a file there.
        if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(destination).constData()) != 0)
            TaskFiles::throwFileError(errno, QStringLiteral("The file could not be saved there"));
    } catch (...) {
        // A failed cleanup is only logged, so the caller still gets the error that stopped the
        // save.
        if (!TaskFiles::removeItemIfPresent(staging))
            qCInfo(ErrandsLog::log()) << "a save left its staging folder behind";
        throw;
    }
    // The file is already in place here, so a leftover folder does not make the save fail.
    if (!TaskFiles::removeItemIfPresent(staging))
        qCInfo(ErrandsLog::log()) << "a save left its staging folder behind";
}
