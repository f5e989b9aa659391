#pragma once
// The clock time a model names for an alarm or a schedule: exactly "HH:mm"
// in 24-hour form, ASCII digits only, blanks around it allowed.
#include "oru/Errands/Tools/Common/TaskDate.h"

#include <QDateTime>
#include <QString>
#include <QTime>

#include <optional>

namespace TaskContract {

// The hour and minute of "HH:mm" (00-23, 00-59, two ASCII digits each, one
// ":"); none for anything else (7:30, 07:30:00, 24:00, 07:3, full-width
// digits, an empty text).
std::optional<QTime> parseClockTime(const QString &text);

// The first moment after `now` whose local time in `calendar` is `time`
// (on `weekday`, 1 = Monday … 7 = Sunday, when given): a time skipped by a
// clock change falls on the next time that exists, a time that happens twice
// on the first of the two. None when no such moment comes within two weeks.
std::optional<QDateTime> nextClockTime(const QTime &time, const QDateTime &now, const TaskDayCalendar &calendar,
                                       std::optional<int> weekday = std::nullopt);

} // namespace TaskContract
