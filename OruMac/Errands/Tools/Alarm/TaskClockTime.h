#pragma once
// The clock time a model names for an alarm or a schedule: exactly "HH:mm"
// in 24-hour form, ASCII digits only, blanks around it allowed.
#include <QString>
#include <QTime>

#include <optional>

namespace TaskContract {

// The hour and minute of "HH:mm" (00-23, 00-59, two ASCII digits each, one
// ":"); none for anything else (7:30, 07:30:00, 24:00, 07:3, full-width
// digits, an empty text).
std::optional<QTime> parseClockTime(const QString &text);

} // namespace TaskContract
