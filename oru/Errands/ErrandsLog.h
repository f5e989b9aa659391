#pragma once
// The one logger of errands. Asks, arguments and results go through
// Log::masked: they are the person's own words and data.
#include <QLoggingCategory>

namespace ErrandsLog {

const QLoggingCategory &log();

} // namespace ErrandsLog
