/*
 * Supplies the logging category that ExternalBrain messages are written under.
 */
#include "OruMac/Brain/BrainLog.h"

#include "OruMac/Platform/Log.h"

namespace BrainLog {

const QLoggingCategory &log()
{
    return ORU_LOG_MAC("ExternalBrain");
}

} // namespace BrainLog
