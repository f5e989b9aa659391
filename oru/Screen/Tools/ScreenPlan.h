#pragma once
// What a screen call means to do, decided before anything is touched: the
// app, how far the call may go in it, the item and element it targets, and
// the card the person sees. Also the keys and texts of the approval step.
#include "oru/Errands/Runtime/TaskApproval.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/Read/ScreenRead.h"

#include <QString>

#include <optional>

struct ScreenPlan
{
    ScreenApp app;
    ScreenReach reach = ScreenReach::ordinary;
    std::optional<ScreenItem> item;
    // The element the action touches; null for calls that only read.
    AccessibleElementRef target;
    QString heading;
    QString detail;
};

namespace ScreenApproval {

// The app has a vouched identity and no app id that contradicts it.
bool verified(const ScreenApp &app);
// team "/" identifier; none without a verified identity.
std::optional<QString> appKey(const ScreenApp &app);
// The app id, else the pid in decimal.
QString manualKey(const ScreenApp &app);

QString protectedText();
QString everyTimeWarning();   // verified app on the ask-every-time list
QString unverifiedWarning();  // nobody vouches for the app

// The card of a call of `toolName` with this plan. Every-time cards carry a
// warning and never offer allowing for the rest of the errand.
TaskApproval card(const QString &toolName, const ScreenPlan &plan);

// What the model gets when the person declined the card.
const TaskToolOutcome &declined();

} // namespace ScreenApproval
