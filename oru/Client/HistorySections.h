#pragma once
// Shared presentation of time and identity checks: the sections of the
// history list, the duration text of an errand step and the name of the
// device owner check (the display calendar, whole-day differences and the
// short relative time of list rows come from oru/Platform/RelativeTime.h).
// Pure functions: no state, no network, any thread.
#include "oru/Platform/RelativeTime.h"

#include <QDateTime>
#include <QString>

#include <optional>

// The sections of the history list, in sort order.
enum class ListSection { pinned, running, today, yesterday, thisWeek, thisMonth, earlier };

QString toRaw(ListSection section);
// The section whose raw value equals `raw` exactly; nothing otherwise.
std::optional<ListSection> listSectionFromRaw(const QString &raw);
// "Pinned", "Running", "Today", "Yesterday", "This Week", "This Month", "Earlier".
QString listSectionHeading(ListSection section);
// Sections compare by their position (enum order): std::sort works directly.

// The date-decided section of an item (after "pinned" and "running", which
// the history list decides first): today (< 1 day, or in the future),
// yesterday (1), thisWeek (2-6), thisMonth (7+ in now's year and month), earlier.
ListSection dateSection(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar);

// "1.2s" (below 10 s, tenths truncated), "42s" (below a minute), "2m 5s".
QString durationText(qint64 milliseconds);

// The device owner check named in prompts and labels. This platform offers no
// biometric owner check to the application: "your password".
QString biometricMethodName();
