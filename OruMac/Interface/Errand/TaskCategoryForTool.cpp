#include "OruMac/Interface/Errand/TaskCategoryForTool.h"

#include "OruMac/History/ToolCategories.h"

TaskCategory taskCategoryForTool(const QStringList &toolNames)
{
    // The history area holds the one table of which tool belongs where; the
    // kit reads the same raw texts, so the answer carries over unchanged.
    return taskCategoryFromRaw(ToolCategories::forTool(toolNames));
}

TaskCategory taskCategoryForTool(const std::optional<QString> &toolName)
{
    if (!toolName)
        return TaskCategory::general;
    return taskCategoryForTool(QStringList{*toolName});
}
