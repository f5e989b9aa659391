/*
 * Finds where dictated text should go and puts it there, through the accessibility bus where the
 * field allows it and through made-up X key presses otherwise. Each method fetches the bus anew
 * and gives a harmless answer (empty, unknown or false) when there is none. The X questions open a
 * connection of their own for the length of one call, so no Display is shared between calls or
 * threads. A caller asks secureFieldState and canInsertText before insertText; when insertText
 * returns false, the text can still go by the clipboard, with isTerminal choosing the keys that
 * pressPaste sends.
 */
#include "oru/Dictation/DictationDesktopLive.h"

#include "oru/Platform/Log.h"
#include "oru/Screen/Live/AtspiRoles.h"

#include <mutex>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace {

using AtspiInterface::kAccessible;
using AtspiInterface::kEditableText;
using AtspiInterface::kText;

// Lets a unique_ptr own an X connection, so every early return closes it. XOpenDisplay's null
// result is never passed to XCloseDisplay, because unique_ptr skips the deleter for null.
struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayRef = std::unique_ptr<Display, DisplayCloser>;

// Xlib's default handler ends the process on a protocol error. The focused window belongs to
// another program and may be destroyed between two requests, so a BadWindow here is ordinary: the
// error is swallowed and the request that met it reports failure to its caller.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// Opens a connection to the named server, or to $DISPLAY when the name is empty; the result is
// null when no server answers. The error handler is set for the whole process, not for one
// connection, so it is installed once and before the first connection is opened.
DisplayRef openDisplay(const QString &name)
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(&ignoreXError); });
    // Held in a variable because constData() points into it and must stay valid during
    // XOpenDisplay.
    const QByteArray bytes = name.toLocal8Bit();
    return DisplayRef(XOpenDisplay(name.isEmpty() ? nullptr : bytes.constData()));
}

// The window with the X keyboard focus, and on the way up to the root the
// first that names its process and its class.
struct FocusWindow
{
    std::optional<qint32> pid;
    QString windowClass;
};

// Starts at the focused window and climbs parent by parent, since the focus often sits on an inner
// window that carries no properties. The process and the class are looked for separately: the pid
// may come from a child and the class from its top-level window. Either may still be missing in
// the result.
std::optional<FocusWindow> focusWindow(Display *display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    // None and PointerRoot are special values, not windows that can be asked for properties.
    if (focus == None || focus == PointerRoot)
        return std::nullopt;
    FocusWindow found;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    Window current = focus;
    // The limit of 32 levels bounds the number of round trips to the server, even if windows are
    // moved between parents during the climb.
    for (int depth = 0; depth < 32 && current != None; ++depth) {
        if (!found.pid) {
            Atom type = None;
            int format = 0;
            unsigned long count = 0;
            unsigned long after = 0;
            unsigned char *data = nullptr;
            // Xlib hands back format 32 items as unsigned long, which is 8 bytes on 64-bit Linux,
            // hence the cast through that type before narrowing to qint32. Type, format and count
            // are checked first because a property of another type still returns Success, with no
            // items.
            if (XGetWindowProperty(display, current, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count,
                                   &after, &data)
                    == Success
                && data && type == XA_CARDINAL && format == 32 && count == 1)
                found.pid = qint32(*reinterpret_cast<unsigned long *>(data));
            // Xlib may allocate data even when the value was not usable, so it is freed apart from
            // the check above.
            if (data)
                XFree(data);
        }
        if (found.windowClass.isEmpty()) {
            XClassHint hint{};
            if (XGetClassHint(display, current, &hint)) {
                // The class part is kept, not the instance name, because isTerminalClass compares
                // classes. Both strings are allocated by Xlib and each has to be freed.
                found.windowClass = QString::fromLocal8Bit(hint.res_class ? hint.res_class : "");
                if (hint.res_name)
                    XFree(hint.res_name);
                if (hint.res_class)
                    XFree(hint.res_class);
            }
        }
        if (found.pid && !found.windowClass.isEmpty())
            break;
        Window root = None;
        Window parent = None;
        Window *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &childCount))
            break;
        if (children)
            XFree(children);
        // The climb stops below the root window, which belongs to no program in front.
        if (parent == root || parent == None)
            break;
        current = parent;
    }
    return found;
}

// A failed reply gives no states at all, which callers must tell apart from an empty set.
std::optional<AtspiRoles::States> statesOf(const AtspiReply &reply)
{
    return reply.ok() ? AtspiRoles::statesFrom(reply.first()) : std::nullopt;
}

} // namespace

// The name is copied into m_display first and only then moved into the clipboard. Members are
// initialised in the order the class declares them, so m_clipboard must stay declared after
// m_display.
DictationDesktopLive::DictationDesktopLive(BusSource bus, QString display)
    : m_bus(std::move(bus))
    , m_display(display)
    , m_clipboard(std::move(display))
{
}

// Wraps a fixed bus in a source that returns it each time; a null bus then behaves like an empty
// source.
DictationDesktopLive::DictationDesktopLive(std::shared_ptr<const AtspiBus> bus, QString display)
    : DictationDesktopLive(BusSource([bus] { return bus; }), std::move(display))
{
}

// With an X server its answer is final: if no window has the focus or none names its process, the
// result is empty and the bus is not asked.
std::optional<qint32> DictationDesktopLive::frontmostProcess()
{
    if (DisplayRef display = openDisplay(m_display)) {
        const std::optional<FocusWindow> window = focusWindow(display.get());
        return window ? window->pid : std::nullopt;
    }
    // No X server: the program whose field has the focus is in front.
    const std::shared_ptr<const AtspiBus> atspi = bus();
    if (!atspi)
        return std::nullopt;
    const std::optional<AtspiRef> element = AccessibleLive::focusedElement(*atspi);
    return element ? atspi->pidOf(element->service) : std::nullopt;
}

std::optional<AtspiRef> DictationDesktopLive::focusedElement()
{
    const std::shared_ptr<const AtspiBus> atspi = bus();
    return atspi ? AccessibleLive::focusedElement(*atspi) : std::nullopt;
}

AccessibleAnswer DictationDesktopLive::secureFieldState(const AtspiRef &element)
{
    const std::shared_ptr<const AtspiBus> atspi = bus();
    return atspi ? AccessibleLive::secureFieldState(*atspi, element) : AccessibleAnswer::unknown;
}

bool DictationDesktopLive::canInsertText(const AtspiRef &element)
{
    const std::shared_ptr<const AtspiBus> atspi = bus();
    if (!atspi)
        return false;
    // Both questions go out together, and the replies are read by position: 0 is the interfaces, 1
    // is the states.
    const QList<AtspiReply> replies =
        atspi->callAll({AtspiBus::method(element, kAccessible, QStringLiteral("GetInterfaces")),
                        AtspiBus::method(element, kAccessible, QStringLiteral("GetState"))});
    // Qt Quick answers the editable-text calls without listing the interface:
    // a text that says it is editable is asked.
    const QStringList interfaces = replies[0].ok() ? replies[0].first().toStringList() : QStringList();
    if (!interfaces.contains(kEditableText) && !interfaces.contains(kText))
        return false;
    const std::optional<AtspiRoles::States> states = statesOf(replies[1]);
    // Missing states count as not editable, and read-only wins over editable.
    return states && states->has(AtspiRoles::editable) && !states->has(AtspiRoles::readOnly);
}

// Replaces the selection, or inserts at the caret when nothing is selected, then reads the text
// back. With 3 to 7 selected, those four characters are deleted and the new text starts at 3.
bool DictationDesktopLive::insertText(const AtspiRef &element, const QString &text)
{
    const std::shared_ptr<const AtspiBus> atspi = bus();
    if (!atspi)
        return false;
    // The bus counts characters, not UTF-16 units.
    const qint32 length = qint32(text.toUcs4().size());
    const QList<AtspiReply> where =
        atspi->callAll({AtspiBus::method(element, kText, QStringLiteral("GetSelection"), {qint32(0)}),
                        AtspiBus::property(element, kText, QStringLiteral("CaretOffset"))});
    std::optional<qint32> position;
    if (where[0].ok() && where[0].arguments.size() >= 2) {
        const qint32 start = where[0].arguments[0].toInt();
        const qint32 end = where[0].arguments[1].toInt();
        // An empty selection such as 4 to 4 is no selection; the caret decides then.
        if (end > start) {
            const AtspiReply cut =
                atspi->call(AtspiBus::method(element, kEditableText, QStringLiteral("DeleteText"), {start, end}));
            if (!cut.ok() || !cut.first().toBool())
                return false;
            position = start;
        }
    }
    // The caret was read before any deletion, so it is used only when nothing was deleted.
    // Position 0 is valid; ok stays false when the reply failed or was no number.
    if (!position) {
        bool ok = false;
        const qint32 caret = where[1].ok() ? where[1].first().toInt(&ok) : -1;
        if (!ok || caret < 0)
            return false;
        position = caret;
    }
    const AtspiReply inserted = atspi->call(
        AtspiBus::method(element, kEditableText, QStringLiteral("InsertText"), {*position, text, length}));
    if (!inserted.ok() || !inserted.first().toBool())
        return false;
    // Only text seen in the field counts as inserted; otherwise it is pasted.
    const AtspiReply now = atspi->call(
        AtspiBus::method(element, kText, QStringLiteral("GetText"), {*position, *position + length}));
    return now.ok() && now.first().toString() == text;
}

// Compares the whole name without regard to case: "XTerm" matches "xterm". Entries in the list
// must therefore be lower-case.
bool DictationDesktopLive::isTerminalClass(const QString &windowClass)
{
    static const QStringList terminals{
        QStringLiteral("xterm"),          QStringLiteral("uxterm"),          QStringLiteral("gnome-terminal"),
        QStringLiteral("gnome-terminal-server"), QStringLiteral("konsole"), QStringLiteral("xfce4-terminal"),
        QStringLiteral("mate-terminal"),  QStringLiteral("terminator"),      QStringLiteral("tilix"),
        QStringLiteral("alacritty"),      QStringLiteral("kitty"),           QStringLiteral("urxvt"),
        QStringLiteral("rxvt"),           QStringLiteral("st-256color"),     QStringLiteral("lxterminal"),
        QStringLiteral("qterminal"),      QStringLiteral("wezterm"),         QStringLiteral("org.wezfurlong.wezterm"),
        QStringLiteral("foot"),           QStringLiteral("sakura"),          QStringLiteral("terminology"),
        QStringLiteral("guake"),          QStringLiteral("tilda"),           QStringLiteral("kgx"),
        QStringLiteral("org.gnome.console"), QStringLiteral("ptyxis"),
    };
    return terminals.contains(windowClass.toLower());
}

// The role from the bus is asked first because it describes the field itself. Any other role, or a
// failed call, leaves the decision to the window class.
bool DictationDesktopLive::isTerminal(const DictationTarget &target)
{
    const std::shared_ptr<const AtspiBus> atspi = bus();
    if (atspi && target.focusedElement) {
        const AtspiReply role =
            atspi->call(AtspiBus::method(*target.focusedElement, kAccessible, QStringLiteral("GetRoleName")));
        if (role.ok() && role.first().toString() == QLatin1String("terminal"))
            return true;
    }
    if (DisplayRef display = openDisplay(m_display))
        if (const std::optional<FocusWindow> window = focusWindow(display.get()))
            return isTerminalClass(window->windowClass);
    return false;
}

// Sends Ctrl+V, or Ctrl+Shift+V to a terminal. True means the X server took the keys, not that the
// program has pasted yet.
bool DictationDesktopLive::pressPaste(bool terminal)
{
    DisplayRef display = openDisplay(m_display);
    if (!display)
        return false;
    Display *d = display.get();
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(d, &event, &error, &major, &minor))
        return false;
    const KeyCode control = XKeysymToKeycode(d, XK_Control_L);
    const KeyCode shift = XKeysymToKeycode(d, XK_Shift_L);
    const KeyCode letter = XKeysymToKeycode(d, XK_v);
    // Keycode 0 means the keyboard layout has no such key. This is checked before the first press,
    // so no modifier is left held down by an early return.
    if (control == 0 || letter == 0 || (terminal && shift == 0))
        return false;
    // Only the paste keys: a made-up copy (Ctrl+C) would stop a terminal's program.
    XTestFakeKeyEvent(d, control, True, CurrentTime);
    if (terminal)
        XTestFakeKeyEvent(d, shift, True, CurrentTime);
    XTestFakeKeyEvent(d, letter, True, CurrentTime);
    // Keys come up in the reverse order of going down, so the modifiers are held for the whole
    // stroke of the letter.
    XTestFakeKeyEvent(d, letter, False, CurrentTime);
    if (terminal)
        XTestFakeKeyEvent(d, shift, False, CurrentTime);
    XTestFakeKeyEvent(d, control, False, CurrentTime);
    // Waits until the server has processed the queued events, so that they are sent before the
    // caller goes on.
    XSync(d, False);
    return true;
}
