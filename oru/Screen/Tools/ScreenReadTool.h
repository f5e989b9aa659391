#pragma once
// screen_read: gives the model the app in front as the read document, each
// listed element with the id the acting tools take, and keeps the read as
// the errand's latest one, the read those ids are resolved against.
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include <QString>

class ScreenReadTool final : public ScreenNamedTool<ScreenReadTool>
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
    QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                    std::shared_ptr<ScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access) const override;

    // "{{app}} is in front."
    static QString detail(const ScreenApp &app);

    // The app in front and its reach for the call, as the reading tools plan.
    static QCoro::Task<ScreenPlan> planFront(std::shared_ptr<ScreenCall> call,
                                                std::shared_ptr<ScreenAccess> access);
    // Switches the app's accessibility on once per errand, and then gives it
    // a moment to build its tree. Shared by the reading tools.
    static QCoro::Task<void> prepare(std::shared_ptr<ScreenCall> call, ScreenApp app, QStringList names,
                                     std::shared_ptr<ScreenAccess> access);
};
