#pragma once
// The argument readers shared by the screen tools, so a node id, a direction
// or a time-out means the same in every tool. They check form only and never
// fail: each gives the accepted value or none, and the tool decides what to
// tell the model.
#include "oru/Errands/Runtime/TaskArguments.h"

#include <QString>

#include <optional>

namespace ScreenArguments {

// "node": an item id from "n1" to "n9999", no leading zero, nothing around it.
std::optional<QString> node(const TaskArguments &arguments);
// "text" to type: 1 to 2,000 Unicode scalars, untrimmed.
std::optional<QString> text(const TaskArguments &arguments);
// "direction": exactly "up", "down", "left" or "right".
std::optional<QString> direction(const TaskArguments &arguments);
// "text" to wait for: 1 to 300 scalars, no control characters and no line or
// paragraph separator.
std::optional<QString> waitText(const TaskArguments &arguments);
// "timeout_s": 10 when absent or null; else a whole number of seconds from 1
// to 30, given as a number or as a plain number text. None when invalid.
std::optional<int> timeout(const TaskArguments &arguments);
// Whether a top-level text value holds a surrogate without its partner
// (values inside arrays and objects are not looked at). Texts arrive as
// UTF-8, where such a surrogate shows as its three-byte encoding.
bool hasBrokenText(const TaskArguments &arguments);

inline constexpr int kDefaultTimeoutSeconds = 10;

} // namespace ScreenArguments
