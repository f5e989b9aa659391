// Reading one element into a node: at most two multiple-attribute requests,
// one action-name request, one settable ask and, for scroll areas, up to two
// scroll-bar reads, each bracketed by the call's deadline and stop check.
// Password texts and elements whose role cannot be told never have their
// texts asked for.
#include "oru/Screen/ScreenNode.h"

#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/ScreenScalars.h"

namespace {

// Asked for on its own first, because the answer decides whether the second request may name any
// texts.
const QStringList &identityList()
{
    static const QStringList names{QStringLiteral("role"), QStringLiteral("editable")};
    return names;
}

const QStringList &frameList()
{
    static const QStringList names{QStringLiteral("position"), QStringLiteral("size")};
    return names;
}

// The frame attributes ride along with the states, so a full read still needs only two attribute
// requests.
const QStringList &stateList()
{
    static const QStringList names = QStringList{QStringLiteral("selected"), QStringLiteral("enabled"),
                                                 QStringLiteral("focused")}
                                     + frameList();
    return names;
}

const QStringList &textList()
{
    static const QStringList names{QStringLiteral("name"), QStringLiteral("description"),
                                   QStringLiteral("value"), QStringLiteral("placeholder-text"),
                                   QStringLiteral("id")};
    return names;
}

// Gives nothing when the attribute has no string value. In that case `cut` is left untouched, so
// the caller has to set its starting value.
std::optional<QString> textOf(const AccessibleValues &values, const QString &name, bool *cut = nullptr)
{
    const QString *text = values.string(name);
    if (!text)
        return std::nullopt;
    const QString kept = ScreenScalars::prefix(*text, ScreenNode::kTextScalars);
    // Both sizes are in UTF-16 units. prefix returns the text unchanged when it fits, so the sizes
    // differ exactly when something was cut off.
    if (cut)
        *cut = kept.size() != text->size();
    return kept;
}

// A flag given as a boolean or as a number other than zero; `fallback` when
// the attribute has no value of either kind.
bool flagOf(const AccessibleValues &values, const QString &name, bool fallback)
{
    const AccessibleValue *value = values.value(name);
    if (!value)
        return fallback;
    if (auto flag = value->boolean())
        return *flag;
    if (auto number = value->number())
        return *number != 0;
    return fallback;
}

// A boolean value becomes 1.0 or 0.0, so a toggle that reports true and one that reports 1 both
// come out as "checked":true in appendJson.
std::optional<double> numberOf(const AccessibleValues &values)
{
    const AccessibleValue *value = values.value(QStringLiteral("value"));
    if (!value)
        return std::nullopt;
    if (auto number = value->number())
        return number;
    if (auto flag = value->boolean())
        return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

// The bar must belong to one of the call's processes; one from any other process does not count.
// The null test comes first because pid is asked of the bar itself.
bool scrollBarIn(const AccessibleElement &element, const QString &attribute, ScreenQueries &queries,
                 ScreenProcesses &processes)
{
    queries.check();
    const AccessibleElementRef bar = element.element(attribute);
    queries.check();
    return bar && processes.member(bar->pid()).has_value();
}

} // namespace

// Both parts are needed: a position without a size, or a value of the wrong type, gives no frame
// at all instead of one padded with zeros.
std::optional<ScreenRect> ScreenNode::frameOf(const AccessibleValues &values)
{
    const AccessibleValue *position = values.value(QStringLiteral("position"));
    const AccessibleValue *size = values.value(QStringLiteral("size"));
    if (!position || !size || !position->point() || !size->size())
        return std::nullopt;
    return ScreenRect{position->point()->x, position->point()->y, size->size()->width, size->size()->height};
}

bool ScreenNode::hasScrollBar(const AccessibleElement &element, ScreenQueries &queries,
                                 ScreenProcesses &processes)
{
    // The horizontal bar is asked for only when the vertical one is missing or foreign, which
    // saves a request for most panes that scroll up and down.
    return scrollBarIn(element, QStringLiteral("vertical scroll bar"), queries, processes)
           || scrollBarIn(element, QStringLiteral("horizontal scroll bar"), queries, processes);
}

// The order of requests matters: role first, then only what that role allows. `element` must not
// be null, as it is used at once. An error thrown by any check abandons the half-filled node, so a
// caller never sees one.
ScreenNode ScreenNode::read(const AccessibleElementRef &element, qint64 depth, std::optional<AccessiblePoint> origin,
                                  ScreenQueries &queries, ScreenProcesses &processes, bool withText)
{
    ScreenNode node;
    node.element = element;
    node.depth = depth;
    node.withText = withText;
    node.pid = element->pid();

    queries.check();
    const AccessibleValues identity = element->values(identityList());
    queries.check();
    const QString *role = identity.string(QStringLiteral("role"));
    node.role = role ? *role : QString();
    // An editable state that cannot be read counts as not editable.
    node.editable = flagOf(identity, QStringLiteral("editable"), false);
    // Without the role the read cannot tell a password text from any other
    // element, so such an element is treated as unreadable.
    node.blind = !role;
    node.secure = node.role == QLatin1String("password text");
    const bool textOn = withText && !node.secure && !node.blind;

    // Three sizes of request: an ordinary element read with texts is asked for ten attributes, a
    // secure or blind one for the five states and frame parts, and a read without texts for
    // position and size alone.
    const QStringList second = withText ? (textOn ? stateList() + textList() : stateList()) : frameList();
    const AccessibleValues state = element->values(second);
    queries.check();

    // Stays empty without texts, which leaves press false further down.
    QStringList actions;
    if (withText) {
        actions = element->actionNames();
        queries.check();
    }
    // The cheap tests on the node come first, so the element is asked whether its value can be set
    // only if a person could type into it. Otherwise settable keeps its default of false.
    if (textOn && node.takesText() && element->bounded()) {
        node.settable = element->valueSettable();
        queries.check();
    }
    // Does not depend on withText, so scroll panes are recognised in a plain frame read too.
    if (node.role == QLatin1String("scroll pane"))
        node.scrolls = hasScrollBar(*element, queries, processes);

    // For secure and blind nodes these fields keep their defaults: no texts, no number and
    // valueKnown false.
    if (textOn) {
        node.title = textOf(state, QStringLiteral("name"));
        node.desc = textOf(state, QStringLiteral("description"));
        node.value = textOf(state, QStringLiteral("value"), &node.valueCut);
        node.placeholder = textOf(state, QStringLiteral("placeholder-text"));
        node.identifier = textOf(state, QStringLiteral("id"));
        node.number = numberOf(state);
        // Separates "has no value" from "could not be read": an absent value that is not listed as
        // failed still counts as known.
        node.valueKnown = !state.failed.contains(QStringLiteral("value"));
    }
    // Secure and blind nodes get these flags as well. A missing answer reads as enabled, so
    // silence from an app does not mark its elements as disabled.
    if (withText) {
        node.selected = flagOf(state, QStringLiteral("selected"), false);
        node.enabled = flagOf(state, QStringLiteral("enabled"), true);
        node.focused = flagOf(state, QStringLiteral("focused"), false);
    }
    node.press = ScreenRoles::presses(actions);
    node.frame = frameOf(state);
    // Makes the position relative to the origin: x 140 with an origin x of 100 becomes 40, while
    // width and height stay. isSame compares the result, so a re-read has to pass its origin in
    // the same way as the first read.
    if (node.frame && origin) {
        node.frame->x -= origin->x;
        node.frame->y -= origin->y;
    }
    return node;
}
