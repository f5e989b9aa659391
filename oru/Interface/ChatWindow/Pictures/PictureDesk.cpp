/*
 * Copies a picture file to the clipboard as an image, passes a path on to the file manager, and
 * gives access to the desk in use, which can be replaced. Copying reads and decodes the file first
 * and touches the clipboard last, so a failure leaves the earlier clipboard content in place.
 */
#include "oru/Interface/ChatWindow/Pictures/PictureDesk.h"
#include "oru/Platform/FileManagerReveal.h"

#include "oru/Chat/PictureUtilities.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/ServiceSlot.h"

#include <QClipboard>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QUrl>


bool PictureDesk::copyPicture(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(ORU_LOG_APP("pictures")) << "the shared picture could not be read for the clipboard:"
                                           << file.errorString() << "- the clipboard is left as it was";
        return false;
    }
    // The clipboard receives decoded pixels, not the file's bytes or its path, so a file that
    // opens but holds no readable picture fails here.
    const std::optional<QImage> image = imageFromData(file.readAll());
    if (!image) {
        qCWarning(ORU_LOG_APP("pictures")) << "the shared picture could not be decoded - the clipboard is left as it was";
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

std::shared_ptr<PictureDesk> PictureDesk::shared()
{
    return InterfaceSlot<PictureDesk>::get();
}

void PictureDesk::install(std::shared_ptr<PictureDesk> desk)
{
    InterfaceSlot<PictureDesk>::install(std::move(desk));
}
