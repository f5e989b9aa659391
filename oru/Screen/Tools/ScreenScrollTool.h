#pragma once
// screen_scroll: scrolls a list, page or other scrollable area of the app in
// front by writing a new position into the area's scroll bar; no mouse or
// wheel events are made up. The model names an item of its latest read (the
// area or anything inside it), or none, and then the largest area of the
// front window that can move that way is scrolled.
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/AccessibleElement.h"
#include "oru/Screen/ScreenActions.h"
#include "oru/Screen/ScreenNode.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include <QString>

#include <optional>

class ScreenProcesses;
class ScreenQueries;

// Where one scroll goes: the bar and its new position, from 0 to 1.
struct ScreenScrollTarget
{
    AccessibleElementRef bar;
    double value = 0;
};

// The scroll area an item sits in, as found.
struct ScreenScrollArea
{
    AccessibleElementRef element;
    std::optional<ScreenRect> frame;
};

namespace ScreenScrollFind {

inline constexpr double kDefaultStep = 0.25;

bool vertical(const QString &direction);
// Towards the end of the content ("down", "right").
bool forward(const QString &direction);
// The part of the range one call moves: one visible page of the content
// when both sizes are known and the content is larger, else a quarter.
double step(const std::optional<ScreenRect> &area, const std::optional<ScreenRect> &content, bool vertical);
// The bar's position: a number, or a flag counted as 1 or 0.
std::optional<double> barPosition(const AccessibleValue *value);
// The new position, or none when the bar is already at that end.
std::optional<double> next(double position, double step, bool forward);

// A scroll area, or a panel that holds a scroll bar.
bool isArea(const QString &role, const AccessibleElement &element, ScreenQueries &queries);
// The area of an item: the node itself when it is a scroll area, else its
// nearest ancestor that is one (ancestors nearest first, the item's window
// excluded). Every request is bracketed by the queries' checks.
std::optional<ScreenScrollArea> scrollArea(const ScreenNode &node, const AccessibleElementList &ancestors,
                                              ScreenQueries &queries);
// The bar of the area for the direction and the position to write, or none
// (no bar, a bar outside the call's processes, no position, at the end).
std::optional<ScreenScrollTarget> target(const ScreenScrollArea &area, const QString &direction,
                                            ScreenQueries &queries, ScreenProcesses &processes);

} // namespace ScreenScrollFind

class ScreenScrollTool final : public ScreenNamedTool<ScreenScrollTool>
{
public:
    static constexpr const char *kName = "screen_scroll";
    static constexpr const char *kRow = "screen.act";
    static constexpr const char *kHeading = "Oru wants to scroll";

    QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                    std::shared_ptr<ScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access) const override;

    static std::optional<QString> checkArguments(const TaskArguments &arguments);

    // The scroll target of an item, on the queue: the item's area (its
    // ancestors searched within the processes) and that area's bar.
    static std::optional<ScreenScrollTarget> targetOf(const ScreenAccess &access, const ScreenItem &item,
                                                         const ScreenNode &node, const QString &direction,
                                                         ScreenQueries &queries, ScreenProcesses &processes);
    // The largest area of the front window that moves that way, as an item
    // of the front app; none when there is none. On the queue.
    static std::optional<ScreenItem> findArea(const ScreenApp &front, const QString &direction,
                                                 const ScreenAccess &access,
                                                 std::shared_ptr<const ScreenStop> stop);
    // Sets the bar's position; an unbounded bar is never written.
    static ScreenActionOutcome writeValue(const AccessibleElement &bar, double value, const ScreenStop &stop);
    // "Down in {{app}}" and the like.
    static QString detail(const ScreenApp &app, const QString &direction);

    static QString nothingScrollsReason();
    static QString safariReason();
};
