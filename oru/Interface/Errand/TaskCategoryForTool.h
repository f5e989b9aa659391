#pragma once
// The kind of work a list of tool names does: the step strip and the
// capsules pass one name and tint by the answer. The rules themselves are the
// history area's (ToolCategories); this is the screens' short form of them.
// Pure; any thread.
#include "oru/Interface/Kit/KitListRow.h"

#include <QString>
#include <QStringList>

#include <optional>

TaskCategory taskCategoryForTool(const QStringList &toolNames);
// The category of one tool; general when there is no name.
TaskCategory taskCategoryForTool(const std::optional<QString> &toolName);
