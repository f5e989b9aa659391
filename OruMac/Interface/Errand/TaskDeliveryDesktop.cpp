/*
 * Joins delivered files to the desktop: opening, revealing and copying them, and saving pictures
 * and videos into the person's folders. live() fills a set of replaceable functions with the real
 * desktop calls, and folderFor picks one of its two folder functions by MIME type. addToFolder
 * takes a folder as plain text, treats an empty one as a refusal, and reports its result as saved,
 * denied or failed. No state is kept between calls.
 */
#include "OruMac/Interface/Errand/TaskDeliveryDesktop.h"

#include "OruMac/Errands/Runtime/TaskStore.h"
#include "OruMac/Errands/Tools/Deliver/TaskDeliveryRules.h"
#include "OruMac/Platform/FileManagerReveal.h"
#include "OruMac/Platform/Log.h"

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

// Offers the file in three forms at once, as a URL list, as plain path text and as GNOME's own
// entry, so that the program pasting can take the form it knows.
void putOnClipboard(const QString &path)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard) {
        qCWarning(ORU_LOG_MAC("errands")) << "no clipboard to copy a delivered file to - nothing is copied";
        return;
    }
    const QUrl url = QUrl::fromLocalFile(path);
    auto *data = new QMimeData;
    data->setUrls({url});
    data->setText(path);
    // GNOME's file manager and its kin paste a file from this entry.
    data->setData(QStringLiteral("x-special/gnome-copied-files"),
                  QByteArray("copy\n") + url.toString(QUrl::FullyEncoded).toUtf8());
    // The clipboard takes ownership of the data here, so it must not be deleted or touched
    // afterwards.
    clipboard->setMimeData(data);
}

void openWithDesktop(const QString &path)
{
    // Qt hands the file URL to the desktop's opener as one argument; no
    // shell ever sees the name.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        qCWarning(ORU_LOG_MAC("errands")) << "the desktop could not open a delivered file - nothing else is tried";
}

// Separates a refusal (denied) from other trouble (failed) for both error paths of addToFolder; a
// read-only file system counts as a refusal.
bool isPermissionError(int error)
{
    return error == EACCES || error == EPERM || error == EROFS;
}

// "name.png", then "name 2.png", "name 3.png" ... while the name is taken.
QString numberedName(const QString &name, int number)
{
    // Number 1 is the plain name. For "name.png" and 2, the extension "png" and its dot are cut
    // off (8 - 3 - 1 = 4 characters stay), which gives "name 2.png"; a name without an extension
    // just gets " 2" at its end.
    if (number <= 1)
        return name;
    const QString extension = TaskDeliveryRules::pathExtension(name);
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
    // Without a store there is no path, so a caller that gets a path back also knows the store is
    // there; the row's preview relies on this.
    if (!services.store)
        return std::nullopt;
    return services.store->deliveryPath(delivery, taskId);
}

namespace TaskDeliveryPhotos {

// Only types that start with "video/" in lower case go to the videos folder; everything else goes
// to pictures. An unset folder function gives an empty string, which addToFolder answers with
// denied.
QString folderFor(const QString &mimeType, const TaskDeliveryDesktop &desktop)
{
    const auto &folder = mimeType.startsWith(QLatin1String("video/")) ? desktop.videosFolder : desktop.picturesFolder;
    return folder ? folder() : QString();
}

// Works in three steps: make the folder, claim a free name by creating an empty file, then fill
// that file. Once a name is claimed, a failed copy must remove the file again, or an empty or
// partial file would stay in the person's folder.
Outcome addToFolder(const QString &file, const TaskDelivery &delivery, const QString &folder)
{
    if (folder.isEmpty()) {
        qCInfo(ORU_LOG_MAC("errands")) << "no folder for saved pictures and videos - the save is refused";
        return Outcome::denied;
    }
    // Makes only the last level of the path, so a missing parent ends in failed. A folder that is
    // already there (EEXIST) is the usual case and not an error.
    if (::mkdir(QFile::encodeName(folder).constData(), 0755) != 0 && errno != EEXIST) {
        // errno is kept before logging, because the log call may change it.
        const int error = errno;
        qCInfo(ORU_LOG_MAC("errands")) << "the pictures or videos folder could not be made:" << error
                                       << "- nothing is saved";
        return isPermissionError(error) ? Outcome::denied : Outcome::failed;
    }
    const QString name = TaskDeliveryRules::safeName(delivery.name);
    QString target;
    // Claim a free name first (never replacing a file), then fill it.
    for (int number = 1; number < 10'000 && target.isEmpty(); ++number) {
        const QString candidate = folder + u'/' + numberedName(name, number);
        // O_EXCL makes the check and the creation one step, so two saves at once cannot claim the
        // same name. A symbolic link of that name also counts as taken and is not followed.
        const int fd = ::open(QFile::encodeName(candidate).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            target = candidate;
        } else if (errno != EEXIST) {
            const int error = errno;
            qCInfo(ORU_LOG_MAC("errands")) << "a picture or video could not be saved:" << error << "- nothing is saved";
            return isPermissionError(error) ? Outcome::denied : Outcome::failed;
        }
    }
    // Numbers 1 to 9999 were all taken.
    if (target.isEmpty())
        return Outcome::failed;
    QFile in(file);
    QFile out(target);
    bool copied = in.open(QIODevice::ReadOnly) && out.open(QIODevice::WriteOnly | QIODevice::Truncate);
    while (copied && !in.atEnd()) {
        // Copies in pieces of 1 MiB, so a long video is never held in memory whole. An empty piece
        // before the end means a read error, and a short write also stops the copy; an empty
        // source skips the loop and is saved as an empty file.
        const QByteArray chunk = in.read(1 << 20);
        copied = !chunk.isEmpty() && out.write(chunk) == chunk.size();
    }
    // Flushing brings out write errors that were still held back in the buffer, such as a full
    // disk, before the save is reported as done.
    copied = copied && out.flush();
    out.close();
    if (!copied) {
        qCWarning(ORU_LOG_MAC("errands")) << "copying a picture or video failed:" << Log::masked(out.errorString())
                                          << "- the half-written copy is removed";
        QFile::remove(target);
        return Outcome::failed;
    }
    return Outcome::saved;
}

} // namespace TaskDeliveryPhotos
