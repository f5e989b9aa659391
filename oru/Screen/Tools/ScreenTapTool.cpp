/*
 * Presses one item of a read in two phases and turns what happened into a result for the model.
 * The plan phase finds the item and the element to press on the queue and fills in the card
 * without pressing. The run phase needs that plan's item and target: it resolves the target again
 * from a live node, insists on the same element and only then presses. Both phases go through one
 * search, so they follow the same rule for which element is pressed. The shared helpers then
 * report a stop, a timeout or an answer, adding a fresh read where one is allowed.
 */
#include "oru/Screen/Tools/ScreenTapTool.h"

#include "oru/Screen/Tools/ScreenArguments.h"
#include "oru/Screen/ScreenActions.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/Tools/ScreenText.h"

namespace ScreenActed {

QString readNote()
{
    return QStringLiteral("Use screen_read to see the screen now.");
}

QString tapTimedOutNote()
{
    return QStringLiteral(
        "The app did not answer in time. The click may have happened. Read the screen before you try again.");
}

QString changeTimedOutNote()
{
    return QStringLiteral(
        "The app did not answer in time. The change may have happened. Read the screen before you try again.");
}

// Only an absent text moves on to the next source.
QString cardLabel(const ScreenNode &node)
{
    std::optional<QString> label = node.shownText();
    if (!label)
        label = node.label();
    if (!label)
        label = node.hint();
    // A button with no name at all still tells the person what kind of
    // thing will be clicked.
    const QString named = label ? *label : ScreenText::fill(QStringLiteral("an unnamed {{role}}"),
                                                               {{QStringLiteral("role"), node.kind()}});
    return ScreenText::visible(ScreenText::cardLabel(named));
}

QString cardAppName(const ScreenApp &app)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return ScreenText::visible(ScreenText::cardLabel(name));
}

// The status is done whenever the app answered, even if a leading pair says `done` is false; that
// pair is what tells the model the press did not work.
TaskToolOutcome outcome(std::vector<ScreenJSON::Pair> leading, const std::optional<Shown> &shown,
                        qint64 extraItems)
{
    // The read goes in as raw JSON without being parsed or quoted, so `shown->json` must already
    // be a complete JSON value.
    if (shown)
        leading.emplace_back(QStringLiteral("screen"), ScreenJSON::Value(ScreenJSON::Raw{shown->json}));
    else
        leading.emplace_back(QStringLiteral("note"), ScreenJSON::Value(readNote()));
    TaskToolOutcome result;
    result.content = ScreenJSON::object(leading);
    // With no read and no extra items the count is 0, and `items` then returns none instead of a
    // text about zero items.
    result.sent = ScreenText::items((shown ? shown->items : 0) + extraItems);
    result.status = TaskStepOutcome::done;
    return result;
}

TaskToolOutcome timedOut(const QString &note)
{
    TaskToolOutcome result;
    result.content = ScreenJSON::object({{QStringLiteral("note"), ScreenJSON::Value(note)}});
    result.status = TaskStepOutcome::failed;
    return result;
}

} // namespace ScreenActed

std::optional<QString> ScreenTapTool::checkArguments(const TaskArguments &arguments)
{
    if (!ScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    std::optional<bool> longPress;
    try {
        longPress = arguments.boolean(QStringLiteral("long"));
    } catch (const std::exception &) {
        // A value that is neither a flag nor its text asks for nothing a
        // plain click would not do; it is ignored.
        longPress = std::nullopt;
    }
    // Only a readable true is refused. A missing flag, false and an unreadable value all continue
    // as a plain click.
    if (longPress.value_or(false))
        return QStringLiteral("long is not available on this computer");
    return std::nullopt;
}

QString ScreenTapTool::detail(const ScreenNode &node, const ScreenApp &app)
{
    return ScreenText::fill(QStringLiteral("“{{label}}” in {{app}}"),
                               {{QStringLiteral("label"), ScreenActed::cardLabel(node)},
                                {QStringLiteral("app"), ScreenActed::cardAppName(app)}});
}

QString ScreenTapTool::cannotTapReason()
{
    return QStringLiteral("this item cannot be tapped");
}

QString ScreenTapTool::noItemReason()
{
    return QStringLiteral("no item has this id; read the screen again with screen_read");
}

namespace ScreenActed {

// The permission checks come before the read, so a refusal costs no walk of the app. Each refusal
// returns none, which `outcome` turns into the note asking for screen_read.
QCoro::Task<std::optional<Shown>> shownAfter(ScreenCallRef call, ScreenPlan plan,
                                             std::shared_ptr<ScreenAccess> access)
{
    const std::optional<QString> appKey = ScreenApproval::appKey(plan.app);
    if (plan.reach != ScreenReach::ordinary || !appKey)
        co_return std::nullopt;
    if (!access->errands.isAllowed(call->errand, QStringLiteral("screen.read"), *appKey))
        co_return std::nullopt;
    if (access->level(QStringLiteral("screen_read")) == TaskPermissionLevel::never)
        co_return std::nullopt;
    QCoro::Task<std::optional<ScreenRead>> settling = access->settledRead(call, plan.app);
    const std::optional<ScreenRead> read = co_await std::move(settling);
    if (!read)
        co_return std::nullopt;
    co_return Shown{read->json(), qint64(read->items().size())};
}

// The order of the cases matters: a stop wins over any result, and an unknown result ends here
// because nobody can tell whether the action took place. Neither records an allowance or reads the
// screen.
QCoro::Task<TaskToolOutcome> settle(ScreenCallRef call, const ScreenTool &tool, ScreenPlan plan,
                                    std::shared_ptr<ScreenAccess> access, ScreenActionOutcome acted,
                                    QString timedOutNote, QString key)
{
    if (acted.stopped)
        co_return ScreenAccess::stoppedOutcome();
    if (acted.result == AccessibleActionResult::unknown)
        co_return timedOut(timedOutNote);
    // Any remaining result other than done is still an answer: `key` becomes false and the screen
    // may be shown, but no allowance is recorded.
    const bool done = acted.result == AccessibleActionResult::done;
    if (done)
        access->recordAllowance(*call, tool, plan);
    QCoro::Task<std::optional<Shown>> showing = shownAfter(call, plan, access);
    const std::optional<Shown> shown = co_await std::move(showing);
    co_return outcome({{key, ScreenJSON::Value(done)}}, shown);
}

} // namespace ScreenActed

std::optional<ScreenTapTool::Target> ScreenTapTool::findTarget(const ScreenAccess &access,
                                                                     const ScreenItem &item,
                                                                     const ScreenNode &node,
                                                                     ScreenQueries &queries,
                                                                     ScreenProcesses &processes)
{
    const qint32 own = access.system->own();
    // The stricter of the two reaches applies, so neither source can loosen the other. It is
    // worked out when a target is returned, after any ancestor search has used `processes`.
    const auto reached = [&](AccessibleElementRef element) {
        return Target{std::move(element), ScreenReaches::stricter(item.reach(own), processes.reach())};
    };
    if (node.press)
        return reached(node.element);
    const std::optional<AccessibleElementList> chain = access.ancestors(node.element, item.window, queries, processes);
    if (!chain)
        return std::nullopt;
    // For a text inside a button inside a pressable row, the text offers no press, the button
    // does, and the row is never asked. An empty chain falls through to none.
    for (const AccessibleElementRef &ancestor : *chain) {
        // Checked on both sides of the request, so a limit reached before or during it is noticed
        // before the answer is used.
        queries.check();
        const QStringList actions = ancestor->actionNames();
        queries.check();
        if (!ScreenRoles::presses(actions))
            continue;
        // The nearest pressable element decides: pressing a farther one
        // past a protected helper would act where the tools must not.
        if (access.elementReach(ancestor, item, processes) == ScreenReach::protected_)
            return std::nullopt;
        return reached(ancestor);
    }
    return std::nullopt;
}

QCoro::Task<ScreenPlan> ScreenTapTool::plan(std::shared_ptr<ScreenCall> call,
                                                  std::shared_ptr<ScreenAccess> access) const
{
    const QString id = ScreenArguments::node(call->arguments).value_or(QString());
    // Carries the item and its target back from the queue together, so the card and the press are
    // based on the same lookup.
    struct Found
    {
        ScreenItem item;
        std::optional<Target> target;
    };
    std::function<Found()> work = [call, access, id]() {
        ScreenItem item = access->item(*call, id);
        ScreenQueries queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), call->stop,
                                                          ScreenQueries::kCallMilliseconds, access->clock);
        ScreenProcesses processes(item.app, access->system->own(), *access->system, ScreenReach::askEveryTime);
        std::optional<Target> target = findTarget(*access, item, item.node, queries, processes);
        return Found{std::move(item), std::move(target)};
    };
    QCoro::Task<Found> queued = access->onQueue<Found>(std::move(work));
    Found found = co_await std::move(queued);
    if (!found.target)
        throw ScreenAccess::refusal(cannotTapReason());

    // The fields are copied out before `found.item` is moved into the plan, so the move has to
    // stay last. The detail names the item asked for, while `target` may be its ancestor.
    ScreenPlan made;
    made.app = found.item.app;
    made.reach = found.target->reach;
    made.target = found.target->element;
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(found.item.node, found.item.app);
    made.item = std::move(found.item);
    co_return made;
}

QCoro::Task<TaskToolOutcome> ScreenTapTool::run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                                   std::shared_ptr<ScreenAccess> access) const
{
    if (!plan.item || !plan.target)
        throw ScreenAccess::refusal(noItemReason());
    // These copies serve the lambdas that run on the queue, and they leave `plan` free to be moved
    // into `settle` afterwards.
    const ScreenItem item = *plan.item;
    const AccessibleElementRef planned = plan.target;
    const ScreenReach reach = plan.reach;

    // Right before the press: the item is still what the read showed, and
    // what would be pressed now is exactly the planned element.
    std::function<AccessibleElementRef()> recheck = [call, access, item, planned, reach]() {
        ScreenQueries queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), call->stop,
                                                          ScreenQueries::kCallMilliseconds, access->clock);
        ScreenProcesses processes(item.app, access->system->own(), *access->system, reach);
        const std::optional<ScreenNode> fresh = access->liveNode(item, queries, processes);
        if (!fresh)
            throw ScreenAccess::refusal(ScreenQueries::screenChangedReason());
        // Searches from the fresh node, not the stored one, so an item that has lost its press
        // action since the plan is not pressed on old information.
        const std::optional<Target> candidate = findTarget(*access, item, *fresh, queries, processes);
        if (!candidate)
            throw ScreenAccess::refusal(cannotTapReason());
        // If the text now sits in a different button, the search still succeeds but finds another
        // element. The press is refused, since the card was made for the planned one.
        if (!candidate->element->isSameElement(*planned))
            throw ScreenAccess::refusal(ScreenQueries::screenChangedReason());
        access->checkUnchanged(item, processes, reach);
        return candidate->element;
    };
    // Receives the element that `recheck` returned; when `recheck` throws, there is no element to
    // press.
    std::function<ScreenActionOutcome(AccessibleElementRef)> pressing = [call](AccessibleElementRef element) {
        return ScreenActions::press(*element, *call->stop);
    };
    QCoro::Task<ScreenActionOutcome> acting = access->onQueueChecked<AccessibleElementRef, ScreenActionOutcome>(
        {QString::fromLatin1(kName)}, call->stop, std::move(recheck), std::move(pressing));
    const ScreenActionOutcome pressed = co_await std::move(acting);
    // `settle` takes the tool by reference and a coroutine does not copy what a reference points
    // to, so this tool must stay alive until the wait below ends.
    QCoro::Task<TaskToolOutcome> settling = ScreenActed::settle(
        call, *this, std::move(plan), access, pressed, ScreenActed::tapTimedOutNote(), QStringLiteral("done"));
    co_return co_await std::move(settling);
}
