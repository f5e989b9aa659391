// The running desktop behind the Screen settings: the accessibility status
// the session bus publishes, and the desktop's own accessibility settings.
#include "OruMac/Screen/MacScreenSettings.h"

#include "OruMac/Platform/Log.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QProcess>
#include <QStandardPaths>

namespace {

constexpr int kMessageTimeoutMs = 1000;
const QString kBusService = QStringLiteral("org.a11y.Bus");
const QString kBusPath = QStringLiteral("/org/a11y/bus");

// Calls `message` on the session bus without waiting; `done` gets the reply
// on the interface thread (an error reply when the bus or the service is
// missing or slow).
void ask(const QDBusMessage &message, std::function<void(const QDBusMessage &)> done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        done(QDBusMessage::createError(QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
                                       QStringLiteral("no session bus")));
        return;
    }
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, kMessageTimeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [done = std::move(done)](QDBusPendingCallWatcher *finished) {
                         finished->deleteLater();
                         done(finished->reply());
                     });
}

bool flagIn(const QVariantMap &properties, const char *name)
{
    return properties.value(QString::fromLatin1(name)).toBool();
}

// Trusted: apps publish their windows (toolkit accessibility or a screen
// reader is on) and the accessibility bus has an address to reach it at.
void readLiveTrust(std::function<void(bool)> done)
{
    QDBusMessage status = QDBusMessage::createMethodCall(kBusService, kBusPath,
                                                         QStringLiteral("org.freedesktop.DBus.Properties"),
                                                         QStringLiteral("GetAll"));
    status << QStringLiteral("org.a11y.Status");
    ask(status, [done = std::move(done)](const QDBusMessage &reply) mutable {
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCInfo(ORU_LOG_MAC("screen")) << "accessibility status unreadable:" << reply.errorName()
                                          << "- screen control counts as not allowed";
            done(false);
            return;
        }
        const QVariantMap properties = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        if (!flagIn(properties, "IsEnabled") && !flagIn(properties, "ScreenReaderEnabled")) {
            done(false);
            return;
        }
        const QDBusMessage address =
            QDBusMessage::createMethodCall(kBusService, kBusPath, kBusService, QStringLiteral("GetAddress"));
        ask(address, [done = std::move(done)](const QDBusMessage &answer) {
            const bool reachable = answer.type() == QDBusMessage::ReplyMessage && !answer.arguments().isEmpty()
                                   && !answer.arguments().constFirst().toString().isEmpty();
            if (!reachable)
                qCInfo(ORU_LOG_MAC("screen")) << "accessibility bus has no address:" << answer.errorName()
                                              << "- screen control counts as not allowed";
            done(reachable);
        });
    });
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
        qCInfo(ORU_LOG_MAC("screen")) << "could not start" << opener.program << "- trying the next settings program";
    }
    return false;
}

} // namespace

MacScreenSettingsHost MacScreenSettingsHost::live()
{
    MacScreenSettingsHost host;
    host.readTrust = readLiveTrust;
    // Other apps can only be reached over the session bus; without one
    // screen control cannot work here at all.
    host.possible = QDBusConnection::sessionBus().isConnected();
    host.openAccessibilitySettings = openDesktopAccessibilitySettings;
    // Desktop notifications need no leave on this system.
    host.askNotificationPermission = [] {};
    return host;
}
