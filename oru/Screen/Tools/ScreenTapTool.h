#pragma once
// screen_tap: presses one item of the errand's latest read in the app in
// front. An item that cannot be pressed itself (a text or an image inside a
// button) is pressed through its nearest pressable ancestor in the same
// window; the card still names what the model asked for, and the last check
// before the press insists on exactly the element that was planned.
//
// The pieces every acting tool shares live here too: the card's label and
// app name, and the result that follows an action (the screen shown again, or
// a note telling the model to read it).
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/AccessibleElement.h"
#include "oru/Screen/ScreenActions.h"
#include "oru/Screen/ScreenJSON.h"
#include "oru/Screen/ScreenNode.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include <QString>

#include <optional>
#include <vector>

namespace ScreenActed {

// What the model is told after an action whose screen cannot be shown.
QString readNote();
// The note of an action whose app did not answer in time.
QString tapTimedOutNote();
QString changeTimedOutNote();

// The card's name for a node: what it shows, else its label, else its hint,
// else "an unnamed button" and the like; cut for the card and made visible.
QString cardLabel(const ScreenNode &node);
// The card's name for an app: its name, else its package, else nothing;
// cut for the card and made visible.
QString cardAppName(const ScreenApp &app);

// The screen read after an action, when one may be shown: its document and
// how many items it lists.
struct Shown
{
    QString json;
    qint64 items = 0;
};

// The result object after an action that the app answered: the leading
// pairs (such as "done" or "moved"), then "screen" with the read inserted
// unchanged, or the read note when no read may be shown. `sent` counts the
// read's items plus `extraItems`.
TaskToolOutcome outcome(std::vector<ScreenJSON::Pair> leading, const std::optional<Shown> &shown,
                        qint64 extraItems = 0);
// The outcome of an action the app did not answer in time.
TaskToolOutcome timedOut(const QString &note);

// The screen after an action, when the model may see it without a new card:
// the app is of ordinary reach with a verified identity, the person allowed
// reading it for the rest of the errand, and reading is not turned off. Then
// the screen is read once it settled (none when no read came); else none.
QCoro::Task<std::optional<Shown>> shownAfter(ScreenCallRef call, ScreenPlan plan,
                                             std::shared_ptr<ScreenAccess> access);

// What a press or a move the app was asked for comes to: stopped, timed out
// with `timedOutNote`, or `key` telling whether it was done followed by the
// screen after it. An action that was done counts as allowed for the rest of
// the errand.
QCoro::Task<TaskToolOutcome> settle(ScreenCallRef call, const ScreenTool &tool, ScreenPlan plan,
                                    std::shared_ptr<ScreenAccess> access, ScreenActionOutcome acted,
                                    QString timedOutNote, QString key);

} // namespace ScreenActed

class ScreenTapTool final : public ScreenNamedTool<ScreenTapTool>
{
public:
    static constexpr const char *kName = "screen_tap";
    static constexpr const char *kRow = "screen.act";
    static constexpr const char *kHeading = "Oru wants to click";

    QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                    std::shared_ptr<ScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access) const override;

    // What a tap presses and how far that reaches.
    struct Target
    {
        AccessibleElementRef element;
        ScreenReach reach = ScreenReach::ordinary;
    };
    // The node's own element when it can be pressed, else its nearest
    // pressable ancestor inside the item's window; none when nothing can be
    // pressed or the nearest pressable element is out of reach. On the queue.
    static std::optional<Target> findTarget(const ScreenAccess &access, const ScreenItem &item,
                                            const ScreenNode &node, ScreenQueries &queries,
                                            ScreenProcesses &processes);

    // A problem with the arguments, or nothing.
    static std::optional<QString> checkArguments(const TaskArguments &arguments);
    // "“{{label}}” in {{app}}".
    static QString detail(const ScreenNode &node, const ScreenApp &app);

    static QString cannotTapReason();
    static QString noItemReason();
};
