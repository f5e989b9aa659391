/*
 * Hands out the logging category named "skills" that skills code shares.
 */
#include "oru/Skills/SkillsLog.h"

#include "oru/Platform/Log.h"

namespace SkillsLog {

const QLoggingCategory &log()
{
    return ORU_LOG_APP("skills");
}

} // namespace SkillsLog
