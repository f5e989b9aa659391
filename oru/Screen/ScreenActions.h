#pragma once
// The two actions the screen tools make on an element, pressing it and
// writing its value, each followed by a look at the call's stop flag: a
// stop that came while the app was acting is reported next to the result,
// never instead of it, since the action may already have happened.
#include "oru/Screen/AccessibleElement.h"

class ScreenStop;

struct ScreenActionOutcome
{
    AccessibleActionResult result = AccessibleActionResult::failed;
    bool stopped = false;
    bool operator==(const ScreenActionOutcome &) const = default;
};

namespace ScreenActions {

// Its press action ("press", "click", ...); an unbounded element gives
// `failed` without a message.
ScreenActionOutcome press(const AccessibleElement &element, const ScreenStop &stop);
// Sets its "value" to the text.
ScreenActionOutcome write(const AccessibleElement &element, const QString &text, const ScreenStop &stop);

} // namespace ScreenActions
