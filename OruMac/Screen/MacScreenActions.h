#pragma once
// The two actions the screen tools make on an element, pressing it and
// writing its value, each followed by a look at the call's stop flag: a
// stop that came while the app was acting is reported next to the result,
// never instead of it, since the action may already have happened.
#include "OruMac/Screen/MacAXElement.h"

class MacScreenStop;

struct MacScreenActionOutcome
{
    MacAXActionResult result = MacAXActionResult::failed;
    bool stopped = false;
    bool operator==(const MacScreenActionOutcome &) const = default;
};

namespace MacScreenActions {

// "AXPress"; an unbounded element gives `failed` without a message.
MacScreenActionOutcome press(const MacAXElement &element, const MacScreenStop &stop);
// Sets "AXValue" to the text.
MacScreenActionOutcome write(const MacAXElement &element, const QString &text, const MacScreenStop &stop);

} // namespace MacScreenActions
