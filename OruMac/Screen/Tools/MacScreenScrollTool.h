#pragma once
// screen_scroll: scrolls a list, page or other scrollable area of the app in
// front by writing a new position into the area's scroll bar; no mouse or
// wheel events are made up. The model names an item of its latest read (the
// area or anything inside it), or none, and then the largest area of the
// front window that can move that way is scrolled.
#include "OruMac/Errands/Runtime/TaskArguments.h"
#include "OruMac/Screen/Live/MacScreenApp.h"
#include "OruMac/Screen/MacAXElement.h"
#include "OruMac/Screen/MacScreenActions.h"
#include "OruMac/Screen/MacScreenNode.h"
#include "OruMac/Screen/Tools/MacScreenAccess.h"

#include <QString>

#include <optional>

class MacScreenProcesses;
class MacScreenQueries;

// Where one scroll goes: the bar and its new position, from 0 to 1.
struct MacScreenScrollTarget
{
    MacAXElementRef bar;
    double value = 0;
};

// The scroll area an item sits in, as found.
struct MacScreenScrollArea
{
    MacAXElementRef element;
    std::optional<MacScreenRect> frame;
};

namespace MacScreenScrollFind {

inline constexpr double kDefaultStep = 0.25;

bool vertical(const QString &direction);
// Towards the end of the content ("down", "right").
bool forward(const QString &direction);
// The part of the range one call moves: one visible page of the content
// when both sizes are known and the content is larger, else a quarter.
double step(const std::optional<MacScreenRect> &area, const std::optional<MacScreenRect> &content, bool vertical);
// The bar's position: a number, or a flag counted as 1 or 0.
std::optional<double> barPosition(const MacAXValue *value);
// The new position, or none when the bar is already at that end.
std::optional<double> next(double position, double step, bool forward);

// A scroll area, or a panel that holds a scroll bar.
bool isArea(const QString &role, const MacAXElement &element, MacScreenQueries &queries);
// The area of an item: the node itself when it is a scroll area, else its
// nearest ancestor that is one (ancestors nearest first, the item's window
// excluded). Every request is bracketed by the queries' checks.
std::optional<MacScreenScrollArea> scrollArea(const MacScreenNode &node, const MacAXElementList &ancestors,
                                              MacScreenQueries &queries);
// The bar of the area for the direction and the position to write, or none
// (no bar, a bar outside the call's processes, no position, at the end).
std::optional<MacScreenScrollTarget> target(const MacScreenScrollArea &area, const QString &direction,
                                            MacScreenQueries &queries, MacScreenProcesses &processes);

} // namespace MacScreenScrollFind

class MacScreenScrollTool final : public MacScreenNamedTool<MacScreenScrollTool>
{
public:
    static constexpr const char *kName = "screen_scroll";
    static constexpr const char *kRow = "screen.act";
    static constexpr const char *kHeading = "Oru wants to scroll";

    QCoro::Task<MacScreenPlan> plan(std::shared_ptr<MacScreenCall> call,
                                    std::shared_ptr<MacScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                     std::shared_ptr<MacScreenAccess> access) const override;

    static std::optional<QString> checkArguments(const TaskArguments &arguments);

    // The scroll target of an item, on the queue: the item's area (its
    // ancestors searched within the processes) and that area's bar.
    static std::optional<MacScreenScrollTarget> targetOf(const MacScreenAccess &access, const MacScreenItem &item,
                                                         const MacScreenNode &node, const QString &direction,
                                                         MacScreenQueries &queries, MacScreenProcesses &processes);
    // The largest area of the front window that moves that way, as an item
    // of the front app; none when there is none. On the queue.
    static std::optional<MacScreenItem> findArea(const MacScreenApp &front, const QString &direction,
                                                 const MacScreenAccess &access,
                                                 std::shared_ptr<const MacScreenStop> stop);
    // Sets the bar's position; an unbounded bar is never written.
    static MacScreenActionOutcome writeValue(const MacAXElement &bar, double value, const MacScreenStop &stop);
    // "Down in {{app}}" and the like.
    static QString detail(const MacScreenApp &app, const QString &direction);

    static QString nothingScrollsReason();
    static QString safariReason();
};
