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
#include "OruMac/Errands/Runtime/TaskArguments.h"
#include "OruMac/Screen/Live/MacScreenApp.h"
#include "OruMac/Screen/MacScreenNode.h"

#include <QString>

#include <optional>

class MacScreenTypeTool
{
public:
    static constexpr const char *kName = "screen_type";
    static constexpr const char *kRow = "screen.act";
    static constexpr const char *kHeading = "Oru wants to type";
    // How much of the field the model is shown after a write.
    static constexpr int kReadBackScalars = 300;

    QString name() const { return QString::fromLatin1(kName); }
    QString row() const { return QString::fromLatin1(kRow); }

    // A problem with the arguments, or nothing.
    static std::optional<QString> checkArguments(const TaskArguments &arguments);
    // Whether to append: false when absent or null, none when the value is
    // neither a flag nor its text (which checkArguments refuses).
    static std::optional<bool> append(const TaskArguments &arguments);
    // Why the field cannot take this write, or nothing.
    static std::optional<QString> fieldProblem(const MacScreenNode &node, bool append);
    // The card's three lines.
    static QString detail(const MacScreenNode &node, const MacScreenApp &app, bool append, const QString &text);
    // The value to set: the field's value followed by the text, or the text.
    static QString newText(const MacScreenNode &fresh, bool append, const QString &text);
    // What the model is shown of the field after the write, or nothing when
    // the fresh reading cannot be shown (a password field now, unreadable,
    // or no longer the same kind of element).
    static std::optional<QString> readBackText(const MacScreenNode &fresh, const MacScreenNode &planned);

    static QString appendReason();
};
