/*
 * Scrolls by writing a new position to a scroll bar instead of sending wheel or key events. plan()
 * settles on an area, either the one around a named node or the largest in the front window that
 * can still move the asked way, and remembers its bar for the card. run() finds the node and bar
 * again, refuses if the bar is a different one, computes the new value from the current position
 * and writes it. Bar positions are fractions from 0, the start, to 1, the end.
 */
#include "oru/Screen/Tools/ScreenScrollTool.h"

#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/Tools/ScreenArguments.h"
#include "oru/Screen/Read/ScreenWalker.h"
#include "oru/Screen/Tools/ScreenTapTool.h"
#include "oru/Screen/Tools/ScreenText.h"

#include <algorithm>

namespace {

const QString kScrollPane = QStringLiteral("scroll pane");

// Some toolkits (Qt among them) publish no scroll pane at all: their
// scrolling views are plain panels that hold the scroll bars. Such a panel
// counts as a scroll area when it has a bar; asking costs one message, so
// only elements of a plain role (a panel, a section, a filler, ...; see
// ScreenRoles::isPlain) are asked.
bool panelScrolls(const AccessibleElement &element, ScreenQueries &queries)
{
    // Either bar is enough, whatever direction was asked for; target() later looks for the bar of
    // that direction. check() stands before and after the request, so the answer is used only once
    // the second check has returned.
    for (const char *name : {"vertical scroll bar", "horizontal scroll bar"}) {
        queries.check();
        const AccessibleElementRef bar = element.element(QString::fromLatin1(name));
        queries.check();
        if (bar)
            return true;
    }
    return false;
}

// Reads position and size of an element in one request.
std::optional<ScreenRect> frameOf(const AccessibleElement &element, ScreenQueries &queries)
{
    queries.check();
    const AccessibleValues read = element.values({QStringLiteral("position"), QStringLiteral("size")});
    queries.check();
    return ScreenNode::frameOf(read);
}

} // namespace

namespace ScreenScrollFind {

// Anything but up and down counts as horizontal, and forward() treats anything but down and right
// as backward. An empty direction would therefore act as left, so callers must have checked the
// direction first.
bool vertical(const QString &direction)
{
    return direction == QLatin1String("up") || direction == QLatin1String("down");
}

bool forward(const QString &direction)
{
    return direction == QLatin1String("down") || direction == QLatin1String("right");
}

double step(const std::optional<ScreenRect> &area, const std::optional<ScreenRect> &content, bool isVertical)
{
    if (!area || !content)
        return kDefaultStep;
    const double visible = isVertical ? area->height : area->width;
    const double whole = isVertical ? content->height : content->width;
    // A bar's full travel covers only the hidden part, whole minus visible, so this ratio moves by
    // one visible page. With 400 visible of 1200 the step is 400 / 800 = 0.5; with 600 of 1000 it
    // would be 1.5 and is capped at 1. The strict comparison also keeps the divisor above zero:
    // content that fits exactly gets the default step.
    if (visible > 0 && visible < whole)
        return std::min(visible / (whole - visible), 1.0);
    return kDefaultStep;
}

// A value may also arrive as a boolean, which then stands for the two ends of the bar. None means
// the position is unknown, and target() gives up on such a bar.
std::optional<double> barPosition(const AccessibleValue *value)
{
    if (!value)
        return std::nullopt;
    if (const auto number = value->number())
        return *number;
    if (const auto flag = value->boolean())
        return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

// Clamps to the ends and returns none when the bar is already there, so that a scroll that cannot
// move is refused rather than reported as done. From 0.8 a step of 0.5 towards the end gives 1.0,
// and from 1.0 it gives none; backwards from 0.2 it gives 0.0.
std::optional<double> next(double position, double stepSize, bool towardsEnd)
{
    if (towardsEnd) {
        if (position >= 1)
            return std::nullopt;
        return std::min(position + stepSize, 1.0);
    }
    if (position <= 0)
        return std::nullopt;
    return std::max(position - stepSize, 0.0);
}

bool isArea(const QString &role, const AccessibleElement &element, ScreenQueries &queries)
{
    // The role comparison comes first because it costs no request; only plain roles go on to ask
    // for bars.
    return role == kScrollPane || (ScreenRoles::isPlain(role) && panelScrolls(element, queries));
}

// Tries the node itself, then the ancestors in the order given, and stops at the first area. The
// direction plays no part in this choice. The frame may be missing, in which case step() falls
// back to its default.
std::optional<ScreenScrollArea> scrollArea(const ScreenNode &node, const AccessibleElementList &ancestors,
                                              ScreenQueries &queries)
{
    if (isArea(node.role, *node.element, queries))
        return ScreenScrollArea{node.element, node.frame};
    for (const AccessibleElementRef &ancestor : ancestors) {
        queries.check();
        const AccessibleValues read =
            ancestor->values({QStringLiteral("role"), QStringLiteral("position"), QStringLiteral("size")});
        queries.check();
        const QString *role = read.string(QStringLiteral("role"));
        if (role && isArea(*role, *ancestor, queries))
            return ScreenScrollArea{ancestor, ScreenNode::frameOf(read)};
    }
    return std::nullopt;
}

std::optional<ScreenScrollTarget> target(const ScreenScrollArea &area, const QString &direction,
                                            ScreenQueries &queries, ScreenProcesses &processes)
{
    const bool isVertical = vertical(direction);
    queries.check();
    const AccessibleElementRef bar =
        area.element->element(isVertical ? QStringLiteral("vertical scroll bar") : QStringLiteral("horizontal scroll bar"));
    queries.check();
    // The bar has to belong to a process that counts as part of the app; a bar from elsewhere is
    // treated like no bar at all.
    if (!bar || !processes.member(bar->pid()))
        return std::nullopt;

    queries.check();
    const AccessibleValues barRead = bar->values({QStringLiteral("value")});
    queries.check();
    const std::optional<double> position = barPosition(barRead.value(QStringLiteral("value")));
    if (!position)
        return std::nullopt;

    // The content's size only refines the step. When the area lists no contents, or the first one
    // belongs to a foreign process, the scroll still goes ahead with the default step.
    std::optional<ScreenRect> content;
    queries.check();
    const std::optional<AccessibleElementList> contents = area.element->elements(QStringLiteral("contents"), 1);
    queries.check();
    if (contents && !contents->empty() && processes.member(contents->front()->pid()))
        content = frameOf(*contents->front(), queries);

    // The value is absolute, not a distance, so it holds only for the position just read. This is
    // why run() calls this again before writing.
    const std::optional<double> value = next(*position, step(area.frame, content, isVertical), forward(direction));
    if (!value)
        return std::nullopt;
    return ScreenScrollTarget{bar, *value};
}

} // namespace ScreenScrollFind

std::optional<QString> ScreenScrollTool::checkArguments(const TaskArguments &arguments)
{
    if (!ScreenArguments::direction(arguments))
        return QStringLiteral("direction must be up, down, left or right");
    // A null node counts as not given. A malformed one must be refused here, because plan() would
    // take it for a missing node and scroll an area the model did not name.
    const Json::Value *node = arguments.value(QStringLiteral("node"));
    if (node && !node->is_null() && !ScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    return std::nullopt;
}

QString ScreenScrollTool::detail(const ScreenApp &app, const QString &direction)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return ScreenText::scrollDetail(name, direction);
}

QString ScreenScrollTool::nothingScrollsReason()
{
    return QStringLiteral("nothing here scrolls that way");
}

QString ScreenScrollTool::safariReason()
{
    return QStringLiteral("In a web browser, name the list to scroll by its id from screen_read.");
}

// Finds the bar and new value for a node, used by both planning and the recheck so that they
// follow the same path. None covers several cases: the ancestors could not be had, no area
// encloses the node, or the bar is missing, unreadable or already at its end.
std::optional<ScreenScrollTarget> ScreenScrollTool::targetOf(const ScreenAccess &access,
                                                                   const ScreenItem &item,
                                                                   const ScreenNode &node,
                                                                   const QString &direction,
                                                                   ScreenQueries &queries,
                                                                   ScreenProcesses &processes)
{
    AccessibleElementList chain;
    // A node that is an area itself needs no ancestors, so the chain stays empty and scrollArea()
    // settles on the node.
    if (!ScreenScrollFind::isArea(node.role, *node.element, queries)) {
        std::optional<AccessibleElementList> found = access.ancestors(node.element, item.window, queries, processes);
        if (!found)
            return std::nullopt;
        chain = std::move(*found);
    }
    const std::optional<ScreenScrollArea> area = ScreenScrollFind::scrollArea(node, chain, queries);
    if (!area)
        return std::nullopt;
    return ScreenScrollFind::target(*area, direction, queries, processes);
}

// Picks the largest area of the front window that can move the asked way. It reads the window
// without the model having called screen_read, so a permission level of never for that tool
// refuses this one too.
std::optional<ScreenItem> ScreenScrollTool::findArea(const ScreenApp &front, const QString &direction,
                                                           const ScreenAccess &access,
                                                           std::shared_ptr<const ScreenStop> stop)
{
    if (access.level(QStringLiteral("screen_read")) == TaskPermissionLevel::never)
        throw TaskLevelRefusal();
    const qint32 own = access.system->own();
    ScreenQueries queries = ScreenQueries::make(ScreenQueries::cannotSeeReason(), std::move(stop),
                                                      ScreenQueries::kCallMilliseconds, access.clock);
    ScreenProcesses processes(front, own, *access.system, ScreenReach::askEveryTime);
    const AccessibleElementRef application = access.appElementOf(front.pid);
    if (!application)
        return std::nullopt;
    ScreenWalker walker(processes, queries, own, false, ScreenAccess::kWalkBudget);
    const std::vector<ScreenWindow> windows = walker.windows(application);
    if (windows.empty())
        return std::nullopt;

    // Only the front window: the person is looking at it.
    const ScreenWindow &window = windows.front();
    std::optional<ScreenItem> chosen;
    double chosenArea = 0;
    for (const ScreenNode &node : window.nodes) {
        // The cheap tests come first: role, process and reach are looked at before target() sends
        // requests to the app.
        if (node.role != kScrollPane && !ScreenRoles::isPlain(node.role))
            continue;
        const std::optional<ScreenApp> process = processes.member(node.pid);
        if (!process)
            continue;
        // Built from the node, its window and the process that owns it, so the reach tested next
        // is that of this very element. A protected one is passed over, and the search goes on to
        // other areas.
        ScreenItem item{node, window.element, front, *process};
        if (item.reach(own) == ScreenReach::protected_)
            continue;
        // Tested before size, so a large list already at its bottom does not win over a smaller
        // one that can still go down.
        if (!ScreenScrollFind::target(ScreenScrollArea{node.element, node.frame}, direction, queries, processes))
            continue;
        // A node without a frame counts as size 0. It can still be chosen when it comes first, but
        // any later area of positive size replaces it: 300 by 600 gives 180000, which then loses
        // to 800 by 600 with 480000.
        const double area = node.frame ? node.frame->width * node.frame->height : 0;
        // The first in walk order wins a tie.
        if (!chosen || area > chosenArea) {
            chosen = std::move(item);
            chosenArea = area;
        }
    }
    return chosen;
}

ScreenActionOutcome ScreenScrollTool::writeValue(const AccessibleElement &bar, double value, const ScreenStop &stop)
{
    // An element that is not bounded is never written to and reports failure. The stop is read
    // after the write has returned, so the outcome also shows a stop that came in meanwhile.
    const AccessibleActionResult result = bar.bounded() ? bar.setNumberValue(value) : AccessibleActionResult::failed;
    return ScreenActionOutcome{result, stop.isStopped()};
}

namespace {

// Carries the result of the queued work back to plan(). An empty target means nothing scrolls that
// way, which plan() turns into a refusal.
struct Planned
{
    ScreenItem item;
    std::optional<ScreenScrollTarget> target;
    ScreenReach reach = ScreenReach::ordinary;
};

Planned planTarget(const ScreenAccess &access, ScreenItem item, const QString &direction,
                   std::shared_ptr<const ScreenStop> stop)
{
    const qint32 own = access.system->own();
    ScreenQueries queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), std::move(stop),
                                                      ScreenQueries::kCallMilliseconds, access.clock);
    ScreenProcesses processes(item.app, own, *access.system, ScreenReach::askEveryTime);
    std::optional<ScreenScrollTarget> target =
        ScreenScrollTool::targetOf(access, item, item.node, direction, queries, processes);
    // Worked out after targetOf() has used the process table and before the item is moved away in
    // the next line. The stricter of the two reaches goes on the card.
    const ScreenReach reach = ScreenReaches::stricter(item.reach(own), processes.reach());
    return Planned{std::move(item), std::move(target), reach};
}

} // namespace

QCoro::Task<ScreenPlan> ScreenScrollTool::plan(std::shared_ptr<ScreenCall> call,
                                                     std::shared_ptr<ScreenAccess> access) const
{
    const QString direction = ScreenArguments::direction(call->arguments).value_or(QString());
    const std::optional<QString> id = ScreenArguments::node(call->arguments);
    std::function<Planned()> work;
    if (id) {
        // The id is resolved inside the queued work, not here. The captures are copies, as the
        // work runs while this coroutine is suspended.
        work = [access, call, id = *id, direction]() {
            return planTarget(*access, access->item(*call, id), direction, call->stop);
        };
    } else {
        if (access->level(QStringLiteral("screen_read")) == TaskPermissionLevel::never)
            throw TaskLevelRefusal();
        QCoro::Task<ScreenApp> finding = access->frontAppOnQueue();
        const ScreenApp front = co_await std::move(finding);
        // A browser's lists may be its password pages; the model must say
        // which list it means.
        if (front.isBrowser())
            throw ScreenAccess::refusal(safariReason());
        work = [access, call, front, direction]() {
            std::optional<ScreenItem> area = findArea(front, direction, *access, call->stop);
            if (!area)
                throw ScreenAccess::refusal(nothingScrollsReason());
            // The chosen area goes through the same planning as a named node, so its bar, value
            // and reach are worked out in one place for both ways in.
            return planTarget(*access, std::move(*area), direction, call->stop);
        };
    }
    QCoro::Task<Planned> queued = access->onQueue<Planned>(std::move(work));
    Planned found = co_await std::move(queued);
    if (!found.target)
        throw ScreenAccess::refusal(nothingScrollsReason());

    ScreenPlan made;
    // The app and its detail text are taken from the item before the item itself is moved into the
    // plan at the end.
    made.app = found.item.app;
    made.reach = found.reach;
    // Only the bar is kept, to be compared in run(); the value computed along with it is dropped
    // because the position may change while the card is up.
    made.target = found.target->bar;
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(found.item.app, direction);
    made.item = std::move(found.item);
    co_return made;
}

QCoro::Task<TaskToolOutcome> ScreenScrollTool::run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                                      std::shared_ptr<ScreenAccess> access) const
{
    const std::optional<QString> direction = ScreenArguments::direction(call->arguments);
    if (!plan.item || !plan.target || !direction)
        throw ScreenAccess::refusal(nothingScrollsReason());
    QStringList names{QString::fromLatin1(kName)};
    // Without a named node the tool chose the area by reading the window.
    if (!ScreenArguments::node(call->arguments))
        names.append(QStringLiteral("screen_read"));

    // Copies, because the work below needs them while the coroutine is suspended and the plan
    // itself is moved into settle() at the end.
    const ScreenItem item = *plan.item;
    const AccessibleElementRef planned = plan.target;
    const ScreenReach reach = plan.reach;
    // Repeats the planning against the live screen just before the write. If the bar stood at 0.2
    // during planning and the person has since dragged it to 0.6, a step of 0.25 now leads to
    // 0.85, not 0.45. A vanished node or another bar is refused, since the person agreed to
    // something else.
    std::function<ScreenScrollTarget()> recheck = [access, call, item, planned, reach, direction = *direction]() {
        ScreenQueries queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), call->stop,
                                                          ScreenQueries::kCallMilliseconds, access->clock);
        // Uses the planned reach where planning used askEveryTime, and checkUnchanged() below is
        // held to that same reach.
        ScreenProcesses processes(item.app, access->system->own(), *access->system, reach);
        const std::optional<ScreenNode> fresh = access->liveNode(item, queries, processes);
        if (!fresh)
            throw ScreenAccess::refusal(ScreenQueries::screenChangedReason());
        // The step is applied to where the bar is now.
        const std::optional<ScreenScrollTarget> target =
            targetOf(*access, item, *fresh, direction, queries, processes);
        if (!target)
            throw ScreenAccess::refusal(nothingScrollsReason());
        if (!target->bar->isSameElement(*planned))
            throw ScreenAccess::refusal(ScreenQueries::screenChangedReason());
        access->checkUnchanged(item, processes, reach);
        return *target;
    };
    // Gets the target that the recheck returned, never the one from the plan, so a recheck that
    // throws leaves nothing to write.
    std::function<ScreenActionOutcome(ScreenScrollTarget)> moving = [call](ScreenScrollTarget target) {
        return writeValue(*target.bar, target.value, *call->stop);
    };
    QCoro::Task<ScreenActionOutcome> acting = access->onQueueChecked<ScreenScrollTarget, ScreenActionOutcome>(
        names, call->stop, std::move(recheck), std::move(moving));
    const ScreenActionOutcome moved = co_await std::move(acting);
    // The raw outcome, including a failed write or a stop, is handed on for settle() to turn into
    // the tool's result. This is the last use of the plan, so it can be moved.
    QCoro::Task<TaskToolOutcome> settling = ScreenActed::settle(
        call, *this, std::move(plan), access, moved, ScreenActed::changeTimedOutNote(), QStringLiteral("moved"));
    co_return co_await std::move(settling);
}
