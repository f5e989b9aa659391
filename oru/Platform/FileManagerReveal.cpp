/*
 * Sends an asynchronous request over the session bus and handles the reply in a callback, where an
 * error reply leads to opening the containing folder. The call returns at once, so its caller
 * learns nothing about the outcome.
 */
#include "oru/Platform/FileManagerReveal.h"

#include "oru/Platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

namespace FileManagerReveal {

void show(const QString &path)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    call << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(path).absolutePath());
    auto *watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 5000));
    // The lambda owns a copy of the folder address because show has returned by the time it runs.
    // A missing service and the 5000 ms timeout both arrive here as errors.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [folder](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        if (!w->isError())
            return;
        qCInfo(ORU_LOG_APP("files")) << "no file manager answered ShowItems:" << w->error().name()
                                     << "- opening the folder instead";
        if (!QDesktopServices::openUrl(folder))
            qCWarning(ORU_LOG_APP("files")) << "the folder could not be opened either";
    });
}

} // namespace FileManagerReveal
