#include "oru/Screen/Tools/ScreenTypeTool.h"

#include "oru/Platform/Log.h"
#include "oru/Screen/ScreenScalars.h"
#include "oru/Screen/Tools/ScreenArguments.h"
#include "oru/Screen/Tools/ScreenTapTool.h"
#include "oru/Screen/Tools/ScreenText.h"

std::optional<QString> ScreenTypeTool::checkArguments(const TaskArguments &arguments)
{
    if (!ScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    if (!ScreenArguments::text(arguments))
        return QStringLiteral("text must be 1 to 2,000 characters");
    if (!append(arguments))
        return appendReason();
    return std::nullopt;
}

std::optional<bool> ScreenTypeTool::append(const TaskArguments &arguments)
{
    try {
        return arguments.boolean(QStringLiteral("append")).value_or(false);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString ScreenTypeTool::appendReason()
{
    return QStringLiteral("append must be true or false");
}

std::optional<QString> ScreenTypeTool::fieldProblem(const ScreenNode &node, bool append)
{
    if (node.secure)
        return QStringLiteral("This is a password field. Ask the person to type the password.");
    if (!node.takesText() || !node.settable || node.blind)
        return QStringLiteral("this item does not take text");
    if (!append)
        return std::nullopt;
    if (!node.valueKnown)
        return QStringLiteral(
            "Oru cannot read the text in this field now. Replace the text instead, or read the screen again.");
    if (node.valueCut)
        return QStringLiteral("This field holds too much text to add to. Replace the text instead.");
    return std::nullopt;
}

QString ScreenTypeTool::detail(const ScreenNode &node, const ScreenApp &app, bool append,
                                  const QString &text)
{
    const QString where = ScreenText::fill(QStringLiteral("In “{{label}}” in {{app}}"),
                                              {{QStringLiteral("label"), ScreenActed::cardLabel(node)},
                                               {QStringLiteral("app"), ScreenActed::cardAppName(app)}});
    const QString how = append ? QStringLiteral("Adds to the text in the field")
                               : QStringLiteral("Replaces the text in the field");
    // The whole text, so the person approves exactly what will be written.
    return where + QLatin1Char('\n') + how + QLatin1Char('\n') + ScreenText::visible(text);
}

QString ScreenTypeTool::newText(const ScreenNode &fresh, bool append, const QString &text)
{
    return append ? fresh.value.value_or(QString()) + text : text;
}

std::optional<QString> ScreenTypeTool::readBackText(const ScreenNode &fresh, const ScreenNode &planned)
{
    if (fresh.secure || fresh.blind || !fresh.valueKnown || fresh.role != planned.role)
        return std::nullopt;
    return ScreenScalars::prefix(fresh.value.value_or(QString()), kReadBackScalars);
}

ScreenActionOutcome ScreenTypeTool::write(const AccessibleElement &field, const QString &text,
                                                const ScreenStop &stop) const
{
    ScreenActionOutcome written = ScreenActions::write(field, text, stop);
    // Only a plain refusal falls back: after a time-out the text may be in
    // the field already, and typing it again would double it.
    if (written.result != AccessibleActionResult::failed || written.stopped || !m_keyboard)
        return written;
    qCInfo(ORU_LOG_APP("screen")) << "the field refused its value; typing the text instead";
    const AccessibleActionResult typed = m_keyboard(field, text, stop);
    return ScreenActionOutcome{typed, stop.isStopped()};
}

QCoro::Task<ScreenPlan> ScreenTypeTool::plan(std::shared_ptr<ScreenCall> call,
                                                   std::shared_ptr<ScreenAccess> access) const
{
    const QString id = ScreenArguments::node(call->arguments).value_or(QString());
    const std::optional<bool> appending = append(call->arguments);
    if (!appending)
        throw ScreenAccess::refusal(appendReason());
    std::function<ScreenItem()> work = [call, access, id]() { return access->item(*call, id); };
    QCoro::Task<ScreenItem> queued = access->onQueue<ScreenItem>(std::move(work));
    ScreenItem item = co_await std::move(queued);
    if (const std::optional<QString> problem = fieldProblem(item.node, *appending))
        throw ScreenAccess::refusal(*problem);

    ScreenPlan made;
    made.app = item.app;
    made.reach = item.reach(access->system->own());
    made.target = item.node.element;
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(item.node, item.app, *appending, ScreenArguments::text(call->arguments).value_or(QString()));
    made.item = std::move(item);
    co_return made;
}

QCoro::Task<TaskToolOutcome> ScreenTypeTool::run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                                    std::shared_ptr<ScreenAccess> access) const
{
    const std::optional<QString> text = ScreenArguments::text(call->arguments);
    if (!plan.item || !text)
        throw ScreenAccess::refusal(ScreenTapTool::noItemReason());
    const std::optional<bool> appending = append(call->arguments);
    if (!appending)
        throw ScreenAccess::refusal(appendReason());
    const ScreenItem item = *plan.item;
    const ScreenReach reach = plan.reach;
    const bool adding = *appending;

    struct Ready
    {
        AccessibleElementRef field;
        QString value;
    };
    // Right before the write: the field is still the one on the card and
    // still takes this write; an append adds to what it holds now.
    std::function<Ready()> recheck = [call, access, item, reach, adding, text = *text]() {
        ScreenQueries queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), call->stop,
                                                          ScreenQueries::kCallMilliseconds, access->clock);
        ScreenProcesses processes(item.app, access->system->own(), *access->system, reach);
        const std::optional<ScreenNode> fresh = access->liveNode(item, queries, processes);
        if (!fresh)
            throw ScreenAccess::refusal(ScreenQueries::screenChangedReason());
        if (const std::optional<QString> problem = fieldProblem(*fresh, adding))
            throw ScreenAccess::refusal(*problem);
        access->checkUnchanged(item, processes, reach);
        return Ready{fresh->element, newText(*fresh, adding, text)};
    };
    std::function<ScreenActionOutcome(Ready)> writing = [this, call](Ready ready) {
        return write(*ready.field, ready.value, *call->stop);
    };
    QCoro::Task<ScreenActionOutcome> acting = access->onQueueChecked<Ready, ScreenActionOutcome>(
        {QString::fromLatin1(kName)}, call->stop, std::move(recheck), std::move(writing));
    const ScreenActionOutcome written = co_await std::move(acting);

    if (written.stopped)
        co_return ScreenAccess::stoppedOutcome();
    if (written.result == AccessibleActionResult::unknown)
        co_return ScreenActed::timedOut(ScreenActed::changeTimedOutNote());
    if (written.result == AccessibleActionResult::failed) {
        QCoro::Task<std::optional<ScreenActed::Shown>> showing = ScreenActed::shownAfter(call, plan, access);
        const std::optional<ScreenActed::Shown> shown = co_await std::move(showing);
        co_return ScreenActed::outcome({{QStringLiteral("done"), ScreenJSON::Value(false)}}, shown);
    }

    QCoro::Task<std::optional<QString>> reading = readBack(call, item, access);
    const std::optional<QString> holds = co_await std::move(reading);
    access->recordAllowance(*call, *this, plan);
    QCoro::Task<std::optional<ScreenActed::Shown>> showing = ScreenActed::shownAfter(call, plan, access);
    const std::optional<ScreenActed::Shown> shown = co_await std::move(showing);
    std::vector<ScreenJSON::Pair> leading{{QStringLiteral("done"), ScreenJSON::Value(true)}};
    if (holds)
        leading.emplace_back(QStringLiteral("text"), ScreenJSON::Value(*holds));
    co_return ScreenActed::outcome(std::move(leading), shown, holds ? 1 : 0);
}

QCoro::Task<std::optional<QString>> ScreenTypeTool::readBack(ScreenCallRef call, ScreenItem item,
                                                                std::shared_ptr<ScreenAccess> access)
{
    const qint32 own = access->system->own();
    std::function<ScreenNode()> work = [call, access, item, own]() {
        const ScreenReach reach = item.reach(own);
        ScreenProcesses processes(item.app, own, *access->system, reach);
        ScreenQueries queries = ScreenQueries::make(ScreenQueries::screenChangedReason(), call->stop,
                                                          ScreenQueries::kCallMilliseconds, access->clock);
        if (!processes.member(item.node.element->pid()))
            throw ScreenAccess::refusal(ScreenQueries::screenChangedReason());
        access->checkBrowserPasswords(item, processes, queries);
        ScreenNode fresh = ScreenNode::read(item.node.element, item.node.depth, std::nullopt, queries,
                                                  processes, true);
        access->checkUnchanged(item, processes, reach);
        return fresh;
    };
    std::function<ScreenNode(ScreenNode)> finish = [](ScreenNode fresh) { return fresh; };
    QCoro::Task<ScreenNode> queued = access->onQueueChecked<ScreenNode, ScreenNode>(
        {QString::fromLatin1(kName), QStringLiteral("screen_read")}, call->stop, std::move(work), std::move(finish));
    std::optional<ScreenNode> fresh;
    try {
        fresh = co_await std::move(queued);
    } catch (const std::exception &error) {
        // The write itself went through; the model is only not told what
        // the field holds now.
        qCInfo(ORU_LOG_APP("screen")) << "the field could not be read back after typing:" << error.what()
                                      << "; the result leaves it out";
        co_return std::nullopt;
    }
    co_return readBackText(*fresh, item.node);
}
