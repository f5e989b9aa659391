#pragma once
// The kind of work a list of tool names does, as the kit's task category:
// the step strip and the capsules pass one name and tint by the answer.
// Pure; any thread.
#include "OruMac/Interface/Kit/KitListRow.h"

#include <QString>
#include <QStringList>

#include <optional>

TaskCategory taskCategoryForTool(const QStringList &toolNames);
// The category of one tool; general when there is no name.
TaskCategory taskCategoryForTool(const std::optional<QString> &toolName);
