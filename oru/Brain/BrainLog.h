#pragma once
// The one logger of the external brain. Folder names and paths go through
// Log::masked: they say a lot about the person.
#include <QLoggingCategory>

namespace BrainLog {

const QLoggingCategory &log();

} // namespace BrainLog
