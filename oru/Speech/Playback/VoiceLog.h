#pragma once
// The one log of the voice: speech output, the system voice and the voice
// conversation write to it.
#include "oru/Platform/Log.h"

inline const QLoggingCategory &voiceLog()
{
    return ORU_LOG_APP("voice");
}
