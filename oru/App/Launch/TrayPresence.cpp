#include "oru/App/Launch/TrayPresence.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace {

constexpr auto kWatcherService = "org.kde.StatusNotifierWatcher";
constexpr auto kWatcherPath = "/StatusNotifierWatcher";
constexpr auto kHostProperty = "IsStatusNotifierHostRegistered";

// The connection a kept-open ask left open.
xcb_connection_t *&heldConnection()
{
    static xcb_connection_t *held = nullptr;
    return held;
}

} // namespace

namespace TrayPresence {

bool hasTray(const Facts &facts)
{
    // A host answers for itself; so does an XEmbed tray. The watcher's
    // unreadable answer counts as a host: a tray is then more likely than not.
    if (facts.watcher == Watcher::host || facts.watcher == Watcher::unclear)
        return true;
    return facts.x == XTray::owned;
}

Watcher askWatcher(const QDBusConnection &bus, int timeoutMs)
{
    if (!bus.isConnected())
        return Watcher::noBus;
    QDBusMessage get = QDBusMessage::createMethodCall(QString::fromLatin1(kWatcherService), QString::fromLatin1(kWatcherPath),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << QString::fromLatin1(kWatcherService) << QString::fromLatin1(kHostProperty);
    const QDBusMessage reply = bus.call(get, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        // Nobody owns the name, and the bus could not start anyone for it.
        static const QStringList nobody{QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")};
        return nobody.contains(reply.errorName()) ? Watcher::absent : Watcher::unclear;
    }
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Watcher::unclear;
    const QVariant value = reply.arguments().constFirst().value<QDBusVariant>().variant();
    if (value.typeId() != QMetaType::Bool)
        return Watcher::unclear;
    return value.toBool() ? Watcher::host : Watcher::noHost;
}

Watcher askSessionWatcher()
{
    // A connection of its own, closed after: the program's shared session
    // connection is made later, by the application object's thread, as usual.
    const QString name = QStringLiteral("oru-tray-presence");
    Watcher answer = Watcher::noBus;
    {
        const QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, name);
        answer = askWatcher(bus);
    }
    QDBusConnection::disconnectFromBus(name);
    return answer;
}

bool mayRunOnX11(const QString &platformVariable, bool x11Display)
{
    if (!x11Display)
        return false;
    if (platformVariable.isEmpty())
        return true;
    // "wayland;xcb" falls back to X11; "xcb:option" carries options.
    const QStringList asked = platformVariable.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &platform : asked) {
        if (platform.section(QLatin1Char(':'), 0, 0).trimmed() == QLatin1String("xcb"))
            return true;
    }
    return false;
}

void releaseXConnection()
{
    if (xcb_connection_t *held = std::exchange(heldConnection(), nullptr))
        xcb_disconnect(held);
}

XTray askXServer(const QByteArray &display, bool keepOpen)
{
    int screen = 0;
    std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> connection(
        xcb_connect(display.isEmpty() ? nullptr : display.constData(), &screen), &xcb_disconnect);
    if (!connection || xcb_connection_has_error(connection.get()))
        return XTray::noDisplay;
    struct Keep
    {
        std::unique_ptr<xcb_connection_t, decltype(&xcb_disconnect)> &connection;
        bool keep;
        ~Keep()
        {
            if (keep) {
                releaseXConnection();
                heldConnection() = connection.release();
            }
        }
    } keeper{connection, keepOpen};
    const QByteArray selection = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const xcb_intern_atom_cookie_t atomAsked =
        xcb_intern_atom(connection.get(), 1, uint16_t(selection.size()), selection.constData());
    const std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(
        xcb_intern_atom_reply(connection.get(), atomAsked, nullptr), &std::free);
    // An atom nobody made yet names a selection nobody owns.
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return atom ? XTray::unowned : XTray::noDisplay;
    const xcb_get_selection_owner_cookie_t ownerAsked = xcb_get_selection_owner(connection.get(), atom->atom);
    const std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(connection.get(), ownerAsked, nullptr), &std::free);
    if (!owner)
        return XTray::noDisplay;
    return owner->owner != XCB_WINDOW_NONE ? XTray::owned : XTray::unowned;
}

Facts facts()
{
    Facts found;
    found.watcher = askSessionWatcher();
    // A StatusNotifier host is enough; X is asked only without one.
    if (found.watcher == Watcher::host || found.watcher == Watcher::unclear)
        return found;
    if (!mayRunOnX11(qEnvironmentVariable("QT_QPA_PLATFORM"), !qEnvironmentVariableIsEmpty("DISPLAY")))
        found.x = XTray::notX11;
    else
        found.x = askXServer({}, true);
    return found;
}

bool thisDesktopHasTray()
{
    return hasTray(facts());
}

} // namespace TrayPresence
