#include "oru/Screen/ScreenNode.h"

#include "oru/Screen/ScreenJSON.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/ScreenScalars.h"

#include <QHash>

namespace ScreenCut {

bool isBlank(const QString &text)
{
    for (const QChar unit : text) {
        if (!unit.isSpace())
            return false;
    }
    return true;
}

} // namespace ScreenCut

namespace {

const QString kField = QStringLiteral("field");

const QHash<QString, QString> &subroleKinds()
{
    static const QHash<QString, QString> kinds{
        {QStringLiteral("AXSwitch"), QStringLiteral("switch")},
        {QStringLiteral("AXSearchField"), QStringLiteral("field")},
        {QStringLiteral("AXSecureTextField"), QStringLiteral("field")},
    };
    return kinds;
}

const QHash<QString, QString> &roleKinds()
{
    static const QHash<QString, QString> kinds = [] {
        QHash<QString, QString> table;
        const auto add = [&table](std::initializer_list<const char *> roles, const char *kind) {
            for (const char *role : roles)
                table.insert(QString::fromLatin1(role), QString::fromLatin1(kind));
        };
        add({"AXButton", "AXMenuButton", "AXPopUpButton", "AXLink", "AXDisclosureTriangle", "AXMenuItem"}, "button");
        add({"AXTextField", "AXTextArea", "AXComboBox"}, "field");
        add({"AXCheckBox"}, "checkbox");
        add({"AXRadioButton"}, "radio");
        add({"AXStaticText", "AXHeading"}, "text");
        add({"AXImage"}, "image");
        add({"AXList", "AXTable", "AXOutline", "AXGrid", "AXScrollArea"}, "list");
        add({"AXWebArea"}, "web");
        return table;
    }();
    return kinds;
}

std::optional<QString> shown(const std::optional<QString> &text)
{
    if (!text || ScreenCut::isBlank(*text))
        return std::nullopt;
    return ScreenScalars::prefix(*text, ScreenNode::kShownScalars);
}

bool isSwitch(const ScreenNode &node)
{
    return node.subrole && *node.subrole == QLatin1String("AXSwitch");
}

} // namespace

QString ScreenNode::kind() const
{
    if (subrole) {
        const auto it = subroleKinds().constFind(*subrole);
        if (it != subroleKinds().constEnd())
            return *it;
    }
    return roleKinds().value(role, QStringLiteral("view"));
}

std::optional<QString> ScreenNode::shownText() const
{
    if (secure)
        return std::nullopt;
    // A present title stands for any element but a field, even a blank one.
    if (kind() == kField)
        return shown(value);
    return shown(title ? title : value);
}

std::optional<QString> ScreenNode::label() const
{
    if (secure)
        return std::nullopt;
    if (auto described = shown(desc))
        return described;
    if (kind() == kField)
        return shown(title);
    return std::nullopt;
}

std::optional<QString> ScreenNode::hint() const
{
    if (secure)
        return std::nullopt;
    auto hinted = shown(placeholder);
    // A field whose value repeats its placeholder shows it once.
    if (hinted && shownText() == placeholder)
        return std::nullopt;
    return hinted;
}

QStringList ScreenNode::actionNames() const
{
    QStringList names;
    if (press)
        names.append(QStringLiteral("tap"));
    if (ScreenRoles::textEntry().contains(role) && settable && !secure && !blind)
        names.append(QStringLiteral("type"));
    if (scrolls)
        names.append(QStringLiteral("scroll"));
    return names;
}

QString ScreenNode::json(const QString &id) const
{
    QString out;
    appendJson(out, id);
    return out;
}

void ScreenNode::appendJson(QString &out, const QString &id) const
{
    using ScreenJSON::Value;
    const auto present = [](const std::optional<QString> &text) -> std::optional<Value> {
        return text ? std::optional<Value>(*text) : std::nullopt;
    };
    const auto onlyIf = [](bool condition, bool written) -> std::optional<Value> {
        return condition ? std::optional<Value>(written) : std::nullopt;
    };
    const bool hasChecked = ScreenRoles::toggle().contains(role) || isSwitch(*this);
    out.append(ScreenJSON::object({
        {QStringLiteral("id"), Value(id)},
        {QStringLiteral("role"), Value(kind())},
        {QStringLiteral("text"), present(shownText())},
        {QStringLiteral("desc"), present(label())},
        {QStringLiteral("hint"), present(hint())},
        {QStringLiteral("checked"), onlyIf(hasChecked, number.has_value() && *number != 0)},
        {QStringLiteral("selected"), onlyIf(selected, true)},
        {QStringLiteral("enabled"), onlyIf(!enabled, false)},
        {QStringLiteral("focused"), onlyIf(focused, true)},
        {QStringLiteral("password"), onlyIf(secure, true)},
        {QStringLiteral("actions"), Value(actionNames())},
        {QStringLiteral("depth"), Value(depth)},
    }));
}

bool ScreenNode::isSame(const ScreenNode &fresh, const ScreenNode &stored)
{
    if (fresh.blind || fresh.role != stored.role)
        return false;
    if (fresh.subrole != stored.subrole || fresh.title != stored.title || fresh.desc != stored.desc
        || fresh.identifier != stored.identifier || fresh.frame != stored.frame)
        return false;
    if (stored.kind() == kField)
        return true;
    return fresh.value == stored.value && fresh.number == stored.number;
}
