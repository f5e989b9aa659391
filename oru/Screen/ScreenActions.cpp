#include "oru/Screen/ScreenActions.h"

#include "oru/Screen/Live/ScreenSystem.h"

namespace ScreenActions {

ScreenActionOutcome press(const AccessibleElement &element, const ScreenStop &stop)
{
    const AccessibleActionResult result = element.press();
    return {result, stop.isStopped()};
}

ScreenActionOutcome write(const AccessibleElement &element, const QString &text, const ScreenStop &stop)
{
    const AccessibleActionResult result = element.setTextValue(text);
    return {result, stop.isStopped()};
}

} // namespace ScreenActions
