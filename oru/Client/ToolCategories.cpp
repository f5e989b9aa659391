/*
 * Sorts tool names into kinds and picks the symbol shown for one tool name. The kinds are kept in
 * two parallel static lists, one of enum values and one of raw texts, and the conversions between
 * enum, text and JSON go by position in them, so both lists must follow the order of the enum.
 * Sorting a set of names walks a separate rule table, and the symbol lookup has tables of its own,
 * so a new tool may need an entry in both.
 */
#include "oru/Client/ToolCategories.h"

#include <QSet>

#include <array>
#include <functional>

QString toRaw(TaskCategory category)
{
    // The enum value is used as the index: files is 4 and gives "files".
    return ToolCategories::allRaw().at(qsizetype(category));
}

namespace ToolCategories {

namespace {

struct Rule
{
    TaskCategory category;
    std::function<bool(const QString &)> fits;
};

bool startsWith(const QString &name, const char *prefix)
{
    return name.startsWith(QLatin1String(prefix), Qt::CaseSensitive);
}

bool equals(const QString &name, const char *other)
{
    return name == QLatin1String(other);
}

// The order in which categories are tried: an earlier one wins whatever the
// order of the names.
const std::array<Rule, 7> &rules()
{
    // "reminder" carries no underscore, so it fits "reminder_x" and "reminders_x" alike.
    // "deliver_file" needs its whole name because the "file_" prefix does not fit it.
    static const std::array<Rule, 7> table{{
        {TaskCategory::calendar, [](const QString &n) { return startsWith(n, "calendar_"); }},
        {TaskCategory::memory, [](const QString &n) { return startsWith(n, "memory_"); }},
        {TaskCategory::reminders, [](const QString &n) { return startsWith(n, "reminder"); }},
        {TaskCategory::clipboard, [](const QString &n) { return startsWith(n, "clipboard_"); }},
        {TaskCategory::files, [](const QString &n) { return startsWith(n, "file_") || equals(n, "deliver_file"); }},
        {TaskCategory::skill, [](const QString &n) { return equals(n, "skill_read"); }},
        {TaskCategory::web, [](const QString &n) { return equals(n, "web_search") || equals(n, "read_page"); }},
    }};
    return table;
}

} // namespace

const QList<TaskCategory> &all()
{
    static const QList<TaskCategory> kinds{TaskCategory::calendar, TaskCategory::memory,    TaskCategory::reminders,
                                           TaskCategory::clipboard, TaskCategory::files,    TaskCategory::skill,
                                           TaskCategory::web,       TaskCategory::chats,    TaskCategory::general};
    return kinds;
}

const QStringList &allRaw()
{
    static const QStringList raws{QStringLiteral("calendar"), QStringLiteral("memory"), QStringLiteral("reminders"),
                                  QStringLiteral("clipboard"), QStringLiteral("files"),  QStringLiteral("skill"),
                                  QStringLiteral("web"),      QStringLiteral("chats"),  QStringLiteral("general")};
    return raws;
}

std::optional<TaskCategory> fromRaw(const QString &raw)
{
    // The position links the two lists: "web" is found at 6, and all().at(6) is TaskCategory::web.
    const qsizetype at = allRaw().indexOf(raw);
    if (at < 0)
        return std::nullopt;
    return all().at(at);
}

Json::Value toJson(TaskCategory category)
{
    return Json::fromQString(toRaw(category));
}

std::optional<TaskCategory> fromJson(const Json::Value &value)
{
    // The type is checked first, so a number or null gives no kind instead of being converted to
    // text.
    if (!value.is_string())
        return std::nullopt;
    return fromRaw(Json::toQString(value));
}

TaskCategory category(const QStringList &toolNames)
{
    const QSet<QString> names(toolNames.cbegin(), toolNames.cend());
    // Rules form the outer loop because a QSet has no fixed order: for "web_search" and "memory_x"
    // the memory rule is tried first and decides.
    for (const Rule &rule : rules())
        for (const QString &name : names)
            if (rule.fits(name))
                return rule.category;
    return TaskCategory::general;
}

QString forTool(const QStringList &toolNames)
{
    return toRaw(category(toolNames));
}

QString toolSymbolName(const std::optional<QString> &toolName)
{
    // Only a missing name ends here; an empty one goes on and gets the last symbol below.
    if (!toolName)
        return QStringLiteral("sparkles");
    const QString &n = *toolName;
    // Whole names first: "deliver_file" would otherwise read as a file tool.
    static const std::array<std::pair<const char *, const char *>, 6> exact{{
        {"web_search", "globe"},
        {"read_page", "doc.text"},
        {"ask_user", "questionmark.bubble"},
        {"skill_read", "puzzlepiece"},
        {"run_shell", "terminal"},
        {"deliver_file", "arrow.down.doc"},
    }};
    for (const auto &[name, symbol] : exact)
        if (equals(n, name))
            return QString::fromLatin1(symbol);
    static const std::array<std::pair<const char *, const char *>, 5> prefixes{{
        {"calendar_", "calendar"},
        {"reminder", "checklist"},
        {"memory_", "brain"},
        {"clipboard_", "doc.on.clipboard"},
        {"file_", "doc.text.fill"},
    }};
    // No two of these prefixes can fit the same name, so their order does not matter.
    for (const auto &[prefix, symbol] : prefixes)
        if (startsWith(n, prefix))
            return QString::fromLatin1(symbol);
    return QStringLiteral("wrench.and.screwdriver");
}

} // namespace ToolCategories
