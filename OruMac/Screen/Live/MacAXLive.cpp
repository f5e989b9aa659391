#include "OruMac/Screen/Live/MacAXLive.h"

#include "OruMac/Platform/Log.h"
#include "OruMac/Screen/Live/MacAtspiRoles.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QMap>
#include <QRectF>

namespace {

using Outcome = MacAtspiReply::Outcome;
using namespace MacAtspiRoles;

const QString kAccessible = QStringLiteral("org.a11y.atspi.Accessible");
const QString kComponent = QStringLiteral("org.a11y.atspi.Component");
const QString kText = QStringLiteral("org.a11y.atspi.Text");
const QString kValue = QStringLiteral("org.a11y.atspi.Value");
const QString kAction = QStringLiteral("org.a11y.atspi.Action");
const QString kEditableText = QStringLiteral("org.a11y.atspi.EditableText");

bool failedOutcome(Outcome outcome)
{
    return outcome == Outcome::timedOut || outcome == Outcome::gone || outcome == Outcome::failed;
}

// What one batch of questions learned about an object. A question not asked
// stays "unsupported", which reads as "no value".
struct Facts
{
    MacAtspiReply role{Outcome::unsupported, {}};
    MacAtspiReply states{Outcome::unsupported, {}};
    MacAtspiReply name{Outcome::unsupported, {}};
    MacAtspiReply description{Outcome::unsupported, {}};
    MacAtspiReply extents{Outcome::unsupported, {}};
    MacAtspiReply attributes{Outcome::unsupported, {}};

    std::optional<quint32> roleNumber() const
    {
        if (!role.ok())
            return std::nullopt;
        bool ok = false;
        const quint32 value = role.first().toUInt(&ok);
        return ok ? std::optional<quint32>(value) : std::nullopt;
    }
    std::optional<States> stateBits() const { return states.ok() ? statesFrom(states.first()) : std::nullopt; }
    QString text(const MacAtspiReply &reply) const { return reply.ok() ? reply.first().toString() : QString(); }
    std::optional<QRectF> rect() const
    {
        if (!extents.ok() || extents.first().metaType() != QMetaType::fromType<QDBusArgument>())
            return std::nullopt;
        const QDBusArgument argument = extents.first().value<QDBusArgument>();
        if (argument.currentType() != QDBusArgument::StructureType)
            return std::nullopt;
        qint32 x = 0, y = 0, w = 0, h = 0;
        argument.beginStructure();
        argument >> x >> y >> w >> h;
        argument.endStructure();
        return QRectF(x, y, w, h);
    }
    QMap<QString, QString> attributeMap() const
    {
        QMap<QString, QString> map;
        if (attributes.ok() && attributes.first().metaType() == QMetaType::fromType<QDBusArgument>())
            attributes.first().value<QDBusArgument>() >> map;
        return map;
    }
};

struct Needs
{
    bool role = false, states = false, name = false, description = false, extents = false, attributes = false;
};

Needs needsOf(const QStringList &names)
{
    Needs needs;
    for (const QString &name : names) {
        if (name == QLatin1String("AXRole") || name == QLatin1String("AXSubrole")) {
            needs.role = needs.states = true;
        } else if (name == QLatin1String("AXTitle") || name == QLatin1String("AXValue")) {
            needs.role = needs.states = needs.name = true;
        } else if (name == QLatin1String("AXDescription")) {
            needs.description = true;
        } else if (name == QLatin1String("AXSelected") || name == QLatin1String("AXEnabled")
                   || name == QLatin1String("AXFocused") || name == QLatin1String("AXMinimized")) {
            needs.states = true;
        } else if (name == QLatin1String("AXPosition") || name == QLatin1String("AXSize")) {
            needs.extents = true;
        } else if (name == QLatin1String("AXPlaceholderValue") || name == QLatin1String("AXIdentifier")) {
            needs.attributes = true;
        }
    }
    return needs;
}

// Asks everything `needs` names about `ref` in one batch.
Facts factsOf(const MacAtspiBus &bus, const MacAtspiRef &ref, const Needs &needs)
{
    QList<QDBusMessage> messages;
    QList<MacAtspiReply Facts::*> targets;
    const auto ask = [&](bool wanted, QDBusMessage message, MacAtspiReply Facts::*slot) {
        if (wanted) {
            messages.append(std::move(message));
            targets.append(slot);
        }
    };
    ask(needs.role, MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetRole")), &Facts::role);
    ask(needs.states, MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetState")), &Facts::states);
    ask(needs.name, MacAtspiBus::property(ref, kAccessible, QStringLiteral("Name")), &Facts::name);
    ask(needs.description, MacAtspiBus::property(ref, kAccessible, QStringLiteral("Description")),
        &Facts::description);
    ask(needs.extents, MacAtspiBus::method(ref, kComponent, QStringLiteral("GetExtents"), {quint32(0)}),
        &Facts::extents);
    ask(needs.attributes, MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetAttributes")), &Facts::attributes);
    Facts facts;
    const QList<MacAtspiReply> replies = bus.callAll(messages);
    for (qsizetype i = 0; i < replies.size(); ++i)
        facts.*targets[i] = replies[i];
    return facts;
}

// The value of an element whose value lives behind its Text or Value
// interface; asked only once the role is known, so a password entry's text
// is never requested.
MacAtspiReply valueReply(const MacAtspiBus &bus, const MacAtspiRef &ref, ValueSource source)
{
    if (source == ValueSource::text)
        return bus.call(MacAtspiBus::method(ref, kText, QStringLiteral("GetText"),
                                            {qint32(0), qint32(MacAXValue::kTextUnits)}));
    return bus.call(MacAtspiBus::property(ref, kValue, QStringLiteral("CurrentValue")));
}

// Puts `value` under `name`, or marks it failed / leaves it absent by the
// outcome of the question it came from.
void settle(MacAXValues &out, const QString &name, Outcome outcome, std::optional<MacAXValue> value)
{
    out.values.remove(name);
    out.failed.remove(name);
    if (failedOutcome(outcome))
        out.failed.insert(name);
    else if (outcome == Outcome::ok && value)
        out.values.insert(name, *value);
}

std::optional<MacAXValue> nonEmptyText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return MacAXValue::ofString(MacAXValue::limitedText(text));
}

std::optional<MacAXValue> valueOf(const MacAtspiBus &bus, const MacAtspiRef &ref, const Facts &facts,
                                  quint32 role, Outcome &outcome)
{
    switch (valueSource(role)) {
    case ValueSource::none:
        outcome = Outcome::unsupported;
        return std::nullopt;
    case ValueSource::name:
        outcome = facts.name.outcome;
        return MacAXValue::ofString(MacAXValue::limitedText(facts.text(facts.name)));
    case ValueSource::checked: {
        outcome = facts.states.outcome;
        const auto states = facts.stateBits();
        if (!states)
            return std::nullopt;
        return MacAXValue::ofNumber(states->has(checked) ? 1.0 : 0.0);
    }
    case ValueSource::text: {
        const MacAtspiReply reply = valueReply(bus, ref, ValueSource::text);
        outcome = reply.outcome;
        return MacAXValue::ofString(MacAXValue::limitedText(reply.first().toString()));
    }
    case ValueSource::number: {
        const MacAtspiReply reply = valueReply(bus, ref, ValueSource::number);
        outcome = reply.outcome;
        bool ok = false;
        const double number = reply.first().toDouble(&ok);
        return ok ? std::optional<MacAXValue>(MacAXValue::ofNumber(number)) : std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<MacAXValue> stateFlag(const Facts &facts, int state, int onlyWhen = -1)
{
    const auto states = facts.stateBits();
    if (!states || (onlyWhen >= 0 && !states->has(onlyWhen)))
        return std::nullopt;
    return MacAXValue::ofBool(states->has(state));
}

} // namespace

MacAXActionResult macAXActionResult(const MacAtspiReply &reply)
{
    if (reply.outcome == Outcome::timedOut)
        return MacAXActionResult::unknown;
    if (reply.ok() && (reply.arguments.isEmpty() || reply.first().toBool()))
        return MacAXActionResult::done;
    return MacAXActionResult::failed;
}

MacAXLive::MacAXLive(std::shared_ptr<const MacAtspiBus> bus, MacAtspiRef ref, qint32 pid, bool bounded)
    : m_bus(std::move(bus))
    , m_ref(std::move(ref))
    , m_pid(pid)
    , m_bounded(bounded && m_bus != nullptr)
{
}

MacAXElementRef MacAXLive::application(const std::shared_ptr<const MacAtspiBus> &bus, qint32 pid)
{
    std::optional<MacAtspiRef> root = bus ? bus->applicationOf(pid) : std::nullopt;
    if (!root)
        return std::make_shared<MacAXLive>(bus, MacAtspiRef{}, pid, false);
    return std::make_shared<MacAXLive>(bus, *root, pid, true);
}

MacAXElementRef MacAXLive::reached(const std::shared_ptr<const MacAtspiBus> &bus, const MacAtspiRef &ref)
{
    if (!bus || ref.isNull())
        return nullptr;
    const std::optional<qint32> pid = bus->pidOf(ref.service);
    if (!pid)
        return nullptr; // an element whose process cannot be told is no element
    return std::make_shared<MacAXLive>(bus, ref, *pid, true);
}

MacAXValues MacAXLive::values(const QStringList &names) const
{
    MacAXValues out;
    if (!m_bounded) {
        for (const QString &name : names)
            out.failed.insert(name);
        return out;
    }
    const Facts facts = factsOf(*m_bus, m_ref, needsOf(names));
    const std::optional<quint32> role = facts.roleNumber();
    const States states = facts.stateBits().value_or(States{});
    std::optional<std::pair<Outcome, std::optional<MacAXValue>>> value; // read once, on first ask
    for (const QString &name : names) {
        if (name == QLatin1String("AXRole")) {
            settle(out, name, facts.role.outcome,
                   role ? std::optional(MacAXValue::ofString(axRole(*role, states))) : std::nullopt);
        } else if (name == QLatin1String("AXSubrole")) {
            const auto subrole = role ? axSubrole(*role) : std::nullopt;
            settle(out, name, facts.role.outcome, subrole ? std::optional(MacAXValue::ofString(*subrole)) : std::nullopt);
        } else if (name == QLatin1String("AXTitle")) {
            const bool isText = role && nameIsText(*role);
            settle(out, name, facts.name.outcome, isText ? std::nullopt : nonEmptyText(facts.text(facts.name)));
        } else if (name == QLatin1String("AXDescription")) {
            settle(out, name, facts.description.outcome, nonEmptyText(facts.text(facts.description)));
        } else if (name == QLatin1String("AXValue")) {
            if (!role) {
                settle(out, name, failedOutcome(facts.role.outcome) ? facts.role.outcome : Outcome::unsupported,
                       std::nullopt);
                continue;
            }
            if (!value) {
                Outcome outcome = Outcome::unsupported;
                std::optional<MacAXValue> read = valueOf(*m_bus, m_ref, facts, *role, outcome);
                value = std::pair(outcome, std::move(read));
            }
            settle(out, name, value->first, value->second);
        } else if (name == QLatin1String("AXSelected")) {
            settle(out, name, facts.states.outcome, stateFlag(facts, selected, selectable));
        } else if (name == QLatin1String("AXEnabled")) {
            settle(out, name, facts.states.outcome, stateFlag(facts, enabled));
        } else if (name == QLatin1String("AXFocused")) {
            settle(out, name, facts.states.outcome, stateFlag(facts, focused, focusable));
        } else if (name == QLatin1String("AXMinimized")) {
            settle(out, name, facts.states.outcome, stateFlag(facts, iconified));
        } else if (name == QLatin1String("AXPosition") || name == QLatin1String("AXSize")) {
            const auto rect = facts.rect();
            std::optional<MacAXValue> read;
            if (rect)
                read = name == QLatin1String("AXPosition") ? MacAXValue::ofPoint(rect->x(), rect->y())
                                                           : MacAXValue::ofSize(rect->width(), rect->height());
            settle(out, name, facts.extents.outcome, read);
        } else if (name == QLatin1String("AXPlaceholderValue") || name == QLatin1String("AXIdentifier")) {
            const QString key = name == QLatin1String("AXIdentifier") ? QStringLiteral("id")
                                                                       : QStringLiteral("placeholder-text");
            settle(out, name, facts.attributes.outcome, nonEmptyText(facts.attributeMap().value(key)));
        } else {
            out.values.remove(name); // an attribute this bus has no counterpart for
            out.failed.remove(name);
        }
    }
    return out;
}

QList<MacAtspiRef> MacAXLive::children(bool &ok) const
{
    const MacAtspiReply reply = m_bus->call(MacAtspiBus::method(m_ref, kAccessible, QStringLiteral("GetChildren")));
    ok = reply.ok();
    if (ok)
        return atspiRefsFrom(reply.first());
    if (reply.outcome != Outcome::unsupported)
        return {};
    // An app without the list call answers one index at a time.
    const MacAtspiReply count = m_bus->call(MacAtspiBus::property(m_ref, kAccessible, QStringLiteral("ChildCount")));
    ok = count.ok();
    if (!ok)
        return {};
    QList<QDBusMessage> asks;
    const int total = qBound(0, count.first().toInt(), 100000);
    for (int i = 0; i < total; ++i)
        asks.append(MacAtspiBus::method(m_ref, kAccessible, QStringLiteral("GetChildAtIndex"), {qint32(i)}));
    QList<MacAtspiRef> refs;
    for (const MacAtspiReply &child : m_bus->callAll(asks))
        if (auto ref = child.ok() ? atspiRefFrom(child.first()) : std::nullopt; ref && !ref->isNull())
            refs.append(*ref);
    return refs;
}

std::optional<MacAXElementList> MacAXLive::elements(const QString &name, int maximum) const
{
    if (!m_bounded || maximum <= 0)
        return std::nullopt;
    const bool all = name == QLatin1String("AXChildren");
    const bool windows = name == QLatin1String("AXWindows");
    const bool visible = name == QLatin1String("AXVisibleChildren");
    const bool rows = name == QLatin1String("AXRows") || name == QLatin1String("AXVisibleRows");
    if (!all && !windows && !visible && !rows)
        return std::nullopt;
    bool ok = false;
    const QList<MacAtspiRef> refs = children(ok);
    if (!ok)
        return std::nullopt;
    QList<Facts> facts;
    if (!all) {
        // One batch for the roles and states of every child.
        QList<QDBusMessage> asks;
        for (const MacAtspiRef &ref : refs) {
            asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetRole")));
            asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetState")));
        }
        const QList<MacAtspiReply> replies = m_bus->callAll(asks);
        for (qsizetype i = 0; i + 1 < replies.size(); i += 2) {
            Facts fact;
            fact.role = replies[i];
            fact.states = replies[i + 1];
            facts.append(fact);
        }
    }
    MacAXElementList out;
    bool anyRow = false;
    for (qsizetype i = 0; i < refs.size() && int(out.size()) < maximum; ++i) {
        if (!all) {
            const std::optional<quint32> role = facts[i].roleNumber();
            const std::optional<States> states = facts[i].stateBits();
            if (windows && !(role && isWindow(*role)))
                continue;
            // A child whose state cannot be read is kept: reading it will
            // show what it is.
            if ((visible || name == QLatin1String("AXVisibleRows")) && states && !states->has(showing))
                continue;
            if (rows) {
                if (!(role && isRow(*role)))
                    continue;
                anyRow = true;
            }
        }
        if (MacAXElementRef element = reached(m_bus, refs[i]))
            out.push_back(std::move(element));
    }
    if (rows && !anyRow && !refs.isEmpty())
        return std::nullopt; // no rows here: the caller tries its next list
    return out;
}

MacAXElementRef MacAXLive::element(const QString &name) const
{
    if (!m_bounded)
        return nullptr;
    if (name == QLatin1String("AXParent")) {
        const MacAtspiReply reply = m_bus->call(MacAtspiBus::property(m_ref, kAccessible, QStringLiteral("Parent")));
        const auto ref = reply.ok() ? atspiRefFrom(reply.first()) : std::nullopt;
        return ref ? reached(m_bus, *ref) : nullptr;
    }
    if (name == QLatin1String("AXVerticalScrollBar"))
        return scrollBar(true);
    if (name == QLatin1String("AXHorizontalScrollBar"))
        return scrollBar(false);
    if (name == QLatin1String("AXWindow") || name == QLatin1String("AXTopLevelUIElement"))
        return enclosingWindow();
    if (name == QLatin1String("AXMainWindow") || name == QLatin1String("AXFocusedWindow"))
        return activeWindow();
    return nullptr;
}

MacAXElementRef MacAXLive::scrollBar(bool vertical) const
{
    bool ok = false;
    const QList<MacAtspiRef> refs = children(ok);
    QList<QDBusMessage> asks;
    for (const MacAtspiRef &ref : refs) {
        asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetRole")));
        asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetState")));
        asks.append(MacAtspiBus::method(ref, kComponent, QStringLiteral("GetExtents"), {quint32(0)}));
    }
    const QList<MacAtspiReply> replies = m_bus->callAll(asks);
    for (qsizetype i = 0; i * 3 + 2 < replies.size(); ++i) {
        Facts fact;
        fact.role = replies[i * 3];
        fact.states = replies[i * 3 + 1];
        fact.extents = replies[i * 3 + 2];
        if (fact.roleNumber() != quint32(MacAtspiRoles::scrollBar))
            continue;
        const States states = fact.stateBits().value_or(States{});
        bool isVertical = states.has(MacAtspiRoles::vertical);
        if (!states.has(MacAtspiRoles::vertical) && !states.has(horizontal)) {
            // No orientation given: a bar taller than wide stands.
            const auto rect = fact.rect();
            isVertical = rect && rect->height() > rect->width();
        }
        if (isVertical == vertical)
            return reached(m_bus, refs[i]);
    }
    return nullptr;
}

MacAXElementRef MacAXLive::enclosingWindow() const
{
    MacAtspiRef current = m_ref;
    for (int depth = 0; depth < 100; ++depth) {
        const QList<MacAtspiReply> replies =
            m_bus->callAll({MacAtspiBus::method(current, kAccessible, QStringLiteral("GetRole")),
                            MacAtspiBus::property(current, kAccessible, QStringLiteral("Parent"))});
        Facts fact;
        fact.role = replies[0];
        const std::optional<quint32> role = fact.roleNumber();
        if (!role)
            return nullptr;
        if (isWindow(*role))
            return reached(m_bus, current);
        const auto parent = replies[1].ok() ? atspiRefFrom(replies[1].first()) : std::nullopt;
        if (!parent || parent->isNull() || *role == MacAtspiRoles::application)
            return nullptr;
        current = *parent;
    }
    return nullptr;
}

MacAXElementRef MacAXLive::activeWindow() const
{
    const std::optional<MacAXElementList> windows = elements(QStringLiteral("AXWindows"), 1000);
    if (!windows || windows->empty())
        return nullptr;
    for (const MacAXElementRef &window : *windows) {
        const auto *live = static_cast<const MacAXLive *>(window.get());
        const MacAtspiReply state = m_bus->call(MacAtspiBus::method(live->ref(), kAccessible, QStringLiteral("GetState")));
        if (const auto states = state.ok() ? statesFrom(state.first()) : std::nullopt; states && states->has(active))
            return window;
    }
    return windows->front();
}

QStringList MacAXLive::actionNames() const
{
    if (!m_bounded)
        return {};
    const MacAtspiReply reply = m_bus->call(MacAtspiBus::method(m_ref, kAction, QStringLiteral("GetActions")));
    if (!reply.ok() || reply.first().metaType() != QMetaType::fromType<QDBusArgument>())
        return {};
    const QDBusArgument argument = reply.first().value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return {};
    QStringList names;
    int count = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keys;
        argument.beginStructure();
        argument >> name >> description >> keys;
        argument.endStructure();
        ++count;
        const QString ax = MacAXValue::limitedText(MacAtspiRoles::axAction(name));
        if (!ax.isEmpty() && !names.contains(ax))
            names.append(ax);
    }
    argument.endArray();
    if (count > kMaxActionNames)
        return {};
    return names;
}

MacAXActionResult MacAXLive::press() const
{
    if (!m_bounded)
        return MacAXActionResult::failed;
    const MacAtspiReply actions = m_bus->call(MacAtspiBus::method(m_ref, kAction, QStringLiteral("GetActions")));
    if (actions.outcome == Outcome::timedOut)
        return MacAXActionResult::failed; // nothing was pressed yet
    if (!actions.ok() || actions.first().metaType() != QMetaType::fromType<QDBusArgument>())
        return MacAXActionResult::failed;
    const QDBusArgument argument = actions.first().value<QDBusArgument>();
    std::optional<std::pair<int, qint32>> best; // rank, index
    qint32 index = 0;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keys;
        argument.beginStructure();
        argument >> name >> description >> keys;
        argument.endStructure();
        if (const auto rank = MacAtspiRoles::pressRank(name); rank && (!best || *rank < best->first))
            best = std::pair(*rank, index);
        ++index;
    }
    argument.endArray();
    if (!best)
        return MacAXActionResult::failed;
    return macAXActionResult(
        m_bus->call(MacAtspiBus::method(m_ref, kAction, QStringLiteral("DoAction"), {best->second})));
}

MacAXActionResult MacAXLive::setTextValue(const QString &text) const
{
    if (!m_bounded)
        return MacAXActionResult::failed;
    return macAXActionResult(
        m_bus->call(MacAtspiBus::method(m_ref, kEditableText, QStringLiteral("SetTextContents"), {text})));
}

MacAXActionResult MacAXLive::setNumberValue(double number) const
{
    if (!m_bounded)
        return MacAXActionResult::failed;
    const QDBusMessage set = MacAtspiBus::method(m_ref, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("Set"),
                                                 {kValue, QStringLiteral("CurrentValue"),
                                                  QVariant::fromValue(QDBusVariant(number))});
    return macAXActionResult(m_bus->call(set));
}

bool MacAXLive::valueSettable() const
{
    if (!m_bounded)
        return false;
    const QList<MacAtspiReply> replies =
        m_bus->callAll({MacAtspiBus::method(m_ref, kAccessible, QStringLiteral("GetInterfaces")),
                        MacAtspiBus::method(m_ref, kAccessible, QStringLiteral("GetState"))});
    if (!replies[0].ok() || !replies[1].ok())
        return false;
    const QStringList interfaces = replies[0].first().toStringList();
    const std::optional<States> states = statesFrom(replies[1].first());
    if (!states)
        return false;
    // Qt answers the editable-text calls of its editable fields without
    // listing that interface, so an editable text counts as well.
    if (!interfaces.contains(kEditableText) && !interfaces.contains(kText))
        return false;
    return states->has(editable) && !states->has(readOnly);
}

bool MacAXLive::manualAccessibility() const
{
    if (!m_bounded)
        return false;
    // Switches the toolkits' accessibility on for the session; apps that
    // publish their tree only on demand start doing so.
    QDBusMessage set = QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                                      QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Set"));
    set.setArguments({QStringLiteral("org.a11y.Status"), QStringLiteral("IsEnabled"),
                      QVariant::fromValue(QDBusVariant(true))});
    const QDBusMessage reply =
        QDBusConnection::sessionBus().call(set, QDBus::Block, int(MacAtspiBus::kMessageTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool MacAXLive::isSameElement(const MacAXElement &other) const
{
    const auto *live = dynamic_cast<const MacAXLive *>(&other);
    return live && live->m_ref == m_ref && !m_ref.isNull();
}
