#pragma once
// Whether a browser window may be read or acted in: only when it shows a web
// page, and never on the browser's password page. Anything the search cannot
// tell (no title, an unreadable role, too many elements, no web page near
// enough) counts as needing the person's word or as closed, never as
// ordinary. Callers treat every answer but `ordinary` as closed.
#include "oru/Screen/Live/ScreenReach.h"
#include "oru/Screen/AccessibleElement.h"

class ScreenProcesses;
class ScreenQueries;

namespace ScreenBrowserWindow {

inline constexpr int kMaxFetched = 5000;
inline constexpr int kMaxLevels = 100;

// Throws what the call's checks throw.
ScreenReach reach(ScreenProcesses &processes, const AccessibleElement &window, ScreenQueries &queries);

} // namespace ScreenBrowserWindow
