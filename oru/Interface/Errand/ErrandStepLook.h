#pragma once
// How a tool looks on the step strip and the capsules: its symbol and the
// tint name of its kind of work ("gray" without a tool).
#include <QString>

#include <optional>

namespace ErrandStepLook {

QString symbol(const std::optional<QString> &toolName);
// A kit tint name ("blue", "purple", "orange", "cyan", "pink", "teal", "gray").
QString tintName(const std::optional<QString> &toolName);

} // namespace ErrandStepLook
