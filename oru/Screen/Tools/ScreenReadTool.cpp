/*
 * Reads the app in front for the model in two phases. plan() finds the app and its reach and words
 * the card; run() switches the app's accessibility on where needed, reads the app, keeps the read
 * and returns it as JSON. The steps that touch the app go through the access object's queue.
 */
#include "oru/Screen/Tools/ScreenReadTool.h"

#include "oru/Screen/Tools/ScreenTapTool.h"
#include "oru/Screen/Tools/ScreenText.h"

QString ScreenReadTool::detail(const ScreenApp &app)
{
    return ScreenText::fill(QStringLiteral("{{app}} is in front."),
                               {{QStringLiteral("app"), ScreenActed::cardAppName(app)}});
}

QCoro::Task<ScreenPlan> ScreenReadTool::planFront(std::shared_ptr<ScreenCall> call,
                                                        std::shared_ptr<ScreenAccess> access)
{
    QCoro::Task<ScreenApp> finding = access->frontAppOnQueue();
    ScreenPlan made;
    made.app = co_await std::move(finding);
    made.reach = access->reach(*call, made.app);
    co_return made;
}

QCoro::Task<void> ScreenReadTool::prepare(std::shared_ptr<ScreenCall> call, ScreenApp app,
                                             QStringList names, std::shared_ptr<ScreenAccess> access)
{
    const bool answered = call->answer.has_value();
    // Both steps capture by value because the coroutine may be suspended while they run. The
    // element made by the first is the argument of the second.
    std::function<AccessibleElementRef()> element = [access, app, answered]() {
        return access->appElement(app, answered);
    };
    std::function<bool(AccessibleElementRef)> enable = [access, app, call](AccessibleElementRef made) {
        return access->enableManualAccessibility(made, app, *call);
    };
    QCoro::Task<bool> switching = access->onQueueChecked<AccessibleElementRef, bool>(std::move(names), call->stop,
                                                                               std::move(element), std::move(enable));
    const bool switchedOn = co_await std::move(switching);
    // Only a switch reported as made by this call earns the 500 ms pause; otherwise the read can
    // start at once.
    if (switchedOn) {
        QCoro::Task<void> pausing = access->pause(kManualPauseMs, call->live.cancel);
        co_await std::move(pausing);
    }
}

QCoro::Task<ScreenPlan> ScreenReadTool::plan(std::shared_ptr<ScreenCall> call,
                                                   std::shared_ptr<ScreenAccess> access) const
{
    QCoro::Task<ScreenPlan> finding = planFront(call, access);
    ScreenPlan made = co_await std::move(finding);
    made.heading = QString::fromLatin1(kHeading);
    made.detail = detail(made.app);
    co_return made;
}

QCoro::Task<TaskToolOutcome> ScreenReadTool::run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                                    std::shared_ptr<ScreenAccess> access) const
{
    const bool answered = call->answer.has_value();
    const QStringList names{QString::fromLatin1(kName)};
    // Awaited to the end before the read is queued, so the read comes after the pause and not
    // during it.
    QCoro::Task<void> preparing = prepare(call, plan.app, names, access);
    co_await std::move(preparing);

    const ScreenApp app = plan.app;
    const ScreenReach reach = plan.reach;
    std::function<ScreenRead()> reading = [access, call, app, answered, reach]() {
        return access->readFront(*call, app, answered, reach);
    };
    // Keeping is part of the queued work, so the read is stored before its ids go out in the JSON
    // below.
    std::function<ScreenRead(ScreenRead)> keeping = [access, call](ScreenRead read) {
        return access->keep(std::move(read), *call);
    };
    QCoro::Task<ScreenRead> queued = access->onQueueChecked<ScreenRead, ScreenRead>(
        names, call->stop, std::move(reading), std::move(keeping));
    const ScreenRead read = co_await std::move(queued);

    // A read that throws does not get this far, so it records no allowance. The tool object must
    // still exist here, after the suspensions above.
    access->recordAllowance(*call, *this, plan);
    TaskToolOutcome outcome;
    outcome.content = read.json();
    outcome.sent = ScreenText::items(qint64(read.items().size()));
    outcome.status = TaskStepOutcome::done;
    co_return outcome;
}
