/*
 * Holds the rules that turn a plan into an approval card, and the keys an app is known by. One
 * test of identity, verified(), decides both whether an app gets a team key and which warning an
 * every-time card carries.
 */
#include "oru/Screen/Tools/ScreenPlan.h"

namespace ScreenApproval {

bool verified(const ScreenApp &app)
{
    // A missing bundle does not count against the app, but a bundle that differs from the signed
    // identifier does, even when the signature itself is present.
    return app.signedIdentity && (!app.bundle || *app.bundle == app.signedIdentity->identifier);
}

std::optional<QString> appKey(const ScreenApp &app)
{
    if (!verified(app))
        return std::nullopt;
    return app.signedIdentity->team + QLatin1Char('/') + app.signedIdentity->identifier;
}

QString manualKey(const ScreenApp &app)
{
    return app.bundle ? *app.bundle : QString::number(app.pid);
}

QString protectedText()
{
    // Names the kinds of places, not programs: which installers, browsers and
    // password managers count is the app lists' business.
    return QStringLiteral("Oru cannot act in O.ru, a password or permission dialog, a software installer, a browser's "
                          "password settings, or a password manager on O.ru's list.");
}

QString everyTimeWarning()
{
    return QStringLiteral("This app can change what O.ru may do, or run commands. Oru asks before each step here.");
}

QString unverifiedWarning()
{
    return QStringLiteral("O.ru cannot check who made this app. Oru asks before each step here.");
}

TaskApproval card(const QString &toolName, const ScreenPlan &plan)
{
    const bool everyTime = plan.reach == ScreenReach::askEveryTime;
    // Other reaches leave the warning unset and offer approval for the whole errand.
    TaskApproval approval;
    approval.toolName = toolName;
    approval.heading = plan.heading;
    approval.detail = plan.detail;
    approval.offersForErrand = !everyTime;
    if (everyTime)
        approval.warning = verified(plan.app) ? everyTimeWarning() : unverifiedWarning();
    return approval;
}

const TaskToolOutcome &declined()
{
    return TaskToolOutcome::declined();
}

} // namespace ScreenApproval
