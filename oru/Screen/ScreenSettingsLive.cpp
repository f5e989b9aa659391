// The running desktop behind the Screen settings: the screen system's own
// trust answer, and the desktop's own accessibility settings.
#include "oru/Screen/ScreenSettings.h"

#include "oru/Platform/Log.h"

#include "oru/Screen/Live/ScreenSystem.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QStandardPaths>
#include <QThreadPool>

namespace {

// The trust as the screen tools see it, asked off the interface thread (the
// question goes over the session bus and may take up to its time-out) and
// answered back on it.
ScreenSettingsHost::TrustRead trustOf(std::shared_ptr<const ScreenSystem> system)
{
    return [system = std::move(system)](std::function<void(bool)> done) {
        QObject *home = QCoreApplication::instance();
        if (!system || !home) {
            done(false);
            return;
        }
        QThreadPool::globalInstance()->start([system, home, done = std::move(done)]() mutable {
            const bool trusted = system->trusted();
            QMetaObject::invokeMethod(
                home, [done = std::move(done), trusted] { done(trusted); }, Qt::QueuedConnection);
        });
    };
}

// The desktops' accessibility settings, tried in this order; each is started
// with an argument list, never through a shell.
bool openDesktopAccessibilitySettings()
{
    struct Opener
    {
        const char *program;
        QStringList arguments;
    };
    const Opener openers[] = {
        {"gnome-control-center", {QStringLiteral("universal-access")}},
        {"gnome-control-center", {QStringLiteral("accessibility")}},
        {"systemsettings", {QStringLiteral("kcm_access")}},
        {"systemsettings5", {QStringLiteral("kcm_access")}},
        {"xfce4-accessibility-settings", {}},
        {"mate-at-properties", {}},
    };
    for (const Opener &opener : openers) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(opener.program));
        if (path.isEmpty())
            continue;
        if (QProcess::startDetached(path, opener.arguments))
            return true;
        qCInfo(ORU_LOG_APP("screen")) << "could not start" << opener.program << "- trying the next settings program";
    }
    return false;
}

} // namespace

ScreenSettingsHost ScreenSettingsHost::live(std::shared_ptr<const ScreenSystem> system)
{
    ScreenSettingsHost host;
    host.readTrust = trustOf(std::move(system));
    // Other apps can only be reached over the session bus; without one
    // screen control cannot work here at all.
    host.possible = QDBusConnection::sessionBus().isConnected();
    host.openAccessibilitySettings = openDesktopAccessibilitySettings;
    // Desktop notifications need no leave on this system.
    host.askNotificationPermission = [] {};
    return host;
}
