#pragma once
// What a screen call means to do, decided before anything is touched: the
// app, how far the call may go in it, the item and element it targets, and
// the card the person sees. Also the keys and texts of the approval step.
#include "OruMac/Errands/Runtime/TaskApproval.h"
#include "OruMac/Errands/Runtime/TaskToolOutcome.h"
#include "OruMac/Screen/Live/MacScreenApp.h"
#include "OruMac/Screen/Read/MacScreenRead.h"

#include <QString>

#include <optional>

struct MacScreenPlan
{
    MacScreenApp app;
    MacScreenReach reach = MacScreenReach::ordinary;
    std::optional<MacScreenItem> item;
    // The element the action touches; null for calls that only read.
    MacAXElementRef target;
    QString heading;
    QString detail;
};

namespace MacScreenApproval {

// The app has a vouched identity and no app id that contradicts it.
bool verified(const MacScreenApp &app);
// team "/" identifier; none without a verified identity.
std::optional<QString> appKey(const MacScreenApp &app);
// The app id, else the pid in decimal.
QString manualKey(const MacScreenApp &app);

QString protectedText();
QString everyTimeWarning();   // verified app on the ask-every-time list
QString unverifiedWarning();  // nobody vouches for the app

// The card of a call of `toolName` with this plan. Every-time cards carry a
// warning and never offer allowing for the rest of the errand.
TaskApproval card(const QString &toolName, const MacScreenPlan &plan);

// What the model gets when the person declined the card.
const TaskToolOutcome &declined();

} // namespace MacScreenApproval
