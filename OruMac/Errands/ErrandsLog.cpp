/*
 * Gives the errand code its logging category, named "errands".
 */
#include "OruMac/Errands/ErrandsLog.h"

#include "OruMac/Platform/Log.h"

namespace ErrandsLog {

const QLoggingCategory &log()
{
    return ORU_LOG_MAC("errands");
}

} // namespace ErrandsLog
