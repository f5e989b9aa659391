/*
 * Makes one press or one text write on an element and returns its result together with the stop
 * flag, which is read only after the action.
 */
#include "OruMac/Screen/MacScreenActions.h"

#include "OruMac/Screen/Live/MacScreenSystem.h"

namespace MacScreenActions {

MacScreenActionOutcome press(const MacAXElement &element, const MacScreenStop &stop)
{
    const MacAXActionResult result = element.press();
    return {result, stop.isStopped()};
}

MacScreenActionOutcome write(const MacAXElement &element, const QString &text, const MacScreenStop &stop)
{
    const MacAXActionResult result = element.setTextValue(text);
    return {result, stop.isStopped()};
}

} // namespace MacScreenActions
