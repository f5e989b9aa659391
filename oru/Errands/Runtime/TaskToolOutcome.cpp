/*
 * Holds the ready-made outcomes for calls that were stopped, refused, declined or unavailable. The
 * first three are constants built on first use and returned by reference, so a caller that wants
 * to change one must copy it.
 */
#include "oru/Errands/Runtime/TaskToolOutcome.h"

const TaskToolOutcome &TaskToolOutcome::stopped()
{
    static const TaskToolOutcome outcome{.content = QStringLiteral("Stopped before this tool finished."),
                                         .interrupted = true,
                                         .status = TaskStepOutcome::done};
    return outcome;
}

const TaskToolOutcome &TaskToolOutcome::refused()
{
    // Counts as skipped, not failed; the model reads the JSON while the row shows its own title.
    static const TaskToolOutcome outcome{
        .content = QStringLiteral(R"({"refused": true, "reason": "not allowed; the person can change this in Settings"})"),
        .rowTitle = QStringLiteral("Not allowed. Change it in Settings."),
        .status = TaskStepOutcome::skipped};
    return outcome;
}

const TaskToolOutcome &TaskToolOutcome::declined()
{
    static const TaskToolOutcome outcome{.content = QStringLiteral(R"({"skipped":true,"reason":"the person declined"})"),
                                         .status = TaskStepOutcome::skipped};
    return outcome;
}

TaskToolOutcome TaskToolOutcome::unavailable(const QString &text)
{
    // Returned by value because the text differs from call to call.
    return TaskToolOutcome{.content = text, .status = TaskStepOutcome::failed};
}

TaskToolRefusal::TaskToolRefusal(QString content) : m_content(std::move(content)) {}
