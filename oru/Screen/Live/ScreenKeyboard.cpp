#include "oru/Screen/Live/ScreenKeyboard.h"

#include "oru/Platform/Log.h"
#include "oru/Screen/Live/AccessibleLive.h"

#include <X11/Xatom.h>
#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QHash>
#include <QThread>

#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr std::size_t kMostSpares = 32;
// An app learns of a changed key binding through its own event queue; the
// keys that use the binding wait this long so they are read with it.
constexpr int kRebindSettleMs = 150;
constexpr int kCheckAsks = 10;
constexpr int kCheckPauseMs = 50;
constexpr int kTypeAttempts = 3;

const QString kComponent = QStringLiteral("org.a11y.atspi.Component");

// Whether the field reports the keyboard focus inside its app.
bool hasFocus(const AccessibleElement &field)
{
    const AccessibleValues values = field.values({QStringLiteral("focused")});
    const AccessibleValue *focused = values.value(QStringLiteral("focused"));
    return focused && focused->boolean().value_or(false);
}

struct DisplayCloser
{
    void operator()(Display *display) const { XCloseDisplay(display); }
};
using DisplayRef = std::unique_ptr<Display, DisplayCloser>;

// The process that owns the window with the X keyboard focus, found on the
// window or the nearest ancestor that names its process; none when no
// window has the focus or none names one.
std::optional<qint32> focusOwner(Display *display)
{
    Window focus = None;
    int revert = 0;
    XGetInputFocus(display, &focus, &revert);
    if (focus == None || focus == PointerRoot)
        return std::nullopt;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (pidAtom == None)
        return std::nullopt;
    Window current = focus;
    for (int depth = 0; depth < 32 && current != None; ++depth) {
        Atom type = None;
        int format = 0;
        unsigned long count = 0;
        unsigned long after = 0;
        unsigned char *data = nullptr;
        const int status = XGetWindowProperty(display, current, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format,
                                              &count, &after, &data);
        if (status == Success && data && type == XA_CARDINAL && format == 32 && count == 1) {
            const qint32 pid = qint32(*reinterpret_cast<unsigned long *>(data));
            XFree(data);
            return pid;
        }
        if (data)
            XFree(data);
        Window root = None;
        Window parent = None;
        Window *children = nullptr;
        unsigned int childCount = 0;
        if (!XQueryTree(display, current, &root, &parent, &children, &childCount))
            return std::nullopt;
        if (children)
            XFree(children);
        if (parent == root)
            return std::nullopt;
        current = parent;
    }
    return std::nullopt;
}

// Keys with no symbols bound, borrowed to carry characters no key carries.
std::vector<KeyCode> spareKeys(Display *display)
{
    int lowest = 0;
    int highest = 0;
    XDisplayKeycodes(display, &lowest, &highest);
    int perCode = 0;
    KeySym *map = XGetKeyboardMapping(display, KeyCode(lowest), highest - lowest + 1, &perCode);
    if (!map)
        return {};
    std::vector<KeyCode> spare;
    for (int code = highest; code >= lowest && spare.size() < kMostSpares; --code) {
        bool empty = true;
        for (int i = 0; i < perCode; ++i)
            empty = empty && map[(code - lowest) * perCode + i] == NoSymbol;
        if (empty)
            spare.push_back(KeyCode(code));
    }
    XFree(map);
    return spare;
}

KeySym symbolOf(char32_t character)
{
    switch (character) {
    case U'\n':
    case U'\r':
        return XK_Return;
    case U'\t':
        return XK_Tab;
    default:
        break;
    }
    if ((character >= 0x20 && character <= 0x7e) || (character >= 0xa0 && character <= 0xff))
        return KeySym(character);
    return KeySym(0x01000000 | character);
}

void tap(Display *display, KeyCode code)
{
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
}

// How one character is pressed: a key that carries it on its first or
// (with Shift) second level, or none when no key carries it.
struct Stroke
{
    KeyCode code = 0;
    bool shift = false;
};

std::optional<Stroke> strokeOf(Display *display, KeySym symbol)
{
    const KeyCode code = XKeysymToKeycode(display, symbol);
    if (code == 0)
        return std::nullopt;
    if (XkbKeycodeToKeysym(display, code, 0, 0) == symbol)
        return Stroke{code, false};
    if (XkbKeycodeToKeysym(display, code, 0, 1) == symbol)
        return Stroke{code, true};
    return std::nullopt;
}

void press(Display *display, const Stroke &stroke)
{
    const KeyCode shift = XKeysymToKeycode(display, XK_Shift_L);
    if (stroke.shift && shift != 0)
        XTestFakeKeyEvent(display, shift, True, CurrentTime);
    tap(display, stroke.code);
    if (stroke.shift && shift != 0)
        XTestFakeKeyEvent(display, shift, False, CurrentTime);
}

void bind(Display *display, KeyCode code, KeySym symbol)
{
    KeySym pair[2] = {symbol, symbol};
    XChangeKeyboardMapping(display, code, 2, pair, 1);
}

void selectAll(Display *display)
{
    const KeyCode control = XKeysymToKeycode(display, XK_Control_L);
    const KeyCode letter = XKeysymToKeycode(display, XK_a);
    if (control == 0 || letter == 0)
        return;
    XTestFakeKeyEvent(display, control, True, CurrentTime);
    tap(display, letter);
    XTestFakeKeyEvent(display, control, False, CurrentTime);
    XSync(display, False);
}

} // namespace

namespace ScreenKeyboard {

AccessibleActionResult type(const AccessibleElement &field, const QString &text, const ScreenStop &stop,
                       const QString &displayName)
{
    const auto *live = dynamic_cast<const AccessibleLive *>(&field);
    if (!live || !live->bounded())
        return AccessibleActionResult::failed;
    const AtspiReply grabbed = live->bus()->call(AtspiBus::method(live->ref(), kComponent, QStringLiteral("GrabFocus")));
    if (!grabbed.ok() || !hasFocus(field)) {
        qCInfo(ORU_LOG_APP("screen")) << "the field did not take the keyboard focus; nothing was typed";
        return AccessibleActionResult::failed;
    }

    const QByteArray name = displayName.toLocal8Bit();
    DisplayRef display(XOpenDisplay(displayName.isEmpty() ? nullptr : name.constData()));
    if (!display) {
        qCWarning(ORU_LOG_APP("screen")) << "no X display to type on; nothing was typed";
        return AccessibleActionResult::failed;
    }
    int event = 0;
    int error = 0;
    int major = 0;
    int minor = 0;
    if (!XTestQueryExtension(display.get(), &event, &error, &major, &minor)) {
        qCWarning(ORU_LOG_APP("screen")) << "the X display cannot take made-up key presses; nothing was typed";
        return AccessibleActionResult::failed;
    }
    // The keys go to the window with the keyboard focus: it must be the
    // field's own app, or the text would land in another app.
    if (focusOwner(display.get()) != field.pid()) {
        qCInfo(ORU_LOG_APP("screen")) << "the keyboard focus is in another window; nothing was typed";
        return AccessibleActionResult::failed;
    }
    const std::vector<KeyCode> spares = spareKeys(display.get());

    // An app learns of a key's new binding on its own time; one that reads a
    // key before that sees the key's old character. A busy machine can be
    // slower than any fixed wait, so the text is typed again over itself,
    // waiting longer each time, until the field shows it.
    const QList<uint> characters = text.toUcs4();
    for (int attempt = 0; attempt < kTypeAttempts; ++attempt) {
        const int settleMs = kRebindSettleMs << (2 * attempt);
        if (attempt > 0) {
            if (stop.isStopped())
                return AccessibleActionResult::unknown;
            qCInfo(ORU_LOG_APP("screen")) << "the field does not show the typed text yet; typing it again, slower";
        }
        selectAll(display.get());
        bool complete = true;
        qsizetype next = 0;
        while (next < characters.size() && complete) {
            // Bind as many of the coming characters that no key carries as there
            // are spare keys, then type up to the first that did not fit.
            QHash<KeySym, KeyCode> bound;
            qsizetype end = next;
            for (; end < characters.size(); ++end) {
                const KeySym symbol = symbolOf(char32_t(characters[end]));
                if (strokeOf(display.get(), symbol) || bound.contains(symbol))
                    continue;
                if (std::size_t(bound.size()) == spares.size())
                    break;
                const KeyCode code = spares[std::size_t(bound.size())];
                bind(display.get(), code, symbol);
                bound.insert(symbol, code);
            }
            if (end == next) {
                qCWarning(ORU_LOG_APP("screen")) << "no free key to type a character with";
                complete = false;
                break;
            }
            XSync(display.get(), False);
            if (!bound.isEmpty())
                QThread::msleep(settleMs);
            for (; next < end; ++next) {
                if (stop.isStopped()) {
                    complete = false;
                    break;
                }
                const KeySym symbol = symbolOf(char32_t(characters[next]));
                const auto spare = bound.constFind(symbol);
                press(display.get(), spare != bound.constEnd() ? Stroke{*spare, false} : *strokeOf(display.get(), symbol));
                XSync(display.get(), False);
            }
            // Give the keys back once the app has read the keys typed with them.
            if (!bound.isEmpty()) {
                QThread::msleep(settleMs);
                for (const KeyCode code : std::as_const(bound))
                    bind(display.get(), code, NoSymbol);
                XSync(display.get(), False);
            }
        }

        if (!complete)
            return AccessibleActionResult::unknown;
        // Keys still queued when the focus moved may have gone elsewhere.
        if (!hasFocus(field) || focusOwner(display.get()) != field.pid()) {
            qCWarning(ORU_LOG_APP("screen")) << "the keyboard focus moved while typing";
            return AccessibleActionResult::unknown;
        }
        // Key presses can be lost on the way (an app that read a key before it
        // learnt of a new binding); only a field that shows the text counts as
        // done. The app takes the keys on its own time, so it is asked a few times.
        for (int ask = 0; ask < kCheckAsks; ++ask) {
            const AccessibleValues values = field.values({QStringLiteral("value")});
            const QString *shown = values.string(QStringLiteral("value"));
            if (shown && *shown == AccessibleValue::limitedText(text))
                return AccessibleActionResult::done;
            QThread::msleep(kCheckPauseMs << attempt);
        }
    }
    qCWarning(ORU_LOG_APP("screen")) << "the field does not show the typed text";
    return AccessibleActionResult::unknown;
}

std::function<AccessibleActionResult(const AccessibleElement &, const QString &, const ScreenStop &)>
live(const QString &display)
{
    return [display](const AccessibleElement &field, const QString &text, const ScreenStop &stop) {
        return type(field, text, stop, display);
    };
}

} // namespace ScreenKeyboard
