/*
 * Reads the app in front and returns it to the model as JSON. plan finds that app and its reach
 * and words the card; run then works on the planned app and does not look for the front one again.
 * In run, prepare has to finish before the read is queued, and the read is kept before its content
 * is sent.
 */
#include "OruMac/Screen/Tools/MacScreenReadTool.h"

#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

QString MacScreenReadTool::detail(const MacScreenApp &app)
{
    return MacScreenText::fill(QStringLiteral("{{app}} is in front."),
                               {{QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
}

QCoro::Task<MacScreenPlan> MacScreenReadTool::planFront(std::shared_ptr<MacScreenCall> call,
                                                        std::shared_ptr<MacScreenAccess> access)
{
    QCoro::Task<MacScreenApp> finding = access->frontAppOnQueue();
    MacScreenPlan made;
    made.app = co_await std::move(finding);
    made.reach = access->reach(*call, made.app);
    co_return made;
}

QCoro::Task<void> MacScreenReadTool::prepare(std::shared_ptr<MacScreenCall> call, MacScreenApp app,
                                             QStringList names, std::shared_ptr<MacScreenAccess> access)
{
    const bool answered = call->answer.has_value();
    std::function<MacAXElementRef()> element = [access, app, answered]() {
        return access->appElement(app, answered);
    };
    std::function<bool(MacAXElementRef)> enable = [access, app, call](MacAXElementRef made) {
        return access->enableManualAccessibility(made, app, *call);
    };
    QCoro::Task<bool> switching = access->onQueueChecked<MacAXElementRef, bool>(std::move(names), call->stop,
                                                                               std::move(element), std::move(enable));
    const bool switchedOn = co_await std::move(switching);
    // The wait follows only a real switch, so an app that needed none is read at once. It is given
    // the call's cancel, as the queue step above is given its stop.
    if (switchedOn) {
        QCoro::Task<void> pausing = access->pause(kManualPauseMs, call->live.cancel);
        co_await std::move(pausing);
    }
}

QCoro::Task<MacScreenPlan> MacScreenReadTool::plan(std::shared_ptr<MacScreenCall> call,
                                                   std::shared_ptr<MacScreenAccess> access) const
{
    QCoro::Task<MacScreenPlan> finding = planFront(call, access);
    MacScreenPlan made = co_await std::move(finding);
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(made.app);
    co_return made;
}

QCoro::Task<TaskToolOutcome> MacScreenReadTool::run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                                    std::shared_ptr<MacScreenAccess> access) const
{
    const bool answered = call->answer.has_value();
    const QStringList names{QString::fromLatin1(kName)};
    // Awaited before the read is queued; otherwise an app that builds its tree on demand could be
    // read while the tree is still missing.
    QCoro::Task<void> preparing = prepare(call, plan.app, names, access);
    co_await std::move(preparing);

    const MacScreenApp app = plan.app;
    const MacScreenReach reach = plan.reach;
    std::function<MacScreenRead()> reading = [access, call, app, answered, reach]() {
        return access->readFront(*call, app, answered, reach);
    };
    // Takes what reading returned. The JSON and the item count below come from the read that keep
    // hands back, so the model sees the ids of the kept read.
    std::function<MacScreenRead(MacScreenRead)> keeping = [access, call](MacScreenRead read) {
        return access->keep(std::move(read), *call);
    };
    QCoro::Task<MacScreenRead> queued = access->onQueueChecked<MacScreenRead, MacScreenRead>(
        names, call->stop, std::move(reading), std::move(keeping));
    const MacScreenRead read = co_await std::move(queued);

    // Reached only when both queue steps went through; an exception from either one leaves the
    // coroutine first, and no allowance is recorded.
    access->recordAllowance(*call, *this, plan);
    TaskToolOutcome outcome;
    outcome.content = read.json();
    outcome.sent = MacScreenText::items(qint64(read.items().size()));
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}
