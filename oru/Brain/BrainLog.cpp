/*
 * Defines the logging category that the brain's code writes to.
 */
#include "oru/Brain/BrainLog.h"

#include "oru/Platform/Log.h"

namespace BrainLog {

const QLoggingCategory &log()
{
    return ORU_LOG_APP("ExternalBrain");
}

} // namespace BrainLog
