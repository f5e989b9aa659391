#pragma once
// The words an errand step is shown with: the outcome a step really had, the
// money texts, whether a text reads as JSON, the plain text "Copy details"
// hands over, and the third-person phrase of a tool. The step's fullest
// result text is the runtime's one algorithm (TaskStepFullText.h); these
// functions only add what the screens say about it.
//
// Pure functions of the record; any thread.
#include "oru/Client/OruTask.h"

#include <QString>

#include <optional>

namespace ErrandStepTexts {

// The result text of a step the person declined, exactly.
inline constexpr const char *kSkipMarker = R"({"skipped":true,"reason":"the person declined"})";
// From this many millionths of a dollar on, a cost is shown in cents.
inline constexpr qint64 kCentThresholdMicro = 5000;

// The stored outcome when it says running, done, failed or skipped; for an
// unknown or missing one, read from the preview: the skip marker is skipped,
// a known failure opening is failed, anything else done. Never unknown.
TaskStepOutcome effectiveOutcome(const TaskStep &step);
// The mark a step shows: "progress" without a step, else "done", "skipped"
// or "failed" (a stored step that still says running is no longer running).
QString markOf(const TaskStep *step);
// "Running", "Done", "Failed", "Skipped" (unknown reads as "Done": it never
// reaches here through effectiveOutcome).
QString outcomeWord(TaskStepOutcome outcome);

// The facts card's cost: "$0.00" for nothing, "< $0.01" below a cent (and for
// a negative value), "$%.2f" of dollars from a cent on.
QString factCostText(qint64 costMicro);
// The copied details' cost: none for nothing or less, else as above.
std::optional<QString> detailsCostText(qint64 costMicro);

// True when the text, trimmed, opens with "{" or "[".
bool looksLikeJSON(const QString &text);

// The step's title: its tool title, else its tool name, else "Step".
QString stepTitle(const TaskStep &step);

// The lines "Copy details" puts on the clipboard, joined by line feeds with
// none at the end. Carries the stored preview, never a whole offloaded result.
QString detailsText(const TaskStep &step);

// The file a "deliver_file" step handed over: the delivery at the step's
// position among the errand's finished deliver steps; none otherwise.
std::optional<TaskDelivery> deliveryOfStep(const OruTask &task, const TaskStep &step);

// What Oru does with a tool, in the third person ("Oru searches the web");
// "Oru" for no name or an unknown kind of tool.
QString toolPhrase(const std::optional<QString> &toolName);

} // namespace ErrandStepTexts
