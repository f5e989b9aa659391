/*
 * Opens a private Xlib connection and turns a key grab on it into a count of presses. The
 * constructor tries to connect once; a null display then stands for "unavailable", and the other
 * methods test for it before any Xlib call. A caller grabs a key, waits for the socket to become
 * readable and then has the presses counted.
 */
#include "oru/App/X11KeyGrab.h"

#include "oru/Screen/Live/X11RootKeys.h"
#include "oru/Speech/Selection/KeyShortcut.h"

#include <X11/Xlib.h>

// grab() hands the modifier bits on unchanged, so a new value in KeyShortcut must stop the build
// here.
static_assert(KeyShortcut::kShift == 0x20000 && KeyShortcut::kControl == 0x40000 && KeyShortcut::kAlt == 0x80000
                  && KeyShortcut::kSuper == 0x100000,
              "the root key grab reads the shortcut's modifier bits");

struct X11KeyGrab::Connection
{
    Display *display = nullptr;
    X11RootKey key;
};

X11KeyGrab::X11KeyGrab()
    : m_connection(std::make_unique<Connection>())
{
    m_connection->display = XOpenDisplay(nullptr);
}

X11KeyGrab::~X11KeyGrab()
{
    // The release still needs the open display, so it comes before XCloseDisplay.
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
    if (!m_connection->display)
        return Result::unavailable;
    switch (m_connection->key.grab(m_connection->display, keysym, modifiers)) {
    case X11RootKey::Result::grabbed:
        return Result::grabbed;
    case X11RootKey::Result::noSuchKey:
        return Result::noSuchKey;
    case X11RootKey::Result::taken:
        return Result::taken;
    }
    return Result::taken;
}

void X11KeyGrab::ungrab()
{
    if (m_connection->display)
        m_connection->key.ungrab(m_connection->display);
}

int X11KeyGrab::takePresses()
{
    Display *display = m_connection->display;
    if (!display)
        return 0;
    int presses = 0;
    // XNextEvent blocks on an empty queue, so XPending must report an event before each read.
    while (XPending(display) > 0) {
        XEvent event;
        XNextEvent(display, &event);
        // Other events are read and dropped; after an ungrab a leftover press no longer counts.
        if (event.type == KeyPress && m_connection->key.grabbed() && event.xkey.keycode == m_connection->key.code())
            presses += 1;
    }
    return presses;
}
