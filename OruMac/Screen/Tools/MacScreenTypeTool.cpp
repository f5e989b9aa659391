/*
 * Puts text into one field of the latest read, either in place of what it holds or after it.
 * Planning checks that the field can take the write and shows the person the whole text. Running
 * finds the field again, works out the value from its present content and writes it in the same
 * queued step. After a confirmed write the field is read back, the allowance is recorded and the
 * screen is read if that is allowed. Failing to read back does not turn the write into a failure.
 */
#include "OruMac/Screen/Tools/MacScreenTypeTool.h"

#include "OruMac/Platform/Log.h"
#include "OruMac/Screen/MacScreenRoles.h"
#include "OruMac/Screen/MacScreenScalars.h"
#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

std::optional<QString> MacScreenTypeTool::checkArguments(const TaskArguments &arguments)
{
    if (!MacScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    if (!MacScreenArguments::text(arguments))
        return QStringLiteral("text must be 1 to 2,000 characters");
    if (!append(arguments))
        return appendReason();
    return std::nullopt;
}

// The empty result is kept apart from false: absent means replace, while an unreadable value must
// be refused by the caller.
std::optional<bool> MacScreenTypeTool::append(const TaskArguments &arguments)
{
    try {
        return arguments.boolean(QStringLiteral("append")).value_or(false);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString MacScreenTypeTool::appendReason()
{
    return QStringLiteral("append must be true or false");
}

// The order decides which reason is given: a password field gets its own message before the
// general test can call it an item that takes no text. It is used on the planned node and again on
// the live one, since a field can change in between.
std::optional<QString> MacScreenTypeTool::fieldProblem(const MacScreenNode &node, bool append)
{
    if (node.secure)
        return QStringLiteral("This is a password field. Ask the person to type the password.");
    if (!MacScreenRoles::textEntry().contains(node.role) || !node.settable || node.blind)
        return QStringLiteral("this item does not take text");
    // Replacing does not depend on the old text, so the checks below are only for appending.
    if (!append)
        return std::nullopt;
    if (!node.valueKnown)
        return QStringLiteral(
            "Oru cannot read the text in this field now. Replace the text instead, or read the screen again.");
    // An append sets the old value and the new text together. From a shortened value it would wipe
    // everything past the cut, so it is refused.
    if (node.valueCut)
        return QStringLiteral("This field holds too much text to add to. Replace the text instead.");
    return std::nullopt;
}

QString MacScreenTypeTool::detail(const MacScreenNode &node, const MacScreenApp &app, bool append,
                                  const QString &text)
{
    const QString where = MacScreenText::fill(QStringLiteral("In “{{label}}” in {{app}}"),
                                              {{QStringLiteral("label"), MacScreenActed::cardLabel(node)},
                                               {QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
    const QString how = append ? QStringLiteral("Adds to the text in the field")
                               : QStringLiteral("Replaces the text in the field");
    // The whole text, so the person approves exactly what will be written.
    return where + QLatin1Char('\n') + how + QLatin1Char('\n') + MacScreenText::visible(text);
}

// With "abc" in the field and "de" as the text, appending gives "abcde" and replacing gives "de".
// A known but absent value counts as empty, so `fieldProblem` must have passed first: it turns
// away an append to a value that could not be read.
QString MacScreenTypeTool::newText(const MacScreenNode &fresh, bool append, const QString &text)
{
    return append ? fresh.value.value_or(QString()) + text : text;
}

// Compares roles because the element may have become something else since the plan. At most
// `kReadBackScalars` scalars are returned: a field of 350 gives its first 300.
std::optional<QString> MacScreenTypeTool::readBackText(const MacScreenNode &fresh, const MacScreenNode &planned)
{
    if (fresh.secure || fresh.blind || !fresh.valueKnown || fresh.role != planned.role)
        return std::nullopt;
    return MacScreenScalars::prefix(fresh.value.value_or(QString()), kReadBackScalars);
}

// Sets the value directly and turns to the keyboard only after a refusal, when nobody has stopped
// the call and a keyboard was given.
MacScreenActionOutcome MacScreenTypeTool::write(const MacAXElement &field, const QString &text,
                                                const MacScreenStop &stop) const
{
    MacScreenActionOutcome written = MacScreenActions::write(field, text, stop);
    // Only a plain refusal falls back: after a time-out the text may be in
    // the field already, and typing it again would double it.
    if (written.result != MacAXActionResult::failed || written.stopped || !m_keyboard)
        return written;
    qCInfo(ORU_LOG_MAC("screen")) << "the field refused its value; typing the text instead";
    // The keyboard gets the same full value as the direct write, so for an append it includes the
    // text that was already there.
    const MacAXActionResult typed = m_keyboard(field, text, stop);
    // The stop is read after the typing, so one that came while it was going on is reported as
    // stopped, whatever the typing returned.
    return MacScreenActionOutcome{typed, stop.isStopped()};
}

// Only fetching the item needs the queue. The field is judged here so that the person is not asked
// about a write that would be refused anyway.
QCoro::Task<MacScreenPlan> MacScreenTypeTool::plan(std::shared_ptr<MacScreenCall> call,
                                                   std::shared_ptr<MacScreenAccess> access) const
{
    const QString id = MacScreenArguments::node(call->arguments).value_or(QString());
    const std::optional<bool> appending = append(call->arguments);
    if (!appending)
        throw MacScreenAccess::refusal(appendReason());
    std::function<MacScreenItem()> work = [call, access, id]() { return access->item(*call, id); };
    QCoro::Task<MacScreenItem> queued = access->onQueue<MacScreenItem>(std::move(work));
    MacScreenItem item = co_await std::move(queued);
    if (const std::optional<QString> problem = fieldProblem(item.node, *appending))
        throw MacScreenAccess::refusal(*problem);

    MacScreenPlan made;
    made.app = item.app;
    made.reach = item.reach(access->system->own());
    made.target = item.node.element;
    made.heading = QString::fromLatin1(kHeading);
    // The card gets the text of the call itself and not the combined value; its second line says
    // whether that text is added or replaces.
    made.detail = detail(item.node, item.app, *appending, MacScreenArguments::text(call->arguments).value_or(QString()));
    made.item = std::move(item);
    co_return made;
}

// Reads the arguments again from the call, then checks and writes in one step. A stop or an
// unknown result ends early, and a refusal shows the screen with `done` false and records no
// allowance.
QCoro::Task<TaskToolOutcome> MacScreenTypeTool::run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                                    std::shared_ptr<MacScreenAccess> access) const
{
    const std::optional<QString> text = MacScreenArguments::text(call->arguments);
    if (!plan.item || !text)
        throw MacScreenAccess::refusal(MacScreenTapTool::noItemReason());
    const std::optional<bool> appending = append(call->arguments);
    if (!appending)
        throw MacScreenAccess::refusal(appendReason());
    const MacScreenItem item = *plan.item;
    const MacScreenReach reach = plan.reach;
    const bool adding = *appending;

    struct Ready
    {
        MacAXElementRef field;
        QString value;
    };
    // Right before the write: the field is still the one on the card and
    // still takes this write; an append adds to what it holds now.
    std::function<Ready()> recheck = [call, access, item, reach, adding, text = *text]() {
        MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::screenChangedReason(), call->stop,
                                                          MacScreenQueries::kCallMilliseconds, access->clock);
        MacScreenProcesses processes(item.app, access->system->own(), *access->system, reach);
        const std::optional<MacScreenNode> fresh = access->liveNode(item, queries, processes);
        if (!fresh)
            throw MacScreenAccess::refusal(MacScreenQueries::screenChangedReason());
        // The live field is judged again: it may have turned into a password field, or its text
        // may have grown too long to add to.
        if (const std::optional<QString> problem = fieldProblem(*fresh, adding))
            throw MacScreenAccess::refusal(*problem);
        access->checkUnchanged(item, processes, reach);
        // The value is built from the fresh node, so text the person added after approving is
        // kept. If the field went from "abc" to "abcx", appending "de" writes "abcxde".
        return Ready{fresh->element, newText(*fresh, adding, text)};
    };
    // This closure uses the tool itself for its keyboard, so the tool has to outlive the queued
    // step.
    std::function<MacScreenActionOutcome(Ready)> writing = [this, call](Ready ready) {
        return write(*ready.field, ready.value, *call->stop);
    };
    QCoro::Task<MacScreenActionOutcome> acting = access->onQueueChecked<Ready, MacScreenActionOutcome>(
        {QString::fromLatin1(kName)}, call->stop, std::move(recheck), std::move(writing));
    const MacScreenActionOutcome written = co_await std::move(acting);

    if (written.stopped)
        co_return MacScreenAccess::stoppedOutcome();
    if (written.result == MacAXActionResult::unknown)
        co_return MacScreenActed::timedOut(MacScreenActed::changeTimedOutNote());
    if (written.result == MacAXActionResult::failed) {
        QCoro::Task<std::optional<MacScreenActed::Shown>> showing = MacScreenActed::shownAfter(call, plan, access);
        const std::optional<MacScreenActed::Shown> shown = co_await std::move(showing);
        co_return MacScreenActed::outcome({{QStringLiteral("done"), MacScreenJSON::Value(false)}}, shown);
    }

    // The field is read back before the screen read, which may wait for the app to settle.
    QCoro::Task<std::optional<QString>> reading = readBack(call, item, access);
    const std::optional<QString> holds = co_await std::move(reading);
    access->recordAllowance(*call, *this, plan);
    QCoro::Task<std::optional<MacScreenActed::Shown>> showing = MacScreenActed::shownAfter(call, plan, access);
    const std::optional<MacScreenActed::Shown> shown = co_await std::move(showing);
    std::vector<MacScreenJSON::Pair> leading{{QStringLiteral("done"), MacScreenJSON::Value(true)}};
    if (holds)
        leading.emplace_back(QStringLiteral("text"), MacScreenJSON::Value(*holds));
    // The text read back counts as one more item sent; without it nothing is added.
    co_return MacScreenActed::outcome(std::move(leading), shown, holds ? 1 : 0);
}

// Reads the same element once more after the write. Besides the typing tool's name it passes
// `screen_read`, since the content of the field goes to the model.
QCoro::Task<std::optional<QString>> MacScreenTypeTool::readBack(MacScreenCallRef call, MacScreenItem item,
                                                                std::shared_ptr<MacScreenAccess> access)
{
    const qint32 own = access->system->own();
    std::function<MacScreenNode()> work = [call, access, item, own]() {
        const MacScreenReach reach = item.reach(own);
        MacScreenProcesses processes(item.app, own, *access->system, reach);
        MacScreenQueries queries = MacScreenQueries::make(MacScreenQueries::screenChangedReason(), call->stop,
                                                          MacScreenQueries::kCallMilliseconds, access->clock);
        // The element must still belong to one of the app's processes before anything is read from
        // it.
        if (!processes.member(item.node.element->pid()))
            throw MacScreenAccess::refusal(MacScreenQueries::screenChangedReason());
        access->checkSafariPasswords(item, processes, queries);
        MacScreenNode fresh = MacScreenNode::read(item.node.element, item.node.depth, std::nullopt, queries,
                                                  processes, true);
        // Checked after the reading, so a failed check throws the fresh node away instead of
        // returning it.
        access->checkUnchanged(item, processes, reach);
        return fresh;
    };
    std::function<MacScreenNode(MacScreenNode)> finish = [](MacScreenNode fresh) { return fresh; };
    QCoro::Task<MacScreenNode> queued = access->onQueueChecked<MacScreenNode, MacScreenNode>(
        {QString::fromLatin1(kName), QStringLiteral("screen_read")}, call->stop, std::move(work), std::move(finish));
    std::optional<MacScreenNode> fresh;
    try {
        fresh = co_await std::move(queued);
    } catch (const std::exception &error) {
        // The write itself went through; the model is only not told what
        // the field holds now.
        qCInfo(ORU_LOG_MAC("screen")) << "the field could not be read back after typing:" << error.what()
                                      << "; the result leaves it out";
        co_return std::nullopt;
    }
    // `readBackText` can still leave the text out, for example when the field has become a
    // password field.
    co_return readBackText(*fresh, item.node);
}
