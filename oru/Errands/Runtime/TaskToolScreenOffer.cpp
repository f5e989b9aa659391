/*
 * Reads the offer afresh on each call, so the result is a snapshot.
 */
#include "oru/Errands/Runtime/TaskToolScreenOffer.h"

TaskToolCapabilities desktopToolCapabilities(const TaskScreenOffer &offer)
{
    return TaskToolCapabilities{.isMac = true, .alarms = false, .health = false, .screenControl = offer.toolsOffered()};
}
