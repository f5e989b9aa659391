// The global shortcut on an X server: XGrabKey on the root window, for the
// combination with every state of the lock keys, so Caps Lock and Num Lock
// never stop it from working. The connection is read on the interface
// thread whenever the server has something for it.
#include "oru/Dictation/DictationHotkey.h"

#include "oru/Platform/Log.h"

#include <QSocketNotifier>

#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// Another client holding the combination refuses our grab with BadAccess.
bool g_grabRefused = false;
int noteGrabError(Display *, XErrorEvent *error)
{
    if (error->error_code == BadAccess)
        g_grabRefused = true;
    return 0;
}

unsigned int xModifiers(std::uint64_t mask)
{
    unsigned int mods = 0;
    if (mask & DictationShortcut::kShift)
        mods |= ShiftMask;
    if (mask & DictationShortcut::kControl)
        mods |= ControlMask;
    if (mask & DictationShortcut::kAlt)
        mods |= Mod1Mask;
    if (mask & DictationShortcut::kSuper)
        mods |= Mod4Mask;
    return mods;
}

std::uint64_t maskOf(unsigned int state)
{
    std::uint64_t mask = 0;
    if (state & ShiftMask)
        mask |= DictationShortcut::kShift;
    if (state & ControlMask)
        mask |= DictationShortcut::kControl;
    if (state & Mod1Mask)
        mask |= DictationShortcut::kAlt;
    if (state & Mod4Mask)
        mask |= DictationShortcut::kSuper;
    return mask;
}

class X11KeyGrab final : public KeyGrab
{
public:
    explicit X11KeyGrab(Display *display) : m_display(display)
    {
        Bool supported = False;
        // Held keys repeat as presses alone, without releases in between.
        XkbSetDetectableAutoRepeat(m_display, True, &supported);
        m_notifier = std::make_unique<QSocketNotifier>(ConnectionNumber(m_display), QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(), [this] { read(); });
    }
    ~X11KeyGrab() override
    {
        ungrab();
        m_notifier.reset();
        XCloseDisplay(m_display);
    }

    bool grab(const DictationShortcut &shortcut, KeyEvent onKey) override
    {
        ungrab();
        const KeyCode code = XKeysymToKeycode(m_display, KeySym(shortcut.keyCode));
        if (code == 0)
            return false;
        const Window root = DefaultRootWindow(m_display);
        const unsigned int mods = xModifiers(shortcut.modifiers);
        XSync(m_display, False);
        g_grabRefused = false;
        XErrorHandler previous = XSetErrorHandler(&noteGrabError);
        for (unsigned int locks : {0U, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XGrabKey(m_display, code, mods | locks, root, False, GrabModeAsync, GrabModeAsync);
        XSync(m_display, False);
        XSetErrorHandler(previous ? previous : &ignoreXError);
        m_code = code;
        m_mods = mods;
        if (g_grabRefused) {
            ungrab();
            return false;
        }
        m_onKey = std::move(onKey);
        m_grabbed = true;
        return true;
    }

    void ungrab() override
    {
        if (m_code == 0)
            return;
        const Window root = DefaultRootWindow(m_display);
        for (unsigned int locks : {0U, unsigned(LockMask), unsigned(Mod2Mask), unsigned(LockMask | Mod2Mask)})
            XUngrabKey(m_display, m_code, m_mods | locks, root);
        XSync(m_display, False);
        m_code = 0;
        m_grabbed = false;
        m_onKey = nullptr;
    }

    bool grabbed() const override { return m_grabbed; }

private:
    void read()
    {
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if ((event.type != KeyPress && event.type != KeyRelease) || !m_onKey)
                continue;
            const bool down = event.type == KeyPress;
            const KeySym sym = XkbKeycodeToKeysym(m_display, KeyCode(event.xkey.keycode), 0, 0);
            // A press of the key already down is the key repeating.
            const bool repeat = down && m_down;
            m_down = down;
            KeyEvent onKey = m_onKey;
            onKey(down, std::uint32_t(sym), maskOf(event.xkey.state), repeat);
        }
    }

    Display *m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    KeyEvent m_onKey;
    KeyCode m_code = 0;
    unsigned int m_mods = 0;
    bool m_grabbed = false;
    bool m_down = false;
};

} // namespace

std::unique_ptr<KeyGrab> makeX11KeyGrab(const QString &display)
{
    static std::once_flag installed;
    std::call_once(installed, [] { XSetErrorHandler(&ignoreXError); });
    const QByteArray name = display.toLocal8Bit();
    Display *connection = XOpenDisplay(display.isEmpty() ? nullptr : name.constData());
    if (!connection)
        return nullptr;
    return std::make_unique<X11KeyGrab>(connection);
}
