#pragma once
// Typing a whole text into a field by key presses, for a field whose app
// does not take the text as a value over the accessibility bus.
//
// Keys go to whatever window has the X keyboard focus, so nothing is
// pressed unless the field has just taken the focus inside its app and the
// window with the keyboard focus belongs to the field's own process; the
// focus is looked at again after the last key, and the field must then show
// the text. The field's contents are
// selected first, so the text replaces them. Each character is sent as the
// press and release of one key bound to that character alone, so no
// keyboard layout or modifier state can change what arrives. Never a shell,
// never a helper program.
#include "oru/Screen/AccessibleElement.h"
#include "oru/Screen/Live/ScreenSystem.h"

#include <QString>

#include <functional>

namespace ScreenKeyboard {

// `done` when every character was sent, the field kept the focus and now
// shows the text; `failed` when nothing was pressed (not a live field, no
// focus, the focus in another app's window, no X display); `unknown` when
// typing began but the focus moved, the call was stopped, a character had
// no key, or the field does not show the text. An empty display name
// means the one in $DISPLAY.
AccessibleActionResult type(const AccessibleElement &field, const QString &text, const ScreenStop &stop,
                       const QString &display = {});

// type() bound to a display, in the form the type tool takes.
std::function<AccessibleActionResult(const AccessibleElement &, const QString &, const ScreenStop &)>
live(const QString &display = {});

} // namespace ScreenKeyboard
