/*
 * Puts a picture file's image on the clipboard, hands a path to the file manager, and keeps the
 * one desk that callers reach through shared(). A copy reads and decodes the whole file before it
 * touches the clipboard, so a file that fails either step leaves the old contents in place.
 * install() swaps the desk under the same lock that shared() takes to look it up.
 */
#include "OruMac/Interface/ChatWindow/Pictures/PictureDesk.h"
#include "OruMac/Platform/FileManagerReveal.h"

#include "OruMac/Chat/PictureUtilities.h"
#include "OruMac/Platform/Log.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>

#include <mutex>

namespace {
std::mutex &deskLock()
{
    static std::mutex lock;
    return lock;
}
std::shared_ptr<PictureDesk> &installedDesk()
{
    static std::shared_ptr<PictureDesk> desk;
    return desk;
}
} // namespace

bool PictureDesk::copyPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(ORU_LOG_MAC("pictures")) << "the shared picture could not be read for the clipboard:"
                                           << file.errorString() << "- the clipboard is left as it was";
        return false;
    }
    const std::optional<QImage> image = imageFromData(file.readAll());
    if (!image) {
        qCWarning(ORU_LOG_MAC("pictures")) << "the shared picture could not be decoded - the clipboard is left as it was";
        return false;
    }
    QClipboard *clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return false;
    clipboard->setImage(*image);
    return true;
}

void PictureDesk::showInFileManager(const QString &path)
{
    FileManagerReveal::show(path);
}

PictureDesk &PictureDesk::shared()
{
    std::lock_guard lock(deskLock());
    // Built on the first call and kept for the life of the process, so installing null brings this
    // desk back.
    static PictureDesk live;
    return installedDesk() ? *installedDesk() : live;
}

void PictureDesk::install(std::shared_ptr<PictureDesk> desk)
{
    std::lock_guard lock(deskLock());
    installedDesk() = std::move(desk);
}
