// The global shortcut on an X server: a root-window key grab over a
// connection of its own, read on the interface thread whenever the server
// has something for it.
#include "oru/Dictation/DictationHotkey.h"

#include "oru/Platform/Log.h"
#include "oru/Screen/Live/X11RootKeys.h"

#include <QSocketNotifier>

#include <mutex>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>

namespace {

// Xlib's default handler prints a protocol error and ends the process; this one returns, so the
// program goes on. Xlib ignores the value.
int ignoreXError(Display *, XErrorEvent *)
{
    return 0;
}

// `shortcut.modifiers` goes to X11RootKey without conversion, so these four bits must keep their
// values.
static_assert(DictationShortcut::kShift == 0x20000 && DictationShortcut::kControl == 0x40000
                  && DictationShortcut::kAlt == 0x80000 && DictationShortcut::kSuper == 0x100000,
              "the root key grab reads the shortcut's modifier bits");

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
        // The grab is released while the connection is still open, and the notifier goes before
        // its socket is closed.
        ungrab();
        m_notifier.reset();
        XCloseDisplay(m_display);
    }

    bool grab(const DictationShortcut &shortcut, KeyEvent onKey) override
    {
        // One grab at a time: the old one goes first, so a failed grab leaves neither a key nor a
        // callback.
        ungrab();
        if (m_key.grab(m_display, shortcut.keyCode, shortcut.modifiers) != X11RootKey::Result::grabbed)
            return false;
        m_onKey = std::move(onKey);
        return true;
    }

    void ungrab() override
    {
        m_key.ungrab(m_display);
        m_onKey = nullptr;
    }

    bool grabbed() const override { return m_key.grabbed(); }

private:
    void read()
    {
        // One wake-up may stand for several events, and Xlib queues what it has already read off
        // the socket, so the queue is emptied here.
        while (XPending(m_display)) {
            XEvent event;
            XNextEvent(m_display, &event);
            if ((event.type != KeyPress && event.type != KeyRelease) || !m_onKey)
                continue;
            const bool down = event.type == KeyPress;
            // Group 0, level 0 names the key without its modifiers: Shift+A still gives the symbol
            // for "a".
            const KeySym sym = XkbKeycodeToKeysym(m_display, KeyCode(event.xkey.keycode), 0, 0);
            // A press of the key already down is the key repeating.
            const bool repeat = down && m_down;
            // Press, press, press, release is passed on with `repeat` false, true, true, false.
            m_down = down;
            // The callback may ungrab or grab again and so replace m_onKey; the copy stays whole
            // while it runs.
            KeyEvent onKey = m_onKey;
            onKey(down, std::uint32_t(sym), X11RootKey::modifiersOf(event.xkey.state), repeat);
        }
    }

    Display *m_display;
    std::unique_ptr<QSocketNotifier> m_notifier;
    KeyEvent m_onKey;
    X11RootKey m_key;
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
