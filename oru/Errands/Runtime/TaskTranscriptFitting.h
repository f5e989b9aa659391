#pragma once
// Which part of an errand's transcript one model step request carries.
//
// A request holds the errand's first message (the person's ask) whole, then at
// most `limit` of the newest messages after it - more only when the latest
// assistant message lies further back, because the tool results that follow
// it must stay with it - within a size budget counted in UTF-16 units. Older
// messages go first; tool results whose assistant message was dropped go too;
// when the rest is still too large, tool results are replaced by a short
// marker, oldest first.
//
//   QList<TaskMessage> messages{system};
//   messages += TaskTranscriptFitting::fitTranscript(task.transcript);
//
// The caller's list is never changed: fitting works on a copy. A "system"
// message never belongs to a transcript (the request puts its own one in
// front), so any that a caller passes in are left out before fitting; they
// neither count against the budget nor take the ask's place as the first
// message. Pure functions, any thread, cannot fail.
#include "oru/Client/TaskMessage.h"

#include <QList>
#include <QString>

namespace TaskTranscriptFitting {

// Messages carried after the first one.
inline constexpr qsizetype kMessageLimit = 40;
// Size budget of the carried messages, in UTF-16 units (the request's own
// system message is not counted).
inline constexpr qsizetype kBudget = 250'000;
// What replaces a tool result that was cut to fit.
inline constexpr const char *kCutMarker = "[result cut to fit the request]";

// The size of one message in UTF-16 units: its content, plus - when it holds
// tool calls - the compact JSON of a message made of its role and those calls
// (slashes not escaped); when that JSON cannot be written, twice the length
// of the calls' arguments instead.
qsizetype fitSize(const TaskMessage &message);

// The messages one request carries: the first message, then the newest
// messages after it as described above. An empty list gives an empty list.
QList<TaskMessage> fitTranscript(const QList<TaskMessage> &messages, qsizetype limit = kMessageLimit,
                                 qsizetype budget = kBudget);

// Replaces the content of tool results by the cut marker, oldest first, while
// the total size is above the budget. Other messages are never cut, so the
// result may still be above the budget.
QList<TaskMessage> cutToolResults(QList<TaskMessage> messages, qsizetype budget);

} // namespace TaskTranscriptFitting
