/*
 * Sorts tool names into kinds of work and picks the symbol for a single tool, both from fixed
 * tables tried in order. forTool() takes each rule against all the names, so the table's order
 * decides; toolSymbolName() tries whole names before prefixes. The two lookups share no table, so
 * a new tool may need an entry in both. The tables are built on first use and only read
 * afterwards.
 */
#include "OruMac/History/ToolCategories.h"

#include <QSet>

#include <array>
#include <functional>

namespace ToolCategories {

namespace {

// One category and the test for names that belong to it. The text is a string literal, so the
// pointer stays valid for the whole run.
struct Rule
{
    const char *category;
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
    static const std::array<Rule, 7> table{{
        {"calendar", [](const QString &n) { return startsWith(n, "calendar_"); }},
        {"memory", [](const QString &n) { return startsWith(n, "memory_"); }},
        {"reminders", [](const QString &n) { return startsWith(n, "reminder"); }},
        {"clipboard", [](const QString &n) { return startsWith(n, "clipboard_"); }},
        {"files", [](const QString &n) { return startsWith(n, "file_") || equals(n, "deliver_file"); }},
        {"skill", [](const QString &n) { return equals(n, "skill_read"); }},
        {"web", [](const QString &n) { return equals(n, "web_search") || equals(n, "read_page"); }},
    }};
    return table;
}

} // namespace

const QStringList &allRaw()
{
    static const QStringList all{QStringLiteral("calendar"), QStringLiteral("memory"), QStringLiteral("reminders"),
                                 QStringLiteral("clipboard"), QStringLiteral("files"),  QStringLiteral("skill"),
                                 QStringLiteral("web"),      QStringLiteral("chats"),  QStringLiteral("general")};
    return all;
}

QString forTool(const QStringList &toolNames)
{
    // For example, "web_search" and "calendar_add" together give "calendar", because the calendar
    // rule sees both names before the web rule is reached.
    const QSet<QString> names(toolNames.cbegin(), toolNames.cend());
    for (const Rule &rule : rules())
        for (const QString &name : names)
            if (rule.fits(name))
                return QString::fromLatin1(rule.category);
    return QStringLiteral("general");
}

QString toolSymbolName(const std::optional<QString> &toolName)
{
    // No name and an unknown name differ: nullopt gives "sparkles", while an empty or unlisted
    // name falls through both tables to the wrench symbol.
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
    // The "reminder" entry has no underscore, so a name such as "reminders_list" matches as well.
    static const std::array<std::pair<const char *, const char *>, 5> prefixes{{
        {"calendar_", "calendar"},
        {"reminder", "checklist"},
        {"memory_", "brain"},
        {"clipboard_", "doc.on.clipboard"},
        {"file_", "doc.text.fill"},
    }};
    for (const auto &[prefix, symbol] : prefixes)
        if (startsWith(n, prefix))
            return QString::fromLatin1(symbol);
    return QStringLiteral("wrench.and.screwdriver");
}

} // namespace ToolCategories
