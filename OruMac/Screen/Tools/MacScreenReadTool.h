#pragma once
// screen_read: gives the model the app in front as the read document, each
// listed element with the id the acting tools take, and keeps the read as
// the errand's latest one, the read those ids are resolved against.
#include "OruMac/Screen/Live/MacScreenApp.h"
#include "OruMac/Screen/Tools/MacScreenAccess.h"

#include <QString>

class MacScreenReadTool final : public MacScreenNamedTool<MacScreenReadTool>
{
public:
    static constexpr const char *kName = "screen_read";
    static constexpr const char *kRow = "screen.read";
    static constexpr const char *kHeading = "Oru wants to read the screen";
    // The pause after switching an app's accessibility on, so an app that
    // builds its tree on demand has it ready.
    static constexpr qint64 kManualPauseMs = 500;

    // Takes no arguments; whatever comes is ignored.
    static std::optional<QString> checkArguments(const TaskArguments &) { return std::nullopt; }
    QCoro::Task<MacScreenPlan> plan(std::shared_ptr<MacScreenCall> call,
                                    std::shared_ptr<MacScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<MacScreenCall> call, MacScreenPlan plan,
                                     std::shared_ptr<MacScreenAccess> access) const override;

    // "{{app}} is in front."
    static QString detail(const MacScreenApp &app);

    // The app in front and its reach for the call, as the reading tools plan.
    static QCoro::Task<MacScreenPlan> planFront(std::shared_ptr<MacScreenCall> call,
                                                std::shared_ptr<MacScreenAccess> access);
    // Switches the app's accessibility on once per errand, and then gives it
    // a moment to build its tree. Shared by the reading tools.
    static QCoro::Task<void> prepare(std::shared_ptr<MacScreenCall> call, MacScreenApp app, QStringList names,
                                     std::shared_ptr<MacScreenAccess> access);
};
