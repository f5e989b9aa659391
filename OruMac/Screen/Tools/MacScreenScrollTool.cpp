/*
 * Turns a scroll request into a single write to a scroll bar's value. plan settles on an item,
 * either the one the model named or the one findArea picks, and planTarget finds its bar on the
 * queue; that bar becomes the plan's target. run later repeats the lookup and writes only if it
 * arrives at the same bar, with the position worked out anew. Both passes go through targetOf and
 * the helpers in MacScreenScrollFind, which answer none when nothing can move; plan and run turn
 * that into a refusal.
 */
#include "OruMac/Screen/Tools/MacScreenScrollTool.h"

#include "OruMac/Screen/Live/MacScreenProcesses.h"
#include "OruMac/Screen/MacScreenQueries.h"
#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/Read/MacScreenWalker.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

#include <algorithm>

namespace {

const QString kScrollArea = QStringLiteral("AXScrollArea");
const QString kGroup = QStringLiteral("AXGroup");

// Some toolkits (Qt among them) publish no scroll pane at all: their
// scrolling views are plain panels that hold the scroll bars. Such a panel
// counts as a scroll area when it has a bar; asking costs one message, so
// only panels are asked.
bool panelScrolls(const MacAXElement &element, MacScreenQueries &queries)
{
    // Either bar is enough to make the panel an area. Whether it has the bar for the wanted
    // direction is settled later, in target.
    for (const char *name : {"AXVerticalScrollBar", "AXHorizontalScrollBar"}) {
        queries.check();
        const MacAXElementRef bar = element.element(QString::fromLatin1(name));
        queries.check();
        if (bar)
            return true;
    }
    return false;
}

// Reads position and size of an element in one request.
std::optional<MacScreenRect> frameOf(const MacAXElement &element, MacScreenQueries &queries)
{
    queries.check();
    const MacAXValues read = element.values({QStringLiteral("AXPosition"), QStringLiteral("AXSize")});
    queries.check();
    return MacScreenNode::frameOf(read);
}

} // namespace

namespace MacScreenScrollFind {

// Whatever is not up or down counts as horizontal, and in forward whatever is not down or right
// counts as backward, so an unknown word would act like left. checkArguments turns such words away
// beforehand.
bool vertical(const QString &direction)
{
    return direction == QLatin1String("up") || direction == QLatin1String("down");
}

bool forward(const QString &direction)
{
    return direction == QLatin1String("down") || direction == QLatin1String("right");
}

double step(const std::optional<MacScreenRect> &area, const std::optional<MacScreenRect> &content, bool isVertical)
{
    if (!area || !content)
        return kDefaultStep;
    const double visible = isVertical ? area->height : area->width;
    const double whole = isVertical ? content->height : content->width;
    // The bar's range from 0 to 1 covers only the hidden part, so a page is visible / (whole -
    // visible). With 200 of 1000 showing, that is 200 / 800 = 0.25; with 600 of 1000 it would be
    // 1.5 and is capped at 1. The test also keeps the divisor above zero.
    if (visible > 0 && visible < whole)
        return std::min(visible / (whole - visible), 1.0);
    return kDefaultStep;
}

std::optional<double> barPosition(const MacAXValue *value)
{
    // A missing value, or one that is neither number nor flag, gives none, and target then treats
    // the area as one that cannot be scrolled.
    if (!value)
        return std::nullopt;
    if (const auto number = value->number())
        return *number;
    if (const auto flag = value->boolean())
        return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

std::optional<double> next(double position, double stepSize, bool towardsEnd)
{
    // The last step is cut short at the end: from 0.9 with a step of 0.25 the result is 1, not
    // 1.15, and the following call gets none. Backwards, 0.1 goes to 0 in the same way.
    if (towardsEnd) {
        if (position >= 1)
            return std::nullopt;
        return std::min(position + stepSize, 1.0);
    }
    if (position <= 0)
        return std::nullopt;
    return std::max(position - stepSize, 0.0);
}

bool isArea(const QString &role, const MacAXElement &element, MacScreenQueries &queries)
{
    // The role is compared first, so a request goes out only for an AXGroup; other roles are
    // decided without asking the app.
    return role == kScrollArea || (role == kGroup && panelScrolls(element, queries));
}

std::optional<MacScreenScrollArea> scrollArea(const MacScreenNode &node, const MacAXElementList &ancestors,
                                              MacScreenQueries &queries)
{
    if (isArea(node.role, *node.element, queries))
        return MacScreenScrollArea{node.element, node.frame};
    // The innermost area wins, so an item in a list inside a scrolling page moves the list. The
    // search stops there even if that list is already at its end; the page around it is not tried.
    for (const MacAXElementRef &ancestor : ancestors) {
        queries.check();
        const MacAXValues read =
            ancestor->values({QStringLiteral("AXRole"), QStringLiteral("AXPosition"), QStringLiteral("AXSize")});
        queries.check();
        const QString *role = read.string(QStringLiteral("AXRole"));
        // An ancestor whose role cannot be read is passed over and the search goes on upwards.
        if (role && isArea(*role, *ancestor, queries))
            return MacScreenScrollArea{ancestor, MacScreenNode::frameOf(read)};
    }
    return std::nullopt;
}

std::optional<MacScreenScrollTarget> target(const MacScreenScrollArea &area, const QString &direction,
                                            MacScreenQueries &queries, MacScreenProcesses &processes)
{
    const bool isVertical = vertical(direction);
    queries.check();
    const MacAXElementRef bar =
        area.element->element(isVertical ? QStringLiteral("AXVerticalScrollBar") : QStringLiteral("AXHorizontalScrollBar"));
    queries.check();
    if (!bar || !processes.member(bar->pid()))
        return std::nullopt;

    queries.check();
    const MacAXValues barRead = bar->values({QStringLiteral("AXValue")});
    queries.check();
    const std::optional<double> position = barPosition(barRead.value(QStringLiteral("AXValue")));
    if (!position)
        return std::nullopt;

    std::optional<MacScreenRect> content;
    queries.check();
    // The first content element stands for the whole content. If there is none, or it belongs to a
    // process outside the call, content stays empty and step falls back to a quarter.
    const std::optional<MacAXElementList> contents = area.element->elements(QStringLiteral("AXContents"), 1);
    queries.check();
    if (contents && !contents->empty() && processes.member(contents->front()->pid()))
        content = frameOf(*contents->front(), queries);

    const std::optional<double> value = next(*position, step(area.frame, content, isVertical), forward(direction));
    if (!value)
        return std::nullopt;
    return MacScreenScrollTarget{bar, *value};
}

} // namespace MacScreenScrollFind

std::optional<QString> MacScreenScrollTool::checkArguments(const TaskArguments &arguments)
{
    if (!MacScreenArguments::direction(arguments))
        return QStringLiteral("direction must be up, down, left or right");
    const Json::Value *node = arguments.value(QStringLiteral("node"));
    // A missing or null node is fine and leaves the choice of area to the tool. One that is
    // present but unusable must be refused here, since plan would take it for no node at all and
    // scroll some other area.
    if (node && !node->is_null() && !MacScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    return std::nullopt;
}

QString MacScreenScrollTool::detail(const MacScreenApp &app, const QString &direction)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return MacScreenText::scrollDetail(name, direction);
}

QString MacScreenScrollTool::nothingScrollsReason()
{
    return QStringLiteral("nothing here scrolls that way");
}

QString MacScreenScrollTool::safariReason()
{
    return QStringLiteral("In a web browser, name the list to scroll by its id from screen_read.");
}

std::optional<MacScreenScrollTarget> MacScreenScrollTool::targetOf(const MacScreenAccess &access,
                                                                   const MacScreenItem &item,
                                                                   const MacScreenNode &node,
                                                                   const QString &direction,
                                                                   MacScreenQueries &queries,
                                                                   MacScreenProcesses &processes)
{
    MacAXElementList chain;
    // When the node is an area itself, scrollArea returns it without looking at the ancestors, so
    // chain may stay empty and the walk upwards is saved.
    if (!MacScreenScrollFind::isArea(node.role, *node.element, queries)) {
        std::optional<MacAXElementList> found = access.ancestors(node.element, item.window, queries, processes);
        if (!found)
            return std::nullopt;
        chain = std::move(*found);
    }
    const std::optional<MacScreenScrollArea> area = MacScreenScrollFind::scrollArea(node, chain, queries);
    if (!area)
        return std::nullopt;
    return MacScreenScrollFind::target(*area, direction, queries, processes);
}

std::optional<MacScreenItem> MacScreenScrollTool::findArea(const MacScreenApp &front, const QString &direction,
                                                           const MacScreenAccess &access,
                                                           std::shared_ptr<const MacScreenStop> stop)
{
    // Choosing an area means reading the window, so a person who never allows screen_read must not
    // have it read by way of a scroll.
    if (access.level(QStringLiteral("screen_read")) == TaskPermissionLevel::never)
        throw TaskLevelRefusal();
    const qint32 own = access.system->own();
    MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::cannotSeeReason(), std::move(stop),
                                                      MacScreenQueries::kCallMilliseconds, access.clock);
    MacScreenProcesses processes(front, own, *access.system, MacScreenReach::askEveryTime);
    // No application element, like no windows below, ends as none, which plan reports as nothing
    // that scrolls.
    const MacAXElementRef application = access.appElementOf(front.pid);
    if (!application)
        return std::nullopt;
    MacScreenWalker walker(processes, queries, own, false, MacScreenAccess::kWalkBudget);
    const std::vector<MacScreenWindow> windows = walker.windows(application);
    if (windows.empty())
        return std::nullopt;

    // Only the front window: the person is looking at it.
    const MacScreenWindow &window = windows.front();
    std::optional<MacScreenItem> chosen;
    double chosenArea = 0;
    for (const MacScreenNode &node : window.nodes) {
        // Filters by role first because target sends several requests for each node. A group needs
        // no panelScrolls test here: without a bar for this direction, target drops it anyway.
        if (node.role != kScrollArea && node.role != kGroup)
            continue;
        const std::optional<MacScreenApp> process = processes.member(node.pid);
        if (!process)
            continue;
        MacScreenItem item{node, window.element, front, *process};
        if (item.reach(own) == MacScreenReach::protected_)
            continue;
        // Asked only for whether it can move. An area already at its end is passed over, so a
        // smaller one that still has room can be chosen; the position itself is worked out again
        // in planTarget.
        if (!MacScreenScrollFind::target(MacScreenScrollArea{node.element, node.frame}, direction, queries, processes))
            continue;
        // An area of unknown size counts as 0: it is taken only when nothing was chosen before it,
        // and any later area with a real size replaces it. Of two areas of 400 by 300 and 200 by
        // 600, both 120000, the first stays.
        const double area = node.frame ? node.frame->width * node.frame->height : 0;
        // The first in walk order wins a tie.
        if (!chosen || area > chosenArea) {
            chosen = std::move(item);
            chosenArea = area;
        }
    }
    return chosen;
}

MacScreenActionOutcome MacScreenScrollTool::writeValue(const MacAXElement &bar, double value, const MacScreenStop &stop)
{
    // An unbounded bar is reported as failed without any request being sent. The stop is looked at
    // after the write, so the outcome also shows a stop that came while the write was under way.
    const MacAXActionResult result = bar.bounded() ? bar.setNumberValue(value) : MacAXActionResult::failed;
    return MacScreenActionOutcome{result, stop.isStopped()};
}

namespace {

// What planTarget hands back from the queue to plan. An empty target means that nothing moves that
// way, and plan refuses the call before it reads the rest.
struct Planned
{
    MacScreenItem item;
    std::optional<MacScreenScrollTarget> target;
    MacScreenReach reach = MacScreenReach::ordinary;
};

Planned planTarget(const MacScreenAccess &access, MacScreenItem item, const QString &direction,
                   std::shared_ptr<const MacScreenStop> stop)
{
    const qint32 own = access.system->own();
    MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::screenChangedReason(), std::move(stop),
                                                      MacScreenQueries::kCallMilliseconds, access.clock);
    MacScreenProcesses processes(item.app, own, *access.system, MacScreenReach::askEveryTime);
    std::optional<MacScreenScrollTarget> target =
        MacScreenScrollTool::targetOf(access, item, item.node, direction, queries, processes);
    // Taken after targetOf has put its lookups through processes. The stricter of the item's own
    // reach and that of the processes goes into the plan, so neither can loosen the other.
    const MacScreenReach reach = MacScreenReaches::stricter(item.reach(own), processes.reach());
    return Planned{std::move(item), std::move(target), reach};
}

} // namespace

QCoro::Task<MacScreenPlan> MacScreenScrollTool::plan(std::shared_ptr<MacScreenCall> call,
                                                     std::shared_ptr<MacScreenAccess> access) const
{
    const QString direction = MacScreenArguments::direction(call->arguments).value_or(QString());
    const std::optional<QString> id = MacScreenArguments::node(call->arguments);
    std::function<Planned()> work;
    if (id) {
        // A named item is looked up by its id and needs neither the front app nor the browser
        // refusal below; those belong to the case where the tool chooses.
        work = [access, call, id = *id, direction]() {
            return planTarget(*access, access->item(*call, id), direction, call->stop);
        };
    } else {
        // Refuses before the front app is even looked up; findArea makes the same test again on
        // the queue.
        if (access->level(QStringLiteral("screen_read")) == TaskPermissionLevel::never)
            throw TaskLevelRefusal();
        QCoro::Task<MacScreenApp> finding = access->frontAppOnQueue();
        const MacScreenApp front = co_await std::move(finding);
        // A browser's lists may be its password pages; the model must say
        // which list it means.
        if (front.isSafari())
            throw MacScreenAccess::refusal(safariReason());
        // Choosing the area and planning its target happen in one queue job, so there is no return
        // to the coroutine between the two.
        work = [access, call, front, direction]() {
            std::optional<MacScreenItem> area = findArea(front, direction, *access, call->stop);
            if (!area)
                throw MacScreenAccess::refusal(nothingScrollsReason());
            return planTarget(*access, std::move(*area), direction, call->stop);
        };
    }
    QCoro::Task<Planned> queued = access->onQueue<Planned>(std::move(work));
    Planned found = co_await std::move(queued);
    if (!found.target)
        throw MacScreenAccess::refusal(nothingScrollsReason());

    MacScreenPlan made;
    made.app = found.item.app;
    made.reach = found.reach;
    made.target = found.target->bar;
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(found.item.app, direction);
    // Moved last, because the app and the detail above are still read from found.item.
    made.item = std::move(found.item);
    co_return made;
}

QCoro::Task<TaskToolOutcome> MacScreenScrollTool::run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                                      std::shared_ptr<MacScreenAccess> access) const
{
    const std::optional<QString> direction = MacScreenArguments::direction(call->arguments);
    // The recheck dereferences the planned bar and needs the item to look it up again, so a plan
    // without them cannot be carried out.
    if (!plan.item || !plan.target || !direction)
        throw MacScreenAccess::refusal(nothingScrollsReason());
    QStringList names{QString::fromLatin1(kName)};
    // Without a named node the tool chose the area by reading the window.
    if (!MacScreenArguments::node(call->arguments))
        names.append(QStringLiteral("screen_read"));

    // Copied out of plan because the recheck keeps its own values for its run on the queue, and
    // plan itself is moved into settle at the end.
    const MacScreenItem item = *plan.item;
    const MacAXElementRef planned = plan.target;
    const MacScreenReach reach = plan.reach;
    // Runs on the queue ahead of the write and throws on any mismatch, so moving never gets a
    // target that failed a test. The new position comes from the live bar: if it stood at 0.2 when
    // planned and is at 0.5 now, a step of 0.25 writes 0.75, not 0.45.
    std::function<MacScreenScrollTarget()> recheck = [access, call, item, planned, reach, direction = *direction]() {
        MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::screenChangedReason(), call->stop,
                                                          MacScreenQueries::kCallMilliseconds, access->clock);
        MacScreenProcesses processes(item.app, access->system->own(), *access->system, reach);
        const std::optional<MacScreenNode> fresh = access->liveNode(item, queries, processes);
        if (!fresh)
            throw MacScreenAccess::refusal(MacScreenQueries::screenChangedReason());
        // The step is applied to where the bar is now.
        const std::optional<MacScreenScrollTarget> target =
            targetOf(*access, item, *fresh, direction, queries, processes);
        if (!target)
            throw MacScreenAccess::refusal(nothingScrollsReason());
        // The plan was made for this very bar. If the lookup now leads to another one, the call is
        // refused, even if that bar could move the same way.
        if (!target->bar->isSameElement(*planned))
            throw MacScreenAccess::refusal(MacScreenQueries::screenChangedReason());
        // Comes after the lookups because it is given the processes they went through, together
        // with the reach that was planned.
        access->checkUnchanged(item, processes, reach);
        return *target;
    };
    std::function<MacScreenActionOutcome(MacScreenScrollTarget)> moving = [call](MacScreenScrollTarget target) {
        return writeValue(*target.bar, target.value, *call->stop);
    };
    QCoro::Task<MacScreenActionOutcome> acting = access->onQueueChecked<MacScreenScrollTarget, MacScreenActionOutcome>(
        names, call->stop, std::move(recheck), std::move(moving));
    const MacScreenActionOutcome moved = co_await std::move(acting);
    // A failed or stopped write is not thrown here; it travels in moved, and settle makes the
    // tool's outcome from it.
    QCoro::Task<TaskToolOutcome> settling = MacScreenActed::settle(
        call, *this, std::move(plan), access, moved, MacScreenActed::changeTimedOutNote(), QStringLiteral("moved"));
    co_return co_await std::move(settling);
}
