#include "oru/Screen/Live/X11RootKeys.h"

#include <X11/Xlib.h>

namespace {

// Our shortcut modifier bits and the X modifier each stands for.
struct ModifierPair
{
    quint64 shortcut;
    unsigned int x;
};
constexpr ModifierPair kModifiers[] = {
    {0x20000, ShiftMask}, {0x40000, ControlMask}, {0x80000, Mod1Mask}, {0x100000, Mod4Mask}};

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
    for (const ModifierPair &pair : kModifiers)
        mask |= (modifiers & pair.shortcut) ? pair.x : 0;
    return mask;
}

quint64 X11RootKey::modifiersOf(unsigned int state)
{
    quint64 modifiers = 0;
    for (const ModifierPair &pair : kModifiers)
        modifiers |= (state & pair.x) ? pair.shortcut : 0;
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
