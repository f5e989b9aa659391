/*
 * Hands out the one logging category named errands by reference.
 */
#include "oru/Errands/ErrandsLog.h"

#include "oru/Platform/Log.h"

namespace ErrandsLog {

const QLoggingCategory &log()
{
    return ORU_LOG_APP("errands");
}

} // namespace ErrandsLog
