#include "OruMac/Screen/Tools/MacScreenTypeTool.h"

#include "OruMac/Screen/MacScreenRoles.h"
#include "OruMac/Screen/MacScreenScalars.h"
#include "OruMac/Screen/Tools/MacScreenArguments.h"
#include "OruMac/Screen/Tools/MacScreenTapTool.h"
#include "OruMac/Screen/Tools/MacScreenText.h"

std::optional<QString> MacScreenTypeTool::checkArguments(const TaskArguments &arguments)
{
    if (!MacScreenArguments::node(arguments))
        return QStringLiteral("node must be an id from the latest screen_read, such as n12");
    if (!MacScreenArguments::text(arguments))
        return QStringLiteral("text must be 1 to 2,000 characters");
    if (!append(arguments))
        return appendReason();
    return std::nullopt;
}

std::optional<bool> MacScreenTypeTool::append(const TaskArguments &arguments)
{
    try {
        return arguments.boolean(QStringLiteral("append")).value_or(false);
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

QString MacScreenTypeTool::appendReason()
{
    return QStringLiteral("append must be true or false");
}

std::optional<QString> MacScreenTypeTool::fieldProblem(const MacScreenNode &node, bool append)
{
    if (node.secure)
        return QStringLiteral("This is a password field. Ask the person to type the password.");
    if (!MacScreenRoles::textEntry().contains(node.role) || !node.settable || node.blind)
        return QStringLiteral("this item does not take text");
    if (!append)
        return std::nullopt;
    if (!node.valueKnown)
        return QStringLiteral(
            "Oru cannot read the text in this field now. Replace the text instead, or read the screen again.");
    if (node.valueCut)
        return QStringLiteral("This field holds too much text to add to. Replace the text instead.");
    return std::nullopt;
}

QString MacScreenTypeTool::detail(const MacScreenNode &node, const MacScreenApp &app, bool append,
                                  const QString &text)
{
    const QString where = MacScreenText::fill(QStringLiteral("In “{{label}}” in {{app}}"),
                                              {{QStringLiteral("label"), MacScreenActed::cardLabel(node)},
                                               {QStringLiteral("app"), MacScreenActed::cardAppName(app)}});
    const QString how = append ? QStringLiteral("Adds to the text in the field")
                               : QStringLiteral("Replaces the text in the field");
    // The whole text, so the person approves exactly what will be written.
    return where + QLatin1Char('\n') + how + QLatin1Char('\n') + MacScreenText::visible(text);
}

QString MacScreenTypeTool::newText(const MacScreenNode &fresh, bool append, const QString &text)
{
    return append ? fresh.value.value_or(QString()) + text : text;
}

std::optional<QString> MacScreenTypeTool::readBackText(const MacScreenNode &fresh, const MacScreenNode &planned)
{
    if (fresh.secure || fresh.blind || !fresh.valueKnown || fresh.role != planned.role)
        return std::nullopt;
    return MacScreenScalars::prefix(fresh.value.value_or(QString()), kReadBackScalars);
}
