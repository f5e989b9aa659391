/*
 * Tells what is on the desktop and what state the session is in. Windows come from X11 properties
 * through x11Windows, or from the accessibility bus through accessibleWindows, which labels what
 * it finds with X11 type names so that windowList can order and class both kinds alike.
 * logindSession fetches the properties that lockedFrom judges. When an answer is missing,
 * lockedFrom says locked and accessibilityEnabled says no. The D-Bus and X11 reads block the
 * calling thread.
 */
#include "oru/Screen/Live/ScreenDesktop.h"

#include "oru/Platform/Log.h"
#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/Live/AtspiRoles.h"
#include "oru/Screen/Live/ProcessFacts.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QHash>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <mutex>

namespace {

// Limits each direct D-Bus call, not a whole function: logindSession can make three calls in a row
// and so wait up to three times this long.
const int kTimeoutMs = int(AtspiBus::kMessageTimeout.count());

bool hasAny(const QStringList &list, std::initializer_list<const char *> names)
{
    for (const char *name : names)
        if (list.contains(QLatin1String(name)))
            return true;
    return false;
}

// A window that disappears while it is being read makes the X server answer
// with an error; the read simply skips it. Xlib's default handler would end
// the program instead.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// Lets a unique_ptr own the connection, so each early return in x11Windows closes it.
struct XDisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};

// The 32-bit items of a window property (Xlib hands them out as longs).
QList<unsigned long> cardinals(Display *display, Window window, Atom property, Atom type)
{
    QList<unsigned long> items;
    Atom actualType = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    // Reads up to 4096 items from the start and leaves the property in place (False). A missing
    // property or one of another type yields no items. The format check guards the cast below: 8-
    // or 16-bit data read as longs would run past the buffer.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data)
            == Success
        && data && format == 32) {
        const auto *values = reinterpret_cast<const unsigned long *>(data);
        for (unsigned long i = 0; i < count; ++i)
            items.append(values[i]);
    }
    // Stands outside the check above because Xlib may hand out a buffer even when its content is
    // of no use here.
    if (data)
        XFree(data);
    return items;
}

// Each XGetAtomName is a round trip to the server, and windows mostly share the same few atoms, so
// the caller passes one cache for all of them. An atom without a name is kept as an empty string
// and not asked for again. Atom numbers belong to one X server, so the cache must not be carried
// over to another.
QStringList atomNames(Display *display, const QList<unsigned long> &atoms, QHash<unsigned long, QString> &names)
{
    QStringList out;
    for (unsigned long atom : atoms) {
        auto known = names.constFind(atom);
        if (known == names.cend()) {
            char *name = XGetAtomName(display, Atom(atom));
            known = names.insert(atom, name ? QString::fromLatin1(name) : QString());
            if (name)
                XFree(name);
        }
        out.append(*known);
    }
    return out;
}

std::optional<QVariantMap> allProperties(const QDBusConnection &bus, const QString &service, const QString &path,
                                         const QString &interface)
{
    QDBusMessage ask = QDBusMessage::createMethodCall(service, path, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("GetAll"));
    ask.setArguments({interface});
    const QDBusMessage reply = bus.call(ask, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant first = reply.arguments().constFirst();
    // QtDBus delivers a property map as a still packed QDBusArgument. Any other type means the
    // reply has an unexpected shape, and unpacking it would not give a usable map.
    if (first.metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    QVariantMap map;
    first.value<QDBusArgument>() >> map;
    return map;
}

} // namespace

namespace ScreenDesktop {

// The first match wins, so a dock that is also kept above others gives 20, not 3. Windows without
// a listed type or state, dialogs among them, give 0, the one layer that can make an app regular
// in windowList.
qint64 layerOf(const DesktopWindow &window)
{
    if (hasAny(window.types, {"_NET_WM_WINDOW_TYPE_DOCK"}))
        return 20;
    if (hasAny(window.types, {"_NET_WM_WINDOW_TYPE_MENU", "_NET_WM_WINDOW_TYPE_DROPDOWN_MENU",
                              "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                              "_NET_WM_WINDOW_TYPE_NOTIFICATION", "_NET_WM_WINDOW_TYPE_COMBO",
                              "_NET_WM_WINDOW_TYPE_DND", "_NET_WM_WINDOW_TYPE_SPLASH"}))
        return 101;
    if (hasAny(window.states, {"_NET_WM_STATE_ABOVE"})
        || hasAny(window.types, {"_NET_WM_WINDOW_TYPE_UTILITY", "_NET_WM_WINDOW_TYPE_TOOLBAR"}))
        return 3;
    return 0;
}

ScreenWindowList windowList(const QList<DesktopWindow> &bottomToTop,
                               const std::function<std::optional<QString>(qint32)> &appId)
{
    // The result runs front to back, with active windows first whatever their place in the stack.
    // Bottom to top 1, 2 (active), 3 becomes 2, 3, 1.
    QList<DesktopWindow> ordered;
    for (const DesktopWindow &window : bottomToTop)
        if (window.active)
            ordered.append(window);
    for (auto it = bottomToTop.crbegin(); it != bottomToTop.crend(); ++it)
        if (!it->active)
            ordered.append(*it);

    ScreenWindowList list;
    for (const DesktopWindow &window : ordered) {
        // The desktop itself and windows that name no process are no app's.
        if (window.pid <= 0 || hasAny(window.types, {"_NET_WM_WINDOW_TYPE_DESKTOP"}))
            continue;
        const qint64 layer = layerOf(window);
        // Minimised windows stay in the list with onScreen false, and they can still make their
        // app regular below.
        const bool onScreen = window.viewable && !hasAny(window.states, {"_NET_WM_STATE_HIDDEN"});
        list.windows.append({window.pid, layer, onScreen});
        // One entry per pid: appId is asked at the app's first window only, and an empty function
        // means no id. Once a window has set regular, later ones do not clear it.
        auto entry = list.apps.find(window.pid);
        if (entry == list.apps.end())
            entry = list.apps.insert(window.pid, ScreenAppEntry{appId ? appId(window.pid) : std::nullopt, false});
        // An app the person works in shows an ordinary window in the task bar.
        if (layer == 0 && !hasAny(window.states, {"_NET_WM_STATE_SKIP_TASKBAR"}))
            entry->regular = true;
    }
    return list;
}

std::optional<QList<DesktopWindow>> x11Windows()
{
    static std::once_flag handlerInstalled;
    // The handler holds for the whole program, including other Xlib users in it. It must be in
    // place before the first window is read.
    std::call_once(handlerInstalled, [] { XSetErrorHandler(&ignoreXError); });
    std::unique_ptr<Display, XDisplayCloser> display(XOpenDisplay(nullptr));
    if (!display)
        return std::nullopt;
    Display *d = display.get();
    const Window root = DefaultRootWindow(d);
    // False makes the server create an atom it does not know yet, so a name unused on this desktop
    // just leads to an empty property.
    const auto atom = [d](const char *name) { return XInternAtom(d, name, False); };
    // This list is ordered bottom to top, as windowList expects. The fallback below is ordered by
    // when windows were mapped, so the stacking is then only approximate.
    QList<unsigned long> clients = cardinals(d, root, atom("_NET_CLIENT_LIST_STACKING"), XA_WINDOW);
    if (clients.isEmpty())
        clients = cardinals(d, root, atom("_NET_CLIENT_LIST"), XA_WINDOW);
    if (clients.isEmpty())
        return std::nullopt; // no window manager tells which windows it manages
    const QList<unsigned long> active = cardinals(d, root, atom("_NET_ACTIVE_WINDOW"), XA_WINDOW);
    const Atom pidAtom = atom("_NET_WM_PID");
    const Atom typeAtom = atom("_NET_WM_WINDOW_TYPE");
    const Atom stateAtom = atom("_NET_WM_STATE");
    QHash<unsigned long, QString> names;
    QList<DesktopWindow> windows;
    for (unsigned long client : clients) {
        DesktopWindow window;
        const QList<unsigned long> pid = cardinals(d, Window(client), pidAtom, XA_CARDINAL);
        // A window without the property gets pid 0, which windowList later drops.
        window.pid = pid.isEmpty() ? 0 : qint32(pid.constFirst());
        window.types = atomNames(d, cardinals(d, Window(client), typeAtom, XA_ATOM), names);
        window.states = atomNames(d, cardinals(d, Window(client), stateAtom, XA_ATOM), names);
        XWindowAttributes attributes;
        // The attributes are filled only if the call succeeds; for a window that has just closed,
        // the && keeps map_state from being read uninitialised.
        window.viewable = XGetWindowAttributes(d, Window(client), &attributes) && attributes.map_state == IsViewable;
        window.active = !active.isEmpty() && active.constFirst() == client;
        windows.append(window);
    }
    return windows;
}

ScreenWindowList accessibleWindows(const AtspiBus &bus,
                                      const std::function<std::optional<QString>(qint32)> &appId)
{
    using namespace AtspiRoles;
    QList<DesktopWindow> activeOnes;
    QList<DesktopWindow> others;
    for (const auto &[root, pid] : bus.applications()) {
        const AtspiReply children =
            bus.call(AtspiBus::method(root, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetChildren")));
        if (!children.ok())
            continue;
        // Two questions per child, role then state, so the replies for child n sit at 2n and 2n +
        // 1. The loop below depends on this order and skips a child if either reply is unusable.
        QList<QDBusMessage> asks;
        const QList<AtspiRef> refs = atspiRefsFrom(children.first());
        for (const AtspiRef &ref : refs) {
            asks.append(AtspiBus::method(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetRole")));
            asks.append(AtspiBus::method(ref, QStringLiteral("org.a11y.atspi.Accessible"), QStringLiteral("GetState")));
        }
        const QList<AtspiReply> replies = bus.callAll(asks);
        for (qsizetype i = 0; i + 1 < replies.size(); i += 2) {
            bool ok = false;
            const quint32 role = replies[i].first().toUInt(&ok);
            const auto states = replies[i + 1].ok() ? statesFrom(replies[i + 1].first()) : std::nullopt;
            if (!replies[i].ok() || !ok || !isWindow(role) || !states)
                continue;
            DesktopWindow window;
            window.pid = pid;
            // Both types give layer 0 in layerOf, and no states are filled in, so any window found
            // here that has a valid pid marks its app as regular.
            window.types = {role == frame ? QStringLiteral("_NET_WM_WINDOW_TYPE_NORMAL")
                                          : QStringLiteral("_NET_WM_WINDOW_TYPE_DIALOG")};
            window.viewable = states->has(showing) && !states->has(iconified);
            window.active = states->has(active);
            (window.active ? activeOnes : others).append(window);
        }
    }
    // windowList wants bottom to top; the bus gives no stacking, so the
    // active frames go on top and the rest keep the bus's order.
    QList<DesktopWindow> bottomToTop;
    // windowList walks the inactive windows backwards, so they are reversed here to cancel that
    // out: bus order 1, 2, 3 is stored as 3, 2, 1 and comes out as 1, 2, 3.
    for (auto it = others.crbegin(); it != others.crend(); ++it)
        bottomToTop.append(*it);
    bottomToTop.append(activeOnes);
    return windowList(bottomToTop, appId);
}

// Doubt counts as locked: no session, an empty one, or an "Active" value that is missing or not a
// bool. The one exception is an active session without "LockedHint", which counts as unlocked,
// while a hint of the wrong type still means locked.
bool lockedFrom(const std::optional<QVariantMap> &session)
{
    if (!session || session->isEmpty())
        return true;
    const QVariant active = session->value(QStringLiteral("Active"));
    if (active.metaType() != QMetaType::fromType<bool>() || !active.toBool())
        return true; // not the session in front: treated as locked
    if (!session->contains(QStringLiteral("LockedHint")))
        return false;
    const QVariant hint = session->value(QStringLiteral("LockedHint"));
    if (hint.metaType() != QMetaType::fromType<bool>())
        return true;
    return hint.toBool();
}

std::optional<QVariantMap> logindSession(const QDBusConnection &systemBus, qint32 pid)
{
    if (!systemBus.isConnected())
        return std::nullopt;
    const QString service = QStringLiteral("org.freedesktop.login1");
    QString path;
    QDBusMessage byPid = QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/login1"),
                                                        QStringLiteral("org.freedesktop.login1.Manager"),
                                                        QStringLiteral("GetSessionByPID"));
    // logind declares this argument as unsigned, and D-Bus matches types strictly, so a signed
    // number would not fit the method.
    byPid.setArguments({quint32(pid)});
    const QDBusMessage reply = systemBus.call(byPid, QDBus::Block, kTimeoutMs);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        path = reply.arguments().constFirst().value<QDBusObjectPath>().path();
    if (path.isEmpty()) {
        // Started outside a session (a service, a terminal multiplexer): the
        // person's graphical session is the one that counts.
        const auto user = allProperties(systemBus, service, QStringLiteral("/org/freedesktop/login1/user/self"),
                                        QStringLiteral("org.freedesktop.login1.User"));
        const QVariant display = user ? user->value(QStringLiteral("Display")) : QVariant();
        // "Display" is a pair of session id and object path. Fields must be unpacked in order, so
        // the id is read only to reach the path.
        if (display.metaType() == QMetaType::fromType<QDBusArgument>()) {
            QString id;
            QDBusObjectPath object;
            const QDBusArgument argument = display.value<QDBusArgument>();
            argument.beginStructure();
            argument >> id >> object;
            argument.endStructure();
            path = object.path();
        }
    }
    // A D-Bus object path cannot be empty, so "/" is how logind says that the user has no
    // graphical session.
    if (path.isEmpty() || path == QLatin1String("/"))
        return std::nullopt;
    return allProperties(systemBus, service, path, QStringLiteral("org.freedesktop.login1.Session"));
}

// Only reads the setting and does not switch it on. False also covers a missing connection, an
// error and a timeout, so it does not prove that the setting is off.
bool accessibilityEnabled(const QDBusConnection &sessionBus)
{
    if (!sessionBus.isConnected())
        return false;
    QDBusMessage ask = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    ask.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled")});
    const QDBusMessage reply = sessionBus.call(ask, QDBus::Block, kTimeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    // The Get call wraps the property in a variant of its own, which has to be opened before the
    // bool can be read.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toBool();
}

// Finds the process that stands for a whole app by climbing to the topmost ancestor in the same
// control group. If 300 was started by 200 and 200 by 100, all in one app scope, and 100 by pid 1,
// the answer for 300 is 100. A process that is gone or a zombie gives none.
std::optional<qint32> responsibleFor(qint32 pid, const QString &proc)
{
    if (pid <= 0 || !ProcessFacts::startTime(pid, proc))
        return std::nullopt;
    const QString group = ProcessFacts::controlGroup(pid, proc);
    // A group that names no app may hold unrelated programs, such as a whole login session, so
    // climbing there would blame the wrong process; the pid answers for itself.
    if (group.isEmpty() || !ProcessFacts::appIdFromControlGroup(group))
        return pid;
    qint32 current = pid;
    // Parents are read one by one from a changing process table, so the bound makes sure the climb
    // ends even if reused pids form a circle.
    for (int steps = 0; steps < 256; ++steps) {
        const std::optional<qint32> parent = ProcessFacts::parent(current, proc);
        // An unreadable group comes back empty and so differs from this one, which is known not to
        // be empty; the climb then stops at the last process that matched.
        if (!parent || *parent <= 1 || ProcessFacts::controlGroup(*parent, proc) != group)
            break;
        current = *parent;
    }
    return current;
}

} // namespace ScreenDesktop
