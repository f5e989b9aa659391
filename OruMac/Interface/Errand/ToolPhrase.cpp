/*
 * Turns a tool's name into a short sentence about what Oru is doing. Two tools have a sentence of
 * their own; the others get one by their category, and whatever has no fitting sentence is just
 * "Oru".
 */
#include "OruMac/Interface/Errand/ToolPhrase.h"

#include "OruMac/Interface/Errand/TaskCategoryForTool.h"

QString toolPhrase(const std::optional<QString> &toolName)
{
    if (!toolName)
        return QStringLiteral("Oru");
    // These two names are tested before the category, since the sentence for their category would
    // be less exact.
    if (*toolName == QLatin1String("run_shell"))
        return QStringLiteral("Oru runs a command");
    if (*toolName == QLatin1String("deliver_file"))
        return QStringLiteral("Oru hands you a file");
    // Lists each category without a default, so that a compiler can warn when a new one has no
    // sentence yet.
    switch (taskCategoryForTool(toolName)) {
    case TaskCategory::calendar:
        return QStringLiteral("Oru uses Calendar");
    case TaskCategory::memory:
        return QStringLiteral("Oru uses Memory");
    case TaskCategory::reminders:
        return QStringLiteral("Oru uses Reminders");
    case TaskCategory::clipboard:
        return QStringLiteral("Oru uses the clipboard");
    case TaskCategory::files:
        return QStringLiteral("Oru uses its workspace");
    case TaskCategory::skill:
        return QStringLiteral("Oru reads a skill");
    case TaskCategory::web:
        return *toolName == QLatin1String("read_page") ? QStringLiteral("Oru reads a page")
                                                        : QStringLiteral("Oru searches the web");
    case TaskCategory::chats:
    case TaskCategory::general:
        break;
    }
    return QStringLiteral("Oru");
}
