#include "oru/Screen/Read/ScreenBrowserWindow.h"

#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/ScreenQueries.h"

namespace ScreenBrowserWindow {

namespace {

// Spaces and tabs, not line breaks.
bool isBlankEdge(QChar unit)
{
    return unit == QLatin1Char('\t') || unit.category() == QChar::Separator_Space;
}

QString trimmedTitle(const QString &title)
{
    qsizetype start = 0;
    qsizetype end = title.size();
    while (start < end && isBlankEdge(title.at(start)))
        ++start;
    while (end > start && isBlankEdge(title.at(end - 1)))
        --end;
    return title.mid(start, end - start);
}

// Browsers here name their window after the page and add their own name
// ("Passwords — Mozilla Firefox"), so a password page's title may be followed
// by a dash and more. A web page that merely starts the same way is closed
// too: the safe way to be wrong.
bool isPasswordsPage(const QString &title)
{
    const QSet<QString> &titles = ScreenAppLists::passwordsTitles();
    if (titles.contains(title))
        return true;
    for (const QString &page : titles) {
        if (!title.startsWith(page))
            continue;
        const QStringView rest = QStringView(title).mid(page.size());
        for (const QChar dash : {QChar(u'-'), QChar(0x2013), QChar(0x2014)}) {
            if (rest.startsWith(QString(QLatin1Char(' ')) + dash + QLatin1Char(' ')))
                return true;
        }
    }
    return false;
}

// Breadth first below the window, level by level, for a web page.
ScreenReach findWebPage(ScreenProcesses &processes, const AccessibleElement &window, ScreenQueries &queries)
{
    std::vector<const AccessibleElement *> level{&window};
    AccessibleElementList kept; // owns the elements of the level being searched
    int fetched = 0;
    for (int depth = 0; depth < kMaxLevels; ++depth) {
        AccessibleElementList next;
        for (const AccessibleElement *element : level) {
            const int room = kMaxFetched - fetched;
            queries.check();
            const std::optional<AccessibleElementList> children = element->elements(QStringLiteral("children"), room);
            queries.check();
            const int count = children ? int(children->size()) : 0;
            // A full answer may have left children out: too big to tell.
            if (count >= room)
                return ScreenReach::askEveryTime;
            fetched += count;
            if (!children)
                continue;
            for (const AccessibleElementRef &child : *children) {
                if (!processes.member(child->pid()))
                    continue;
                queries.check();
                const AccessibleValues role = child->values({QStringLiteral("role")});
                queries.check();
                if (role.failed.contains(QStringLiteral("role")))
                    return ScreenReach::askEveryTime;
                const QString *name = role.string(QStringLiteral("role"));
                if (name && (*name == QLatin1String("document web") || *name == QLatin1String("document frame")))
                    return ScreenReach::ordinary;
                next.push_back(child);
            }
        }
        if (next.empty())
            return ScreenReach::askEveryTime;
        kept = std::move(next);
        level.clear();
        for (const AccessibleElementRef &element : kept)
            level.push_back(element.get());
    }
    return ScreenReach::askEveryTime;
}

} // namespace

ScreenReach reach(ScreenProcesses &processes, const AccessibleElement &window, ScreenQueries &queries)
{
    queries.check();
    const AccessibleValues values = window.values({QStringLiteral("name")});
    queries.check();
    const QString *title = values.string(QStringLiteral("name"));
    if (!title || isPasswordsPage(trimmedTitle(*title)))
        return ScreenReach::protected_;
    return findWebPage(processes, window, queries);
}

} // namespace ScreenBrowserWindow
