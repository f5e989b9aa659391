#pragma once
// The shape every screen tool has. The gate (ScreenAccess::runCall) drives
// a call through these in order: name and row say who the tool is and which
// permission row governs it; check looks at the arguments only; plan finds
// the app and target and words the card, under the screen lock; run acts,
// under the screen lock again, after the person allowed it.
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Errands/Runtime/TaskToolOutcome.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

class ScreenAccess;
class ScreenCall;
struct ScreenPlan;

class ScreenTool
{
public:
    virtual ~ScreenTool() = default;

    // The tool name the model calls.
    virtual QString name() const = 0;
    // The permission row id that governs the tool ("screen.read", "screen.act").
    virtual QString row() const = 0;
    // A problem with the arguments, or none. Touches nothing on the screen.
    virtual std::optional<QString> check(const TaskArguments &arguments) const = 0;
    // May throw TaskToolRefusal, TaskLevelRefusal or Cancelled.
    virtual QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                            std::shared_ptr<ScreenAccess> access) const = 0;
    // Performs the step. May throw like plan.
    virtual QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                             std::shared_ptr<ScreenAccess> access) const = 0;
};

// A screen tool whose name and permission row are its `kName` and `kRow`,
// and whose argument check is its static `checkArguments`.
template<class Tool>
class ScreenNamedTool : public ScreenTool
{
public:
    QString name() const override { return QString::fromLatin1(Tool::kName); }
    QString row() const override { return QString::fromLatin1(Tool::kRow); }
    std::optional<QString> check(const TaskArguments &arguments) const override
    {
        return Tool::checkArguments(arguments);
    }
};

using ScreenToolRef = std::shared_ptr<const ScreenTool>;
