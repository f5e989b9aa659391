#pragma once
// What Oru is doing in a step, said in the third person ("Oru runs a
// command", "Oru searches the web"), for the step detail sheet's heading.
// Pure; any thread.
#include <QString>

#include <optional>

QString toolPhrase(const std::optional<QString> &toolName);
