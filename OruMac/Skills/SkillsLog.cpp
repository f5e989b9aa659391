/*
 * Supplies the log category "skills" to code that logs about skills.
 */
#include "OruMac/Skills/SkillsLog.h"

#include "OruMac/Platform/Log.h"

namespace SkillsLog {

const QLoggingCategory &log()
{
    return ORU_LOG_MAC("skills");
}

} // namespace SkillsLog
