#pragma once
// screen_type: puts text into one text field of the errand's latest read.
// The field's whole value is set at once, to the text alone (replace) or to
// what the field holds followed by the text (append); the field is never
// typed into piece by piece, and a password field is never written. After a
// write the field is read back so the model sees what it now holds.
//
// "append" is read strictly: a value that is neither a flag nor its text is
// refused rather than taken as replace, since replacing wipes text the
// person may have written in another app.
#include "oru/Errands/Runtime/TaskArguments.h"
#include "oru/Screen/Live/ScreenApp.h"
#include "oru/Screen/ScreenActions.h"
#include "oru/Screen/ScreenNode.h"
#include "oru/Screen/Tools/ScreenAccess.h"

#include <functional>

#include <QString>

#include <optional>

class ScreenTypeTool final : public ScreenNamedTool<ScreenTypeTool>
{
public:
    // Puts a whole text into a field by key presses, for a field whose app
    // does not take the text as a value. Gives `failed` without pressing a
    // key unless the field is sure to have the keyboard focus.
    using Keyboard = std::function<AccessibleActionResult(const AccessibleElement &field, const QString &text,
                                                     const ScreenStop &stop)>;

    // Without a keyboard, a field that refuses its value is reported as not
    // written.
    explicit ScreenTypeTool(Keyboard keyboard = {}) : m_keyboard(std::move(keyboard)) {}

    static constexpr const char *kName = "screen_type";
    static constexpr const char *kRow = "screen.act";
    static constexpr const char *kHeading = "Oru wants to type";
    // How much of the field the model is shown after a write.
    static constexpr int kReadBackScalars = 300;

    QCoro::Task<ScreenPlan> plan(std::shared_ptr<ScreenCall> call,
                                    std::shared_ptr<ScreenAccess> access) const override;
    QCoro::Task<TaskToolOutcome> run(std::shared_ptr<ScreenCall> call, ScreenPlan plan,
                                     std::shared_ptr<ScreenAccess> access) const override;

    // Sets the field's value; when the app refuses the value outright (it
    // did answer), falls back to the keyboard. A stop is reported next to
    // the result.
    ScreenActionOutcome write(const AccessibleElement &field, const QString &text, const ScreenStop &stop) const;

    // A problem with the arguments, or nothing.
    static std::optional<QString> checkArguments(const TaskArguments &arguments);
    // Whether to append: false when absent or null, none when the value is
    // neither a flag nor its text (which checkArguments refuses).
    static std::optional<bool> append(const TaskArguments &arguments);
    // Why the field cannot take this write, or nothing.
    static std::optional<QString> fieldProblem(const ScreenNode &node, bool append);
    // The card's three lines.
    static QString detail(const ScreenNode &node, const ScreenApp &app, bool append, const QString &text);
    // The value to set: the field's value followed by the text, or the text.
    static QString newText(const ScreenNode &fresh, bool append, const QString &text);
    // What the model is shown of the field after the write, or nothing when
    // the fresh reading cannot be shown (a password field now, unreadable,
    // or no longer the same kind of element).
    static std::optional<QString> readBackText(const ScreenNode &fresh, const ScreenNode &planned);

    static QString appendReason();

private:
    // What the field shows after a write, or none; never fails the call.
    static QCoro::Task<std::optional<QString>> readBack(ScreenCallRef call, ScreenItem item,
                                                        std::shared_ptr<ScreenAccess> access);

    Keyboard m_keyboard;
};
