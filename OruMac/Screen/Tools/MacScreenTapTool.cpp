#include "OruMac/Screen/Tools/MacScreenTapTool.h"

#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

namespace MacScreenActed {

QString readNote()
{
    return QStringLiteral("Use screen_read to see the screen now.");
}

QString tapTimedOutNote()
{
    return QStringLiteral(
        "The app did not answer in time. The click may have happened. Read the screen before you try again.");
}

QString changeTimedOutNote()
{
    return QStringLiteral(
        "The app did not answer in time. The change may have happened. Read the screen before you try again.");
}

QString cardLabel(const MacScreenNode &node)
{
    std::optional<QString> label = node.shownText();
    if (!label)
        label = node.label();
    if (!label)
        label = node.hint();
    // A button with no name at all still tells the person what kind of
    // thing will be clicked.
    const QString named = label ? *label : MacScreenText::fill(QStringLiteral("an unnamed {{role}}"),
                                                               {{QStringLiteral("role"), node.kind()}});
    return MacScreenText::visible(MacScreenText::cardLabel(named));
}

QString cardAppName(const MacScreenApp &app)
{
    const QString name = !app.name.isEmpty() ? app.name : app.bundle.value_or(QString());
    return MacScreenText::visible(MacScreenText::cardLabel(name));
}

TaskToolOutcome outcome(std::vector<MacScreenJSON::Pair> leading, const std::optional<Shown> &shown,
                        qint64 extraItems)
{
    if (shown)
        leading.emplace_back(QStringLiteral("screen"), MacScreenJSON::Value(MacScreenJSON::Raw{shown->json}));
    else
        leading.emplace_back(QStringLiteral("note"), MacScreenJSON::Value(readNote()));
    TaskToolOutcome result;
    result.content = MacScreenJSON::object(leading);
    result.sent = MacScreenText::items((shown ? shown->items : 0) + extraItems);
    result.status = TaskStepOutcome::done;
    return result;
}

TaskToolOutcome timedOut(const QString &note)
{
    TaskToolOutcome result;
    result.content = MacScreenJSON::object({{QStringLiteral("note"), MacScreenJSON::Value(note)}});
    result.status = TaskStepOutcome::failed;
    return result;
}

} // namespace MacScreenActed

std::optional<QString> MacScreenTapTool::checkArguments(const TaskArguments &arguments)
{
    if (!MacScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    std::optional<bool> longPress;
    try {
        longPress = arguments.boolean(QStringLiteral("long"));
    } catch (const std::exception &) {
        // A value that is neither a flag nor its text asks for nothing a
        // plain click would not do; it is ignored.
        longPress = std::nullopt;
    }
    if (longPress.value_or(false))
        return QStringLiteral("long is not available on this computer");
    return std::nullopt;
}

QString MacScreenTapTool::detail(const MacScreenNode &node, const MacScreenApp &app)
{
    return MacScreenText::fill(QStringLiteral("“{{label}}” in {{app}}"),
                               {{QStringLiteral("label"), MacScreenActed::cardLabel(node)},
                                {QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
}

QString MacScreenTapTool::cannotTapReason()
{
    return QStringLiteral("this item cannot be tapped");
}

QString MacScreenTapTool::noItemReason()
{
    return QStringLiteral("no item has this id; read the screen again with screen_read");
}
