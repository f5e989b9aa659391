// Which browser windows the screen tools may enter: a window is read only
// while it shows a web page, and never on the browser's own password page.
#include "OruMac/Screen/Live/MacScreenProcesses.h"

#include "OruMac/Screen/MacScreenQueries.h"

namespace {

constexpr int kChildLimit = 5000;
constexpr int kLevelLimit = 100;

// Spaces and tabs around a title; line breaks stay.
QString trimmedTitle(const QString &title)
{
    qsizetype from = 0;
    qsizetype to = title.size();
    const auto blank = [](QChar c) { return c == QLatin1Char('\t') || c.category() == QChar::Separator_Space; };
    while (from < to && blank(title[from]))
        ++from;
    while (to > from && blank(title[to - 1]))
        --to;
    return title.mid(from, to - from);
}

} // namespace

bool MacScreenProcesses::isPasswordsTitle(const QString &title)
{
    const QString trimmed = trimmedTitle(title);
    const QSet<QString> &titles = MacScreenAppLists::passwordsTitles();
    if (titles.contains(trimmed))
        return true;
    // Browsers on this desktop put their own name after the page's title.
    for (const QString &separator : {QStringLiteral(" — "), QStringLiteral(" – "), QStringLiteral(" - ")}) {
        const qsizetype at = trimmed.lastIndexOf(separator);
        if (at > 0 && titles.contains(trimmedTitle(trimmed.left(at))))
            return true;
    }
    return false;
}

MacScreenReach MacScreenProcesses::safariWindowReach(const MacAXElement &window, const MacScreenQueries &queries)
{
    queries.check();
    const MacAXValues titled = window.values({QStringLiteral("AXTitle")});
    queries.check();
    const QString *title = titled.string(QStringLiteral("AXTitle"));
    if (!title || isPasswordsTitle(*title))
        return MacScreenReach::protected_;

    // Breadth first, one level at a time, for the page's web area.
    int fetched = 0;
    std::vector<const MacAXElement *> level{&window};
    std::vector<MacAXElementRef> keep; // owns the elements of the levels below
    for (int depth = 0; depth < kLevelLimit; ++depth) {
        std::vector<const MacAXElement *> next;
        for (const MacAXElement *element : level) {
            const int room = kChildLimit - fetched;
            queries.check();
            const std::optional<MacAXElementList> children = element->elements(QStringLiteral("AXChildren"), room);
            queries.check();
            const int count = children ? int(children->size()) : 0;
            if (count >= room)
                return MacScreenReach::askEveryTime; // too big to search
            fetched += count;
            if (!children)
                continue;
            for (const MacAXElementRef &child : *children) {
                if (!member(child->pid()))
                    continue;
                queries.check();
                const MacAXValues role = child->values({QStringLiteral("AXRole")});
                queries.check();
                if (role.failed.contains(QStringLiteral("AXRole")))
                    return MacScreenReach::askEveryTime;
                const QString *name = role.string(QStringLiteral("AXRole"));
                if (name && *name == QLatin1String("AXWebArea"))
                    return MacScreenReach::ordinary;
                next.push_back(child.get());
                keep.push_back(child);
            }
        }
        if (next.empty())
            return MacScreenReach::askEveryTime;
        level = std::move(next);
    }
    return MacScreenReach::askEveryTime;
}
