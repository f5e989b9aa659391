// Reading one element into a node: at most two multiple-attribute requests,
// one action-name request, one settable ask and, for scroll areas, up to two
// scroll-bar reads, each bracketed by the call's deadline and stop check.
// Password fields and elements whose kind cannot be told never have their
// texts asked for.
#include "oru/Screen/ScreenNode.h"

#include "oru/Screen/Live/ScreenProcesses.h"
#include "oru/Screen/ScreenQueries.h"
#include "oru/Screen/ScreenRoles.h"
#include "oru/Screen/ScreenScalars.h"

namespace {

const QStringList &identityList()
{
    static const QStringList names{QStringLiteral("AXRole"), QStringLiteral("AXSubrole")};
    return names;
}

const QStringList &frameList()
{
    static const QStringList names{QStringLiteral("AXPosition"), QStringLiteral("AXSize")};
    return names;
}

const QStringList &stateList()
{
    static const QStringList names = QStringList{QStringLiteral("AXSelected"), QStringLiteral("AXEnabled"),
                                                 QStringLiteral("AXFocused")}
                                     + frameList();
    return names;
}

const QStringList &textList()
{
    static const QStringList names{QStringLiteral("AXTitle"), QStringLiteral("AXDescription"),
                                   QStringLiteral("AXValue"), QStringLiteral("AXPlaceholderValue"),
                                   QStringLiteral("AXIdentifier")};
    return names;
}

std::optional<QString> textOf(const AccessibleValues &values, const QString &name, bool *cut = nullptr)
{
    const QString *text = values.string(name);
    if (!text)
        return std::nullopt;
    const QString kept = ScreenScalars::prefix(*text, ScreenNode::kTextScalars);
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

std::optional<double> numberOf(const AccessibleValues &values)
{
    const AccessibleValue *value = values.value(QStringLiteral("AXValue"));
    if (!value)
        return std::nullopt;
    if (auto number = value->number())
        return number;
    if (auto flag = value->boolean())
        return *flag ? 1.0 : 0.0;
    return std::nullopt;
}

bool scrollBarIn(const AccessibleElement &element, const QString &attribute, ScreenQueries &queries,
                 ScreenProcesses &processes)
{
    queries.check();
    const AccessibleElementRef bar = element.element(attribute);
    queries.check();
    return bar && processes.member(bar->pid()).has_value();
}

} // namespace

std::optional<ScreenRect> ScreenNode::frameOf(const AccessibleValues &values)
{
    const AccessibleValue *position = values.value(QStringLiteral("AXPosition"));
    const AccessibleValue *size = values.value(QStringLiteral("AXSize"));
    if (!position || !size || !position->point() || !size->size())
        return std::nullopt;
    return ScreenRect{position->point()->x, position->point()->y, size->size()->width, size->size()->height};
}

bool ScreenNode::hasScrollBar(const AccessibleElement &element, ScreenQueries &queries,
                                 ScreenProcesses &processes)
{
    return scrollBarIn(element, QStringLiteral("AXVerticalScrollBar"), queries, processes)
           || scrollBarIn(element, QStringLiteral("AXHorizontalScrollBar"), queries, processes);
}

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
    const QString *role = identity.string(QStringLiteral("AXRole"));
    node.role = role ? *role : QString();
    if (const QString *subrole = identity.string(QStringLiteral("AXSubrole")))
        node.subrole = *subrole;
    // Without the subrole the read cannot tell a password field from any
    // other, so such an element is treated as unreadable.
    node.blind = !role || identity.failed.contains(QStringLiteral("AXSubrole"));
    node.secure = node.subrole == QStringLiteral("AXSecureTextField");
    const bool textOn = withText && !node.secure && !node.blind;

    const QStringList second = withText ? (textOn ? stateList() + textList() : stateList()) : frameList();
    const AccessibleValues state = element->values(second);
    queries.check();

    QStringList actions;
    if (withText) {
        actions = element->actionNames();
        queries.check();
    }
    if (textOn && ScreenRoles::textEntry().contains(node.role) && element->bounded()) {
        node.settable = element->valueSettable();
        queries.check();
    }
    if (node.role == QLatin1String("AXScrollArea"))
        node.scrolls = hasScrollBar(*element, queries, processes);

    if (textOn) {
        node.title = textOf(state, QStringLiteral("AXTitle"));
        node.desc = textOf(state, QStringLiteral("AXDescription"));
        node.value = textOf(state, QStringLiteral("AXValue"), &node.valueCut);
        node.placeholder = textOf(state, QStringLiteral("AXPlaceholderValue"));
        node.identifier = textOf(state, QStringLiteral("AXIdentifier"));
        node.number = numberOf(state);
        node.valueKnown = !state.failed.contains(QStringLiteral("AXValue"));
    }
    if (withText) {
        node.selected = flagOf(state, QStringLiteral("AXSelected"), false);
        node.enabled = flagOf(state, QStringLiteral("AXEnabled"), true);
        node.focused = flagOf(state, QStringLiteral("AXFocused"), false);
    }
    node.press = actions.contains(QStringLiteral("AXPress"));
    node.frame = frameOf(state);
    if (node.frame && origin) {
        node.frame->x -= origin->x;
        node.frame->y -= origin->y;
    }
    return node;
}
