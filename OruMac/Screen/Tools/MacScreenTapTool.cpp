/*
 * Clicks one item of the latest read, and holds the card texts and result building that the typing
 * tool uses too. Planning finds the element that would really be pressed, which may be an ancestor
 * of the item, and puts it in the plan with its reach and the card text. Running looks the item up
 * again, repeats the same search and presses only if it ends at the planned element. The outcome
 * is then turned into a result that carries either a fresh read of the screen or a note to take
 * one.
 */
#include "OruMac/Screen/Tools/MacScreenTapTool.h"

#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/MacScreenActions.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

namespace MacScreenActed {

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

// Picks the first text that is present: shown text, then label, then hint. With none of them, a
// node whose kind is "button" becomes "an unnamed button".
QString cardLabel(const MacScreenNode &node)
{
    std::optional<QString> label = node.shownText();
    if (!label)
        label = node.label();
    if (!label)
        label = node.hint();
    // A button with no name at all still tells the person what kind of
    // thing will be clicked.
    const QString named = label ? *label : MacScreenText::fill(QStringLiteral("an unnamed {{role}}"),
                                                               {{QStringLiteral("role"), node.kind()}});
    return MacScreenText::visible(MacScreenText::cardLabel(named));
}

// Falls back to the bundle when the app has no name; with neither, the result is built from an
// empty string.
QString cardAppName(const MacScreenApp &app)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return MacScreenText::visible(MacScreenText::cardLabel(name));
}

// Builds the result for an action that got an answer. The caller's pairs come first, then either
// the screen or the note, never both. The step's status is done even when the pair says the action
// failed, since the model learns that from the content.
TaskToolOutcome outcome(std::vector<MacScreenJSON::Pair> leading, const std::optional<Shown> &shown,
                        qint64 extraItems)
{
    // `json` is already JSON text, so it goes in raw; as a plain string value it would be quoted a
    // second time.
    if (shown)
        leading.emplace_back(QStringLiteral("screen"), MacScreenJSON::Value(MacScreenJSON::Raw{shown->json}));
    else
        leading.emplace_back(QStringLiteral("note"), MacScreenJSON::Value(readNote()));
    TaskToolOutcome result;
    result.content = MacScreenJSON::object(leading);
    // The count covers the items of the read plus what the caller added: a read of 12 items and
    // one field text read back make 13.
    result.sent = MacScreenText::items((shown ? shown->items : 0) + extraItems);
    result.status = TaskStepOutcome::done;
    return result;
}

// The failed status goes with a note that the action may still have happened, so the model is told
// to read before it repeats anything.
TaskToolOutcome timedOut(const QString &note)
{
    TaskToolOutcome result;
    result.content = MacScreenJSON::object({{QStringLiteral("note"), MacScreenJSON::Value(note)}});
    result.status = TaskStepOutcome::failed;
    return result;
}

} // namespace MacScreenActed

// Only a `long` that reads as true is refused. Absent, false and unreadable values all pass as a
// plain click.
std::optional<QString> MacScreenTapTool::checkArguments(const TaskArguments &arguments)
{
    if (!MacScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    std::optional<bool> longPress;
    try {
        longPress = arguments.boolean(QStringLiteral("long"));
    } catch (const std::exception &) {
        // A value that is neither a flag nor its text asks for nothing a
        // plain click would not do; it is ignored.
        longPress = std::nullopt;
    }
    if (longPress.value_or(false))
        return QStringLiteral("long is not available on this computer");
    return std::nullopt;
}

// The label is that of the item the model named, even when the press will go to one of its
// ancestors.
QString MacScreenTapTool::detail(const MacScreenNode &node, const MacScreenApp &app)
{
    return MacScreenText::fill(QStringLiteral("“{{label}}” in {{app}}"),
                               {{QStringLiteral("label"), MacScreenActed::cardLabel(node)},
                                {QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
}

QString MacScreenTapTool::cannotTapReason()
{
    return QStringLiteral("this item cannot be tapped");
}

QString MacScreenTapTool::noItemReason()
{
    return QStringLiteral("no item has this id; read the screen again with screen_read");
}

namespace MacScreenActed {

// Takes the read that follows an action, but only where a read needs no new question: the plan's
// reach is ordinary, the app has a key, this errand already allows `screen.read` for it, and
// `screen_read` is not set to never. An empty result makes `outcome` put in the note instead, so a
// click never shows the model a screen it was not allowed to read.
QCoro::Task<std::optional<Shown>> shownAfter(MacScreenCallRef call, MacScreenPlan plan,
                                             std::shared_ptr<MacScreenAccess> access)
{
    const std::optional<QString> appKey = MacScreenApproval::appKey(plan.app);
    if (plan.reach != MacScreenReach::ordinary || !appKey)
        co_return std::nullopt;
    if (!access->errands.isAllowed(call->errand, QStringLiteral("screen.read"), *appKey))
        co_return std::nullopt;
    if (access->level(QStringLiteral("screen_read")) == TaskPermissionLevel::never)
        co_return std::nullopt;
    QCoro::Task<std::optional<MacScreenRead>> settling = access->settledRead(call, plan.app);
    const std::optional<MacScreenRead> read = co_await std::move(settling);
    if (!read)
        co_return std::nullopt;
    co_return Shown{read->json(), qint64(read->items().size())};
}

// Turns what the press reported into the tool's result. A stop is looked at first, so it wins over
// any result that came with it. An unknown result ends with the note and no new read. A refused
// press still goes on to show the screen, with the value under `key` set to false.
QCoro::Task<TaskToolOutcome> settle(MacScreenCallRef call, const MacScreenTool &tool, MacScreenPlan plan,
                                    std::shared_ptr<MacScreenAccess> access, MacScreenActionOutcome acted,
                                    QString timedOutNote, QString key)
{
    if (acted.stopped)
        co_return MacScreenAccess::stoppedOutcome();
    if (acted.result == MacAXActionResult::unknown)
        co_return timedOut(timedOutNote);
    const bool done = acted.result == MacAXActionResult::done;
    // The allowance is recorded only for a press that was confirmed; a failed, stopped or
    // unanswered one leaves none behind.
    if (done)
        access->recordAllowance(*call, tool, plan);
    QCoro::Task<std::optional<Shown>> showing = shownAfter(call, plan, access);
    const std::optional<Shown> shown = co_await std::move(showing);
    co_return outcome({{key, MacScreenJSON::Value(done)}}, shown);
}

} // namespace MacScreenActed

// Finds what a click on the item would press: the node itself if it can be pressed, else the
// nearest ancestor that offers `AXPress`. For a text inside a cell inside a button, where only the
// button offers it, the cell is passed over and the button returned. Both planning and the check
// before the press use this, so their answers can be compared.
std::optional<MacScreenTapTool::Target> MacScreenTapTool::findTarget(const MacScreenAccess &access,
                                                                     const MacScreenItem &item,
                                                                     const MacScreenNode &node,
                                                                     MacScreenQueries &queries,
                                                                     MacScreenProcesses &processes)
{
    const qint32 own = access.system->own();
    const auto reached = [&](MacAXElementRef element) {
        // The reach is worked out when a target is found, not when the search starts, so it takes
        // in what `processes` holds after the ancestors were walked.
        return Target{std::move(element), MacScreenReaches::stricter(item.reach(own), processes.reach())};
    };
    if (node.press)
        return reached(node.element);
    const std::optional<MacAXElementList> chain = access.ancestors(node.element, item.window, queries, processes);
    // Without a chain of ancestors nothing is guessed; the item counts as one that cannot be
    // tapped.
    if (!chain)
        return std::nullopt;
    for (const MacAXElementRef &ancestor : *chain) {
        queries.check();
        const QStringList actions = ancestor->actionNames();
        // Checked again because asking the element takes time; a check that throws here keeps the
        // late answer from being used.
        queries.check();
        if (!actions.contains(QStringLiteral("AXPress")))
            continue;
        // The nearest pressable element decides: pressing a farther one
        // past a protected helper would act where the tools must not.
        if (access.elementReach(ancestor, item, processes) == MacScreenReach::protected_)
            return std::nullopt;
        return reached(ancestor);
    }
    return std::nullopt;
}

// Runs the search on the queue and fills the plan with the item and the target apart: the card
// describes the item, while the press goes to the target.
QCoro::Task<MacScreenPlan> MacScreenTapTool::plan(std::shared_ptr<MacScreenCall> call,
                                                  std::shared_ptr<MacScreenAccess> access) const
{
    const QString id = MacScreenArguments::node(call->arguments).value_or(QString());
    struct Found
    {
        MacScreenItem item;
        std::optional<Target> target;
    };
    std::function<Found()> work = [call, access, id]() {
        MacScreenItem item = access->item(*call, id);
        MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::screenChangedReason(), call->stop,
                                                          MacScreenQueries::kCallMilliseconds, access->clock);
        // No reach has been approved yet, so the search starts from `askEveryTime`; `run` passes
        // the planned reach instead.
        MacScreenProcesses processes(item.app, access->system->own(), *access->system, MacScreenReach::askEveryTime);
        std::optional<Target> target = findTarget(*access, item, item.node, queries, processes);
        return Found{std::move(item), std::move(target)};
    };
    QCoro::Task<Found> queued = access->onQueue<Found>(std::move(work));
    Found found = co_await std::move(queued);
    if (!found.target)
        throw MacScreenAccess::refusal(cannotTapReason());

    MacScreenPlan made;
    made.app = found.item.app;
    made.reach = found.target->reach;
    made.target = found.target->element;
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(found.item.node, found.item.app);
    // The item is moved last because the app and the card text above are still read from it.
    made.item = std::move(found.item);
    co_return made;
}

// The press happens only after the item and the target have been found again. Any difference is
// refused rather than followed, because the person approved the planned element and not whatever
// has taken its place.
QCoro::Task<TaskToolOutcome> MacScreenTapTool::run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                                   std::shared_ptr<MacScreenAccess> access) const
{
    if (!plan.item || !plan.target)
        throw MacScreenAccess::refusal(noItemReason());
    const MacScreenItem item = *plan.item;
    const MacAXElementRef planned = plan.target;
    const MacScreenReach reach = plan.reach;

    // Right before the press: the item is still what the read showed, and
    // what would be pressed now is exactly the planned element.
    std::function<MacAXElementRef()> recheck = [call, access, item, planned, reach]() {
        MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::screenChangedReason(), call->stop,
                                                          MacScreenQueries::kCallMilliseconds, access->clock);
        MacScreenProcesses processes(item.app, access->system->own(), *access->system, reach);
        const std::optional<MacScreenNode> fresh = access->liveNode(item, queries, processes);
        if (!fresh)
            throw MacScreenAccess::refusal(MacScreenQueries::screenChangedReason());
        const std::optional<Target> candidate = findTarget(*access, item, *fresh, queries, processes);
        if (!candidate)
            throw MacScreenAccess::refusal(cannotTapReason());
        // A search that now ends at another element, such as a new button around the same text, is
        // refused even though that one could be pressed.
        if (!candidate->element->isSameElement(*planned))
            throw MacScreenAccess::refusal(MacScreenQueries::screenChangedReason());
        access->checkUnchanged(item, processes, reach);
        return candidate->element;
    };
    std::function<MacScreenActionOutcome(MacAXElementRef)> pressing = [call](MacAXElementRef element) {
        return MacScreenActions::press(*element, *call->stop);
    };
    // The check and the press are handed over together, and the press receives the element that
    // the check returned.
    QCoro::Task<MacScreenActionOutcome> acting = access->onQueueChecked<MacAXElementRef, MacScreenActionOutcome>(
        {QString::fromLatin1(kName)}, call->stop, std::move(recheck), std::move(pressing));
    const MacScreenActionOutcome pressed = co_await std::move(acting);
    // The plan can be moved away now because the closures hold their own copies. `settle` takes
    // the tool by reference, so it has to be awaited while the tool is alive.
    QCoro::Task<TaskToolOutcome> settling = MacScreenActed::settle(
        call, *this, std::move(plan), access, pressed, MacScreenActed::tapTimedOutNote(), QStringLiteral("done"));
    co_return co_await std::move(settling);
}
