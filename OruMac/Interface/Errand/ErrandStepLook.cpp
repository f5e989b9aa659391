/*
 * Picks the symbol and the tint name of an errand step from its tool; the tint goes through the
 * tool's category, and a step without a tool is gray.
 */
#include "OruMac/Interface/Errand/ErrandStepLook.h"

#include "OruMac/Client/ToolCategories.h"
#include "OruMac/Interface/Errand/TaskCategoryForTool.h"
#include "OruMac/Interface/Kit/KitListRow.h"

namespace ErrandStepLook {

QString symbol(const std::optional<QString> &toolName)
{
    return ToolCategories::toolSymbolName(toolName);
}

QString tintName(const std::optional<QString> &toolName)
{
    if (!toolName)
        return QStringLiteral("gray");
    return kitCategoryLook(taskCategoryForTool(toolName)).tintName;
}

} // namespace ErrandStepLook
