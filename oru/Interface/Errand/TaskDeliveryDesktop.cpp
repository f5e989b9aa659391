/*
 * Provides the real desktop actions that live() puts into a struct of functions, and copies
 * pictures and videos into the person's folders. addToFolder claims a free name by creating the
 * file, writes through that same descriptor, and removes the file again if the copy fails. It
 * reports through an Outcome and touches no interface object, so it can run on a worker; the
 * clipboard function has to stay on the interface thread.
 */
#include "oru/Interface/Errand/TaskDeliveryDesktop.h"

#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "oru/Platform/FileManagerReveal.h"
#include "oru/Platform/Log.h"

#include <QClipboard>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QMimeData>
#include <QStandardPaths>
#include <QUrl>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The person's own folder of a kind; their home when the desktop names none.
QString standardFolder(QStandardPaths::StandardLocation kind)
{
    const QString folder = QStandardPaths::writableLocation(kind);
    return folder.isEmpty() ? QDir::homePath() : folder;
}

void putOnClipboard(const QString &path)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qCWarning(ORU_LOG_APP("errands")) << "no clipboard to copy a delivered file to - nothing is copied";
        return;
    }
    // A space in the path becomes %20 in the URL and in the file manager entry, while the plain
    // text keeps the path as it is.
    const QUrl url = QUrl::fromLocalFile(path);
    auto *data = new QMimeData;
    data->setUrls({url});
    data->setText(path);
    // GNOME's file manager and its kin paste a file from this entry.
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArray("copy\n") + url.toString(QUrl::FullyEncoded).toUtf8());
    // The clipboard takes ownership of data, so it is not deleted here.
    clipboard->setMimeData(data);
}

void openWithDesktop(const QString &path)
{
    // Qt hands the file URL to the desktop's opener as one argument; no
    // shell ever sees the name.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        qCWarning(ORU_LOG_APP("errands")) << "the desktop could not open a delivered file - nothing else is tried";
}

// A read-only file system (EROFS) counts as a refusal too, so the person is told about permission
// rather than asked to try again.
bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// "name.png", then "name 2.png", "name 3.png" ... while the name is taken.
QString numberedName(const QString &name, int number)
{
    if (number <= 1)
        return name;
    const QString extension = TaskDeliveryRules::pathExtension(name);
    // The extra 1 is the dot. For "trip.png" and number 2 the base is the first 8 - 3 - 1 = 4
    // characters, giving "trip 2.png"; a name without an extension, "notes", becomes "notes 2".
    const QString base = extension.isEmpty() ? name : name.left(name.size() - extension.size() - 1);
    return base + u' ' + QString::number(number) + (extension.isEmpty() ? QString() : u'.' + extension);
}

} // namespace

TaskDeliveryDesktop TaskDeliveryDesktop::live()
{
    TaskDeliveryDesktop desktop;
    desktop.openWithDefault = openWithDesktop;
    desktop.showInFileManager = [](const QString &path) { FileManagerReveal::show(path); };
    desktop.copyFile = putOnClipboard;
    desktop.picturesFolder = [] { return standardFolder(QStandardPaths::PicturesLocation); };
    desktop.videosFolder = [] { return standardFolder(QStandardPaths::MoviesLocation); };
    return desktop;
}

std::optional<QString> taskDeliveryFile(const TaskDeliveryServices &services, const TaskDelivery &delivery,
                                        const QUuid &taskId)
{
    if (!services.store)
        return std::nullopt;
    return services.store->deliveryPath(delivery, taskId);
}

namespace TaskDeliveryPhotos {

namespace {

bool isVideo(const QString &mimeType)
{
    return mimeType.startsWith(QLatin1String("video/"));
}

} // namespace

QString folderFor(const QString &mimeType, const TaskDeliveryDesktop &desktop)
{
    const auto &folder = isVideo(mimeType) ? desktop.videosFolder : desktop.picturesFolder;
    // An unset function gives an empty path, which addToFolder answers with denied.
    return folder ? folder() : QString();
}

QString folderTitle(const QString &mimeType)
{
    return isVideo(mimeType) ? QStringLiteral("Videos") : QStringLiteral("Pictures");
}

Outcome addToFolder(const QString &file, const TaskDelivery &delivery, const QString &folder)
{
    if (folder.isEmpty()) {
        qCInfo(ORU_LOG_APP("errands")) << "no folder for saved pictures and videos - the save is refused";
        return Outcome::denied;
    }
    // mkdir makes only the last part of the path, so a missing parent is an error. EEXIST is the
    // usual case and is let through; if the name belongs to a plain file, the open below fails
    // instead. The error number is kept before logging, which could change errno.
    if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0 && errno != EEXIST) {
        const int error = errno;
        qCInfo(ORU_LOG_APP("errands")) << "the pictures or videos folder could not be made:" << error
                                       << "- nothing is saved";
        return isPermissionError(error) ? Outcome::denied : Outcome::failed;
    }
    const QString name = TaskDeliveryRules::safeName(delivery.name);
    QString target;
    int fd = -1;
    // Claim a free name (never replacing a file) and write through the very
    // file that was claimed.
    for (int number = 1; number < 10'000 && fd < 0; ++number) {
        const QString candidate = folder + u'/' + numberedName(name, number);
        // O_EXCL makes the test for a free name and the creation one step, so two saves at the
        // same time cannot claim the same file; a symlink of that name counts as taken. With
        // "name.png" and "name 2.png" present, numbers 1 and 2 give EEXIST and number 3 creates
        // "name 3.png".
        fd = ::open(QFile::encodeName(candidate).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    0644);
        if (fd >= 0) {
            target = candidate;
        } else if (errno != EEXIST) {
            const int error = errno;
            qCInfo(ORU_LOG_APP("errands")) << "a picture or video could not be saved:" << error << "- nothing is saved";
            return isPermissionError(error) ? Outcome::denied : Outcome::failed;
        }
    }
    // Still negative only when each number from 1 to 9999 gave EEXIST; other errors have returned
    // inside the loop.
    if (fd < 0) {
        qCInfo(ORU_LOG_APP("errands")) << "every numbered name for a picture or video is taken - nothing is saved";
        return Outcome::failed;
    }
    QFile in(file);
    QFile out;
    // Once open succeeds, out owns the descriptor and closes it. Only after a failed open must it
    // be closed by hand.
    const bool opened = out.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
    if (!opened)
        ::close(fd);
    bool copied = opened && in.open(QIODevice::ReadOnly);
    while (copied && !in.atEnd()) {
        const QByteArray chunk = in.read(1 << 20);
        // An empty chunk before the end is a read error, and must end the loop or it could turn
        // forever. An empty source never enters the loop and is saved as an empty file.
        copied = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // Buffered bytes may fail only when they are written out, on a full disk for instance, so
    // flush has its say before the copy counts as saved.
    copied = copied && out.flush();
    // Fetched before close(), which can clear the error.
    const QString problem = copied ? QString() : (in.error() != QFileDevice::NoError ? in.errorString() : out.errorString());
    out.close();
    if (!copied) {
        qCWarning(ORU_LOG_APP("errands")) << "copying a picture or video failed:" << Log::masked(problem)
                                          << "- the half-written copy is removed";
        // target was created by this call, so the removal is aimed at our own partial copy and not
        // at a file the person already had.
        QFile::remove(target);
        return Outcome::failed;
    }
    return Outcome::saved;
}

} // namespace TaskDeliveryPhotos
