#pragma once
// Steps with words, as the errand's turn suites make them.
#include "oru/Client/TaskStep.h"

#include <QUuid>

#include <optional>

namespace ErrandTurnFixtures {

// A new step of `kind` with `text` and, for tool and marker steps, a tool name.
inline TaskStep textStep(TaskStep::Kind kind, std::optional<QString> text,
                         std::optional<QString> toolName = std::nullopt)
{
    TaskStep step;
    step.id = QUuid::createUuid();
    step.kind = kind;
    step.text = std::move(text);
    step.toolName = std::move(toolName);
    return step;
}

} // namespace ErrandTurnFixtures
