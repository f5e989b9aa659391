#include "oru/App/X11KeyGrab.h"

#include "oru/Speech/Selection/KeyShortcut.h"

#include <X11/Xlib.h>

namespace {

// Caps Lock and Num Lock change nothing about a shortcut, so every
// combination of them is grabbed too.
constexpr unsigned int kIgnoredLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

unsigned int x11Modifiers(quint64 modifiers)
{
    unsigned int mask = 0;
    if (modifiers & KeyShortcut::kShift)
        mask |= ShiftMask;
    if (modifiers & KeyShortcut::kControl)
        mask |= ControlMask;
    if (modifiers & KeyShortcut::kAlt)
        mask |= Mod1Mask;
    if (modifiers & KeyShortcut::kSuper)
        mask |= Mod4Mask;
    return mask;
}

// Set while a grab is tried: X reports a key already grabbed by another
// program only through the error handler.
bool g_grabRefused = false;
int noteGrabError(Display *, XErrorEvent *error)
{
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

} // namespace

struct X11KeyGrab::Connection
{
    Display *display = nullptr;
    KeyCode code = 0;
    unsigned int mask = 0;
    bool grabbed = false;
};

X11KeyGrab::X11KeyGrab()
    : m_connection(std::make_unique<Connection>())
{
    m_connection->display = XOpenDisplay(nullptr);
}

X11KeyGrab::~X11KeyGrab()
{
    ungrab();
    if (m_connection->display)
        XCloseDisplay(m_connection->display);
}

bool X11KeyGrab::available() const
{
    return m_connection->display != nullptr;
}

int X11KeyGrab::socket() const
{
    return m_connection->display ? ConnectionNumber(m_connection->display) : -1;
}

X11KeyGrab::Result X11KeyGrab::grab(quint32 keysym, quint64 modifiers)
{
    Display *display = m_connection->display;
    if (!display)
        return Result::unavailable;
    ungrab();
    const KeyCode code = XKeysymToKeycode(display, KeySym(keysym));
    if (code == 0)
        return Result::noSuchKey;
    const Window root = DefaultRootWindow(display);
    const unsigned int mask = x11Modifiers(modifiers);
    XSync(display, False);
    g_grabRefused = false;
    const auto previous = XSetErrorHandler(&noteGrabError);
    for (const unsigned int locks : kIgnoredLocks)
        XGrabKey(display, code, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_grabRefused) {
        for (const unsigned int locks : kIgnoredLocks)
            XUngrabKey(display, code, mask | locks, root);
        XFlush(display);
        return Result::taken;
    }
    m_connection->code = code;
    m_connection->mask = mask;
    m_connection->grabbed = true;
    XFlush(display);
    return Result::grabbed;
}

void X11KeyGrab::ungrab()
{
    Display *display = m_connection->display;
    if (!display || !m_connection->grabbed)
        return;
    for (const unsigned int locks : kIgnoredLocks)
        XUngrabKey(display, m_connection->code, m_connection->mask | locks, DefaultRootWindow(display));
    XFlush(display);
    m_connection->grabbed = false;
}

int X11KeyGrab::takePresses()
{
    Display *display = m_connection->display;
    if (!display)
        return 0;
    int presses = 0;
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == KeyPress && m_connection->grabbed && event.xkey.keycode == m_connection->code)
            presses += 1;
    }
    return presses;
}
