#include "OruMac/Screen/Read/MacScreenBrowserWindow.h"

#include "OruMac/Screen/Live/MacScreenApp.h"
#include "OruMac/Screen/Live/MacScreenProcesses.h"
#include "OruMac/Screen/MacScreenQueries.h"

namespace MacScreenBrowserWindow {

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
    const QSet<QString> &titles = MacScreenAppLists::passwordsTitles();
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
MacScreenReach findWebPage(MacScreenProcesses &processes, const MacAXElement &window, MacScreenQueries &queries)
{
    std::vector<const MacAXElement *> level{&window};
    MacAXElementList kept; // owns the elements of the level being searched
    int fetched = 0;
    for (int depth = 0; depth < kMaxLevels; ++depth) {
        MacAXElementList next;
        for (const MacAXElement *element : level) {
            const int room = kMaxFetched - fetched;
            queries.check();
            const std::optional<MacAXElementList> children = element->elements(QStringLiteral("AXChildren"), room);
            queries.check();
            const int count = children ? int(children->size()) : 0;
            // A full answer may have left children out: too big to tell.
            if (count >= room)
                return MacScreenReach::askEveryTime;
            fetched += count;
            if (!children)
                continue;
            for (const MacAXElementRef &child : *children) {
                if (!processes.member(child->pid()))
                    continue;
                queries.check();
                const MacAXValues role = child->values({QStringLiteral("AXRole")});
                queries.check();
                if (role.failed.contains(QStringLiteral("AXRole")))
                    return MacScreenReach::askEveryTime;
                const QString *name = role.string(QStringLiteral("AXRole"));
                if (name && *name == QLatin1String("AXWebArea"))
                    return MacScreenReach::ordinary;
                next.push_back(child);
            }
        }
        if (next.empty())
            return MacScreenReach::askEveryTime;
        kept = std::move(next);
        level.clear();
        for (const MacAXElementRef &element : kept)
            level.push_back(element.get());
    }
    return MacScreenReach::askEveryTime;
}

} // namespace

MacScreenReach reach(MacScreenProcesses &processes, const MacAXElement &window, MacScreenQueries &queries)
{
    queries.check();
    const MacAXValues values = window.values({QStringLiteral("AXTitle")});
    queries.check();
    const QString *title = values.string(QStringLiteral("AXTitle"));
    if (!title || isPasswordsPage(trimmedTitle(*title)))
        return MacScreenReach::protected_;
    return findWebPage(processes, window, queries);
}

} // namespace MacScreenBrowserWindow
