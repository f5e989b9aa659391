#pragma once
// The one log category of everything that starts and watches an errand's
// commands.
#include "oru/Platform/Log.h"

inline const QLoggingCategory &shellLog()
{
    return ORU_LOG_APP("shell");
}
