/*
 * Turns a node that was already read into what the model sees: a kind taken from the role,
 * shortened texts, action names and, in appendJson, one compact object built from those views.
 * Because the views build on each other, a change to kind or takesText also alters which texts and
 * actions come out. A secure node yields no text in any view. isSame goes the other way and
 * compares the fields as read, not the shortened views, so a difference past the shown length
 * still counts.
 */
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
const QString kButton = QStringLiteral("button");

// The kinds by AT-SPI role name; a combo box is decided by ScreenNode::kind.
const QHash<QString, QString> &roleKinds()
{
    // Filled by a lambda run at the first call and constant afterwards. insert replaces an earlier
    // entry, so a role listed twice would silently take the kind of its last line.
    static const QHash<QString, QString> kinds = [] {
        QHash<QString, QString> table;
        const auto add = [&table](std::initializer_list<const char *> roles, const char *kind) {
            for (const char *role : roles)
                table.insert(QString::fromLatin1(role), QString::fromLatin1(kind));
        };
        // "switch" is the role newer AT-SPI releases give a switch.
        add({"switch"}, "switch");
        add({"push button", "push button menu", "link", "menu item", "check menu item", "radio menu item"}, "button");
        add({"text", "entry", "password text", "spin button"}, "field");
        add({"check box", "toggle button"}, "checkbox");
        add({"radio button", "page tab"}, "radio");
        add({"label", "static", "paragraph", "heading"}, "text");
        add({"image", "icon"}, "image");
        add({"list", "list box", "table", "tree", "tree table", "scroll pane"}, "list");
        add({"document web", "document frame"}, "web");
        return table;
    }();
    return kinds;
}

// Blank text becomes an absent value, which makes the JSON writer drop the whole key instead of
// writing an empty string. Longer text is cut to 300 scalars.
std::optional<QString> shown(const std::optional<QString> &text)
{
    if (!text || ScreenCut::isBlank(*text))
        return std::nullopt;
    return ScreenScalars::prefix(*text, ScreenNode::kShownScalars);
}

} // namespace

QString ScreenNode::kind() const
{
    // A combo box one can type into is a field; a fixed one opens a list of
    // choices, like a button.
    if (role == QLatin1String("combo box"))
        return editable ? kField : kButton;
    // A role missing from the table, the empty role of a blind node included, ends up as "view".
    return roleKinds().value(role, QStringLiteral("view"));
}

bool ScreenNode::takesText() const
{
    return ScreenRoles::isTextEntry(role, editable);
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
    // shownText gives a field's value, so its title would otherwise be lost and serves as the
    // label. For other kinds a present title already is the shown text, and repeating it here
    // would only cost space.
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
    // settable is filled only by a read with texts, so a node read without them never offers
    // "type".
    if (takesText() && settable && !secure && !blind)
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

// Absent pairs leave no key, so a missing key means the usual state. A disabled, unchecked check
// box gets "checked":false and "enabled":false but no "selected" or "focused", while an enabled
// label has none of the four unless it is selected or focused.
void ScreenNode::appendJson(QString &out, const QString &id) const
{
    using ScreenJSON::Value;
    const auto present = [](const std::optional<QString> &text) -> std::optional<Value> {
        return text ? std::optional<Value>(*text) : std::nullopt;
    };
    const auto onlyIf = [](bool condition, bool written) -> std::optional<Value> {
        return condition ? std::optional<Value>(written) : std::nullopt;
    };
    // Toggle roles always carry "checked", even when false; a missing number counts as unchecked,
    // and a number such as 1 as checked.
    const bool hasChecked = ScreenRoles::toggle().contains(role);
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

// The arguments are not interchangeable: only the fresh reading is tested for blind. Comparing
// kinds besides roles catches a combo box that became editable, since its role stays the same
// while its kind goes from "button" to "field".
bool ScreenNode::isSame(const ScreenNode &fresh, const ScreenNode &stored)
{
    if (fresh.blind || fresh.role != stored.role || fresh.kind() != stored.kind())
        return false;
    // Frames are compared exactly, so an element that moved by a single unit is no longer the
    // same. Both readings must also have been taken with texts alike, as a reading without them
    // has no title to match.
    if (fresh.title != stored.title || fresh.desc != stored.desc
        || fresh.identifier != stored.identifier || fresh.frame != stored.frame)
        return false;
    if (stored.kind() == kField)
        return true;
    return fresh.value == stored.value && fresh.number == stored.number;
}
