/*
 * Both forms end in ToolCategories::category, a single name as a one-element list, so one tool
 * gets one answer either way.
 */
#include "oru/Interface/Errand/TaskCategoryForTool.h"

#include "oru/Client/ToolCategories.h"

TaskCategory taskCategoryForTool(const QStringList &toolNames)
{
    return ToolCategories::category(toolNames);
}

TaskCategory taskCategoryForTool(const std::optional<QString> &toolName)
{
    if (!toolName)
        return TaskCategory::general;
    return ToolCategories::category(QStringList{*toolName});
}
