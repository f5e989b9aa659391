/*
 * Turns a tool name into a short fixed caption. Two names are matched directly, the rest go
 * through their category, and whatever matches nothing falls back to plain "Oru", so an unknown
 * tool still gets a caption.
 */
#include "oru/Errands/Runtime/TaskToolBarFocus.h"

#include "oru/Client/ToolCategories.h"

#include <array>
#include <utility>

namespace TaskToolBarFocus {

QString caption(const std::optional<QString> &toolName)
{
    if (!toolName)
        return QStringLiteral("Oru");
    const QString &name = *toolName;
    if (name == QLatin1String("run_shell"))
        return QStringLiteral("Oru runs a command");
    // Before the category: the files category would otherwise take it.
    if (name == QLatin1String("deliver_file"))
        return QStringLiteral("Oru hands you a file");

    const QString category = ToolCategories::forTool({name});
    // The one category split by name: read_page reads a page, every other web tool counts as a
    // search.
    if (category == QLatin1String("web"))
        return name == QLatin1String("read_page") ? QStringLiteral("Oru reads a page")
                                                  : QStringLiteral("Oru searches the web");
    static const std::array<std::pair<const char *, const char *>, 6> captions{{
        {"calendar", "Oru uses Calendar"},
        {"memory", "Oru uses Memory"},
        {"reminders", "Oru uses Reminders"},
        {"clipboard", "Oru uses the clipboard"},
        {"files", "Oru uses its workspace"},
        {"skill", "Oru reads a skill"},
    }};
    // The first match wins; "files", for example, passes four rows and returns "Oru uses its
    // workspace".
    for (const auto &[raw, text] : captions)
        if (category == QLatin1String(raw))
            return QString::fromLatin1(text);
    // Chats, general: tools without a category of their own.
    return QStringLiteral("Oru");
}

} // namespace TaskToolBarFocus
