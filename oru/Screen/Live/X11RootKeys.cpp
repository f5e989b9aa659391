#include "oru/Screen/Live/X11RootKeys.h"

#include <X11/Xlib.h>

namespace {

constexpr quint64 kShift = 0x20000;
constexpr quint64 kControl = 0x40000;
constexpr quint64 kAlt = 0x80000;
constexpr quint64 kSuper = 0x100000;

constexpr unsigned int kIgnoredLocks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};

// Set while a grab is tried: X reports a key already grabbed by another
// program only through the error handler. Grabs are made on the interface
// thread only.
bool g_grabRefused = false;
int noteGrabError(Display *, XErrorEvent *error)
{
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

} // namespace

unsigned int X11RootKey::modifierMask(quint64 modifiers)
{
    unsigned int mask = 0;
    if (modifiers & kShift)
        mask |= ShiftMask;
    if (modifiers & kControl)
        mask |= ControlMask;
    if (modifiers & kAlt)
        mask |= Mod1Mask;
    if (modifiers & kSuper)
        mask |= Mod4Mask;
    return mask;
}

quint64 X11RootKey::modifiersOf(unsigned int state)
{
    quint64 modifiers = 0;
    if (state & ShiftMask)
        modifiers |= kShift;
    if (state & ControlMask)
        modifiers |= kControl;
    if (state & Mod1Mask)
        modifiers |= kAlt;
    if (state & Mod4Mask)
        modifiers |= kSuper;
    return modifiers;
}

X11RootKey::Result X11RootKey::grab(Display *display, quint32 keysym, quint64 modifiers)
{
    ungrab(display);
    const KeyCode code = XKeysymToKeycode(display, KeySym(keysym));
    if (code == 0)
        return Result::noSuchKey;
    const Window root = DefaultRootWindow(display);
    const unsigned int mask = modifierMask(modifiers);
    XSync(display, False);
    g_grabRefused = false;
    const XErrorHandler previous = XSetErrorHandler(&noteGrabError);
    for (const unsigned int locks : kIgnoredLocks)
        XGrabKey(display, code, mask | locks, root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    if (g_grabRefused) {
        for (const unsigned int locks : kIgnoredLocks)
            XUngrabKey(display, code, mask | locks, root);
        XSync(display, False);
        return Result::taken;
    }
    m_code = code;
    m_mask = mask;
    XFlush(display);
    return Result::grabbed;
}

void X11RootKey::ungrab(Display *display)
{
    if (m_code == 0)
        return;
    for (const unsigned int locks : kIgnoredLocks)
        XUngrabKey(display, m_code, m_mask | locks, DefaultRootWindow(display));
    XSync(display, False);
    m_code = 0;
}
