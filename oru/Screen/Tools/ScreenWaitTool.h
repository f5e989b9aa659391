#pragma once
// screen_wait: waits, at most 30 seconds, until the app in front shows a
// text, until the text is gone, or until the screen stops changing, and then
// shows the screen as screen_read would. It spares the model polling with
// repeated reads after something that takes time.
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/Read/ScreenWalker.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include <QString>

#include <optional>
#include <vector>

class ScreenWaitTool final : public ScreenNamedTool<ScreenWaitTool>
{
public:
    static constexpr const char *kName = "screen_wait";
    static constexpr const char *kRow = "screen.read";
    static constexpr const char *kHeading = "Oru wants to watch the screen";

    QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                    std::shared_ptr<ScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access) const override;

    // What one call waits for, read from its arguments.
    struct Wish
    {
        std::optional<QString> text;
        bool gone = false;
        qint64 seconds = 10;
        qint64 milliseconds() const { return seconds * 1000; }
        // "found" when a text was given, else "settled".
        QString resultKey() const;
    };

    static std::optional<QString> checkArguments(const TaskArguments &arguments);
    // The wish; an invalid time-out counts as the default and an unreadable
    // "gone" as false (checkArguments has already refused a bad time-out).
    static Wish wish(const TaskArguments &arguments);
    // The card's two lines.
    static QString detail(const Wish &wish, const ScreenApp &app);
    // Whether a node that is not a password field has a title, value or
    // description holding the text, in any letter case. Every node the walk
    // read counts, listed in the document or not.
    static bool textShows(const QString &text, const std::vector<ScreenWindow> &windows);
};
