#pragma once
// The walk through the app in front: its windows and, in each, its element
// tree in document order, with hard limits on the elements fetched (5,000,
// windows included), the depth (100) and time (the call's checks).
//
// Elements of processes outside the app and its accepted helpers are skipped
// with everything under them, this application's own process is never
// read, minimized windows and browser windows that are not web pages are
// left out, and password fields and unreadable elements are never opened.
// A failed check (stop or deadline) ends the whole walk with no result.
#include "oru/Screen/ScreenNode.h"

#include <optional>
#include <vector>

class ScreenProcesses;
class ScreenQueries;

struct ScreenWindow
{
    AccessibleElementRef element;
    // The window's title, cut to 2,000 scalars; none without texts.
    std::optional<QString> title;
    // In screen coordinates.
    std::optional<ScreenRect> frame;
    std::vector<ScreenNode> nodes;
};

class ScreenWalker
{
public:
    static constexpr int kBudget = 5000;
    static constexpr qint64 kMaxDepth = 100;

    ScreenWalker(ScreenProcesses &processes, ScreenQueries &queries, qint32 own, bool withText,
                    int budget = kBudget);

    std::vector<ScreenWindow> windows(const AccessibleElementRef &app);
    std::optional<ScreenWindow> window(const AccessibleElementRef &window);
    std::vector<ScreenNode> nodes(const AccessibleElementRef &window, std::optional<AccessiblePoint> origin);
    // The children worth walking: showing rows of tables and trees, and
    // showing children where the app offers them.
    AccessibleElementList children(const AccessibleElement &element, const QString &role);

    int budget() const { return m_budget; }

private:
    bool isOrdinaryBrowserWindow(const AccessibleElement &window);

    ScreenProcesses &m_processes;
    ScreenQueries &m_queries;
    qint32 m_own;
    bool m_withText;
    int m_budget;
};
