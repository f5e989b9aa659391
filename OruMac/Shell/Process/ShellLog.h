#pragma once
// The one log category of everything that starts and watches an errand's
// commands.
#include "OruMac/Platform/Log.h"

inline const QLoggingCategory &shellLog()
{
    return ORU_LOG_MAC("shell");
}
