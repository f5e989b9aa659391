#pragma once
// A key combination grabbed on an X server's root window, for every state
// of the lock keys, so Caps Lock and Num Lock never stop a global shortcut
// from working. Shared by the global shortcuts that grab keys this way.
//
// Only a forward declaration of the display here: the X11 headers define
// macros (KeyPress, None, Bool, ...) that break Qt's names.
#include <QtGlobal>

typedef struct _XDisplay Display;

struct X11RootKey
{
    enum class Result { grabbed, noSuchKey, taken };

    // The X modifier mask of the shortcut modifier bits (shift 0x20000,
    // control 0x40000, alt 0x80000, super 0x100000) that every shortcut of
    // ours carries.
    static unsigned int modifierMask(quint64 modifiers);
    // The shortcut modifier bits of an X event's state.
    static quint64 modifiersOf(unsigned int state);

    // Grabs `keysym` with `modifiers` (shortcut bits) on `display`'s root
    // window, after letting go of an earlier grab of this key. Another
    // program holding the combination makes it `taken`.
    Result grab(Display *display, quint32 keysym, quint64 modifiers);
    void ungrab(Display *display);
    bool grabbed() const { return m_code != 0; }
    // The grabbed key's code (0 when none).
    unsigned int code() const { return m_code; }

private:
    unsigned int m_code = 0;
    unsigned int m_mask = 0;
};
