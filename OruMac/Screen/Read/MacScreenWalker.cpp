#include "OruMac/Screen/Read/MacScreenWalker.h"

#include "OruMac/Screen/Live/MacScreenProcesses.h"
#include "OruMac/Screen/Read/MacScreenBrowserWindow.h"
#include "OruMac/Screen/MacScreenQueries.h"
#include "OruMac/Screen/MacScreenRoles.h"
#include "OruMac/Screen/MacScreenScalars.h"

#include <utility>

MacScreenWalker::MacScreenWalker(MacScreenProcesses &processes, MacScreenQueries &queries, qint32 own,
                                 bool withText, int budget)
    : m_processes(processes), m_queries(queries), m_own(own), m_withText(withText), m_budget(budget)
{
}

std::vector<MacScreenWindow> MacScreenWalker::windows(const MacAXElementRef &app)
{
    // This application never reads itself, and reads only the app the call
    // was made for.
    if (!app || app->pid() == m_own || app->pid() != m_processes.app().pid)
        return {};
    // The scroll search has no texts to tell a browser's web pages by.
    if (!m_withText && m_processes.app().isSafari())
        return {};
    m_queries.check();
    const std::optional<MacAXElementList> fetched = app->elements(QStringLiteral("AXWindows"), m_budget);
    m_queries.check();
    if (!fetched)
        return {};
    m_budget -= int(fetched->size());

    std::vector<MacScreenWindow> found;
    for (const MacAXElementRef &element : *fetched) {
        if (!m_processes.member(element->pid()))
            continue;
        if (auto read = window(element))
            found.push_back(std::move(*read));
    }
    return found;
}

bool MacScreenWalker::isOrdinaryBrowserWindow(const MacAXElement &window)
{
    return MacScreenBrowserWindow::reach(m_processes, window, m_queries) == MacScreenReach::ordinary;
}

std::optional<MacScreenWindow> MacScreenWalker::window(const MacAXElementRef &element)
{
    QStringList names;
    if (m_withText)
        names.append(QStringLiteral("AXTitle"));
    names << QStringLiteral("AXMinimized") << QStringLiteral("AXPosition") << QStringLiteral("AXSize");
    m_queries.check();
    const MacAXValues values = element->values(names);
    m_queries.check();

    if (const MacAXValue *minimized = values.value(QStringLiteral("AXMinimized"))) {
        if (minimized->boolean().value_or(false) || minimized->number().value_or(0) != 0)
            return std::nullopt;
    }
    const bool browser = m_processes.app().isSafari();
    if (browser && !isOrdinaryBrowserWindow(*element))
        return std::nullopt;

    MacScreenWindow window;
    window.element = element;
    window.frame = MacScreenNode::frameOf(values);
    if (m_withText) {
        if (const QString *title = values.string(QStringLiteral("AXTitle")))
            window.title = MacScreenScalars::prefix(*title, MacScreenNode::kTextScalars);
    }
    std::optional<MacAXPoint> origin;
    if (window.frame)
        origin = MacAXPoint{window.frame->x, window.frame->y};
    window.nodes = nodes(element, origin);
    // The page may have turned into a password page while it was read.
    if (browser && !isOrdinaryBrowserWindow(*element))
        return std::nullopt;
    return window;
}

std::vector<MacScreenNode> MacScreenWalker::nodes(const MacAXElementRef &window, std::optional<MacAXPoint> origin)
{
    std::vector<std::pair<MacAXElementRef, qint64>> stack;
    const auto push = [&stack](const MacAXElementList &children, qint64 depth) {
        // Last child first, so the first child is read next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, depth);
    };
    push(children(*window, QStringLiteral("AXWindow")), 1);

    std::vector<MacScreenNode> read;
    while (!stack.empty()) {
        auto [element, depth] = std::move(stack.back());
        stack.pop_back();
        if (!m_processes.member(element->pid()))
            continue;
        MacScreenNode node = MacScreenNode::read(element, depth, origin, m_queries, m_processes, m_withText);
        const bool opens = depth < kMaxDepth && !node.secure && !node.blind;
        const QString role = node.role;
        read.push_back(std::move(node));
        if (opens)
            push(children(*element, role), depth + 1);
    }
    return read;
}

MacAXElementList MacScreenWalker::children(const MacAXElement &element, const QString &role)
{
    if (m_budget < 1)
        return {};
    static const QStringList rowCandidates{QStringLiteral("AXVisibleRows"), QStringLiteral("AXVisibleChildren"),
                                           QStringLiteral("AXChildren")};
    static const QStringList candidates{QStringLiteral("AXVisibleChildren"), QStringLiteral("AXChildren")};
    for (const QString &attribute : MacScreenRoles::rowContainers().contains(role) ? rowCandidates : candidates) {
        m_queries.check();
        std::optional<MacAXElementList> fetched = element.elements(attribute, m_budget);
        m_queries.check();
        if (fetched) {
            m_budget -= int(fetched->size());
            return std::move(*fetched);
        }
    }
    return {};
}
