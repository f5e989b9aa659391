#pragma once
// The one logger of skills. Skill names and paths go through Log::masked:
// they say what the person works on.
#include <QLoggingCategory>

namespace SkillsLog {

const QLoggingCategory &log();

} // namespace SkillsLog
