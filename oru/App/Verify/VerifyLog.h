#pragma once
// The one log category of the release check: its signature reading, its
// download steps and its view.
#include "oru/Platform/Log.h"

inline const QLoggingCategory &verifyLog()
{
    return ORU_LOG_APP("verify");
}
