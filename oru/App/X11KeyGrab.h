#pragma once
// One key grabbed on the X11 root window over a display connection of its
// own. Kept apart from the Qt code: the X11 headers define macros (KeyPress,
// None, Bool, ...) that break Qt's names.
#include <QtGlobal>

#include <memory>

class X11KeyGrab
{
public:
    enum class Result { grabbed, noSuchKey, taken, unavailable };

    // Opens the connection; without an X11 display the grab is unavailable.
    X11KeyGrab();
    ~X11KeyGrab();
    X11KeyGrab(const X11KeyGrab &) = delete;
    X11KeyGrab &operator=(const X11KeyGrab &) = delete;

    bool available() const;
    // The connection's socket, to wait for its events (-1 when unavailable).
    int socket() const;
    // Grabs `keysym` with the modifier bits of KeyShortcut, whatever the
    // state of Caps Lock and Num Lock; replaces an earlier grab.
    Result grab(quint32 keysym, quint64 modifiers);
    void ungrab();
    // Reads every event waiting; how many were presses of the grabbed key.
    int takePresses();

private:
    struct Connection;
    std::unique_ptr<Connection> m_connection;
};
