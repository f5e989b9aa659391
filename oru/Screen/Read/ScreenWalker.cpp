#include "oru/Screen/Read/ScreenWalker.h"

#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/Read/ScreenBrowserWindow.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/ScreenScalars.h"

#include <utility>

ScreenWalker::ScreenWalker(ScreenProcesses &processes, ScreenQueries &queries, qint32 own,
                                 bool withText, int budget)
    : m_processes(processes), m_queries(queries), m_own(own), m_withText(withText), m_budget(budget)
{
}

std::vector<ScreenWindow> ScreenWalker::windows(const AccessibleElementRef &app)
{
    // This application never reads itself, and reads only the app the call
    // was made for.
    if (!app || app->pid() == m_own || app->pid() != m_processes.app().pid)
        return {};
    // The scroll search has no texts to tell a browser's web pages by.
    if (!m_withText && m_processes.app().isBrowser())
        return {};
    m_queries.check();
    const std::optional<AccessibleElementList> fetched = app->elements(QStringLiteral("windows"), m_budget);
    m_queries.check();
    if (!fetched)
        return {};
    m_budget -= int(fetched->size());

    std::vector<ScreenWindow> found;
    for (const AccessibleElementRef &element : *fetched) {
        if (!m_processes.member(element->pid()))
            continue;
        if (auto read = window(element))
            found.push_back(std::move(*read));
    }
    return found;
}

bool ScreenWalker::isOrdinaryBrowserWindow(const AccessibleElement &window)
{
    return ScreenBrowserWindow::reach(m_processes, window, m_queries) == ScreenReach::ordinary;
}

std::optional<ScreenWindow> ScreenWalker::window(const AccessibleElementRef &element)
{
    QStringList names;
    if (m_withText)
        names.append(QStringLiteral("name"));
    names << QStringLiteral("iconified") << QStringLiteral("position") << QStringLiteral("size");
    m_queries.check();
    const AccessibleValues values = element->values(names);
    m_queries.check();

    // A minimized window is iconified.
    if (const AccessibleValue *minimized = values.value(QStringLiteral("iconified"))) {
        if (minimized->boolean().value_or(false) || minimized->number().value_or(0) != 0)
            return std::nullopt;
    }
    const bool browser = m_processes.app().isBrowser();
    if (browser && !isOrdinaryBrowserWindow(*element))
        return std::nullopt;

    ScreenWindow window;
    window.element = element;
    window.frame = ScreenNode::frameOf(values);
    if (m_withText) {
        if (const QString *title = values.string(QStringLiteral("name")))
            window.title = ScreenScalars::prefix(*title, ScreenNode::kTextScalars);
    }
    std::optional<AccessiblePoint> origin;
    if (window.frame)
        origin = AccessiblePoint{window.frame->x, window.frame->y};
    window.nodes = nodes(element, origin);
    // The page may have turned into a password page while it was read.
    if (browser && !isOrdinaryBrowserWindow(*element))
        return std::nullopt;
    return window;
}

std::vector<ScreenNode> ScreenWalker::nodes(const AccessibleElementRef &window, std::optional<AccessiblePoint> origin)
{
    std::vector<std::pair<AccessibleElementRef, qint64>> stack;
    const auto push = [&stack](const AccessibleElementList &children, qint64 depth) {
        // Last child first, so the first child is read next.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            stack.emplace_back(*it, depth);
    };
    push(children(*window, QString()), 1); // a window holds no rows of its own

    std::vector<ScreenNode> read;
    while (!stack.empty()) {
        auto [element, depth] = std::move(stack.back());
        stack.pop_back();
        if (!m_processes.member(element->pid()))
            continue;
        ScreenNode node = ScreenNode::read(element, depth, origin, m_queries, m_processes, m_withText);
        const bool opens = depth < kMaxDepth && !node.secure && !node.blind;
        const QString role = node.role;
        read.push_back(std::move(node));
        if (opens)
            push(children(*element, role), depth + 1);
    }
    return read;
}

AccessibleElementList ScreenWalker::children(const AccessibleElement &element, const QString &role)
{
    if (m_budget < 1)
        return {};
    static const QStringList rowCandidates{QStringLiteral("showing rows"), QStringLiteral("showing children"),
                                           QStringLiteral("children")};
    static const QStringList candidates{QStringLiteral("showing children"), QStringLiteral("children")};
    for (const QString &attribute : ScreenRoles::rowContainers().contains(role) ? rowCandidates : candidates) {
        m_queries.check();
        std::optional<AccessibleElementList> fetched = element.elements(attribute, m_budget);
        m_queries.check();
        if (fetched) {
            m_budget -= int(fetched->size());
            return std::move(*fetched);
        }
    }
    return {};
}
