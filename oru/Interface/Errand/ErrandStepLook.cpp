/*
 * Gives a tool its symbol and tint name: the symbol comes straight from the tool categories, the
 * tint through the tool's task category and the kit's look for it.
 */
#include "oru/Interface/Errand/ErrandStepLook.h"

#include "oru/Client/ToolCategories.h"
#include "oru/Interface/Errand/TaskCategoryForTool.h"
#include "oru/Interface/Kit/KitListRow.h"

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
