#include "OruMac/Screen/Live/MacAXLive.h"

#include "OruMac/Platform/Log.h"
#include "OruMac/Screen/Live/MacAtspiRoles.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QMap>
#include <QSet>
#include <QRectF>

#include <algorithm>
#include <mutex>

namespace {

using Outcome = MacAtspiReply::Outcome;
using namespace MacAtspiRoles;

using MacAtspiInterface::kAccessible;
using MacAtspiInterface::kComponent;
using MacAtspiInterface::kText;
using MacAtspiInterface::kValue;
using MacAtspiInterface::kAction;
using MacAtspiInterface::kEditableText;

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
                                  quint32 role, Outcome &outcome, const std::optional<MacAtspiReply> &fetched)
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
        const MacAtspiReply reply = fetched ? *fetched : valueReply(bus, ref, ValueSource::text);
        outcome = reply.outcome;
        return MacAXValue::ofString(MacAXValue::limitedText(reply.first().toString()));
    }
    case ValueSource::number: {
        const MacAtspiReply reply = fetched ? *fetched : valueReply(bus, ref, ValueSource::number);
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

// The action names of a GetActions reply as the app lists them, in its
// order (an action's index is its place here); none when it holds no list.
std::optional<QStringList> listedActions(const MacAtspiReply &reply)
{
    if (!reply.ok() || reply.first().metaType() != QMetaType::fromType<QDBusArgument>())
        return std::nullopt;
    const QDBusArgument argument = reply.first().value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::ArrayType)
        return std::nullopt;
    QStringList listed;
    argument.beginArray();
    while (!argument.atEnd()) {
        QString name, description, keys;
        argument.beginStructure();
        argument >> name >> description >> keys;
        argument.endStructure();
        listed.append(name);
    }
    argument.endArray();
    return listed;
}

// The actions of a GetActions reply, as the tools name them, and how many
// the app listed; none when the reply holds no list.
std::optional<std::pair<QStringList, int>> actionsFrom(const MacAtspiReply &reply)
{
    const std::optional<QStringList> listed = listedActions(reply);
    if (!listed)
        return std::nullopt;
    QStringList names;
    for (const QString &name : *listed) {
        const QString ax = MacAXValue::limitedText(MacAtspiRoles::axAction(name));
        if (!ax.isEmpty() && !names.contains(ax))
            names.append(ax);
    }
    return std::pair(names, int(listed->size()));
}

bool settableFrom(const MacAtspiReply &interfacesReply, const MacAtspiReply &statesReply)
{
    if (!interfacesReply.ok() || !statesReply.ok())
        return false;
    const QStringList interfaces = interfacesReply.first().toStringList();
    const std::optional<States> states = statesFrom(statesReply.first());
    if (!states)
        return false;
    // Qt answers the editable-text calls of its editable fields without
    // listing that interface, so an editable text counts as well.
    if (!interfaces.contains(kEditableText) && !interfaces.contains(kText))
        return false;
    return states->has(editable) && !states->has(readOnly);
}

} // namespace

// What one batch fetched about an element together with its siblings. Each
// attribute (and the actions, the children, the settable test) is answered
// from it once; `served` remembers which were.
struct MacAXLive::Batch
{
    std::mutex lock;
    std::chrono::steady_clock::time_point fetched;
    Facts facts;
    MacAtspiReply actions{Outcome::unsupported, {}};
    MacAtspiReply childCount{Outcome::unsupported, {}};
    MacAtspiReply interfaces{Outcome::unsupported, {}};
    std::optional<MacAtspiReply> value;
    QSet<QString> served;

    // True, and marks them served, when none of `names` was answered from
    // the batch yet and the batch is still recent.
    bool take(const QStringList &names)
    {
        if (std::chrono::steady_clock::now() - fetched > kBatchLife)
            return false;
        for (const QString &name : names)
            if (served.contains(name))
                return false;
        for (const QString &name : names)
            served.insert(name);
        return true;
    }
};

MacAXLive::~MacAXLive() = default;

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
    std::optional<Facts> batched;
    std::optional<MacAtspiReply> batchedValue;
    if (m_batch) {
        std::lock_guard guard(m_batch->lock);
        if (m_batch->take(names)) {
            batched = m_batch->facts;
            batchedValue = m_batch->value;
        }
    }
    const Facts facts = batched ? *batched : factsOf(*m_bus, m_ref, needsOf(names));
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
                std::optional<MacAXValue> read = valueOf(*m_bus, m_ref, facts, *role, outcome, batchedValue);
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
    if (m_batch) {
        // Known from the batch to have no children at all.
        std::lock_guard guard(m_batch->lock);
        if (m_batch->childCount.ok() && m_batch->childCount.first().toInt() == 0
            && m_batch->take({QStringLiteral("#children")}))
            return MacAXElementList{};
    }
    bool ok = false;
    const QList<MacAtspiRef> refs = children(ok);
    if (!ok)
        return std::nullopt;
    // The roles and states of the children, one batch per slice, until
    // enough are kept: a list cut short by the caller's maximum does not
    // cost questions about children it never gets.
    constexpr qsizetype kSlice = 256;
    std::vector<std::shared_ptr<MacAXLive>> kept;
    QList<MacAtspiReply> keptRoles, keptStates;
    bool anyRow = false;
    for (qsizetype from = 0; from < refs.size() && int(kept.size()) < maximum; from += kSlice) {
        const qsizetype to = all ? qMin(refs.size(), from + qsizetype(maximum) - qsizetype(kept.size()))
                                 : qMin(refs.size(), from + kSlice);
        QList<QDBusMessage> asks;
        for (qsizetype i = from; i < to; ++i) {
            asks.append(MacAtspiBus::method(refs[i], kAccessible, QStringLiteral("GetRole")));
            asks.append(MacAtspiBus::method(refs[i], kAccessible, QStringLiteral("GetState")));
        }
        const QList<MacAtspiReply> replies = m_bus->callAll(asks);
        for (qsizetype i = from; i < to && int(kept.size()) < maximum; ++i) {
            Facts fact;
            fact.role = replies[2 * (i - from)];
            fact.states = replies[2 * (i - from) + 1];
            const std::optional<quint32> role = fact.roleNumber();
            const std::optional<States> states = fact.stateBits();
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
            const std::optional<qint32> pid = m_bus->pidOf(refs[i].service);
            if (!pid)
                continue; // an element whose process cannot be told is no element
            kept.push_back(std::make_shared<MacAXLive>(m_bus, refs[i], *pid, true));
            keptRoles.append(fact.role);
            keptStates.append(fact.states);
        }
        // An app that stopped answering is not asked about more slices.
        const bool hung = std::any_of(replies.cbegin(), replies.cend(),
                                      [](const MacAtspiReply &reply) { return reply.outcome == Outcome::timedOut; });
        if (all || hung)
            break;
    }
    if (rows && !anyRow && !refs.isEmpty())
        return std::nullopt; // no rows here: the caller tries its next list
    MacAXElementList out;
    out.reserve(kept.size());
    for (const auto &element : kept)
        out.push_back(element);
    fetchBatches(out, keptRoles, keptStates);
    return out;
}

void MacAXLive::fetchBatches(const MacAXElementList &elements, const QList<MacAtspiReply> &roles,
                             const QList<MacAtspiReply> &states) const
{
    if (elements.empty())
        return;
    // Seven questions each; the interfaces only where they can make the
    // value settable (an editable text), since nothing else is ever settable.
    QList<QDBusMessage> asks;
    QList<qsizetype> starts;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const MacAtspiRef &ref = static_cast<const MacAXLive &>(*elements[i]).m_ref;
        starts.append(asks.size());
        asks.append(MacAtspiBus::property(ref, kAccessible, QStringLiteral("Name")));
        asks.append(MacAtspiBus::property(ref, kAccessible, QStringLiteral("Description")));
        asks.append(MacAtspiBus::method(ref, kComponent, QStringLiteral("GetExtents"), {quint32(0)}));
        asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetAttributes")));
        asks.append(MacAtspiBus::method(ref, kAction, QStringLiteral("GetActions")));
        asks.append(MacAtspiBus::property(ref, kAccessible, QStringLiteral("ChildCount")));
        Facts fact;
        fact.role = roles[qsizetype(i)];
        const std::optional<quint32> role = fact.roleNumber();
        if (role && valueSource(*role) == ValueSource::text)
            asks.append(MacAtspiBus::method(ref, kAccessible, QStringLiteral("GetInterfaces")));
    }
    const QList<MacAtspiReply> replies = m_bus->callAll(asks);
    // The values that live behind the Text or Value interface, asked once
    // the roles are known (a password entry's text never is).
    QList<QDBusMessage> valueAsks;
    QList<std::size_t> valueOwners;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        Facts fact;
        fact.role = roles[qsizetype(i)];
        const std::optional<quint32> role = fact.roleNumber();
        if (!role)
            continue;
        const ValueSource source = valueSource(*role);
        if (source != ValueSource::text && source != ValueSource::number)
            continue;
        const MacAtspiRef &ref = static_cast<const MacAXLive &>(*elements[i]).m_ref;
        valueAsks.append(source == ValueSource::text
                             ? MacAtspiBus::method(ref, kText, QStringLiteral("GetText"),
                                                   {qint32(0), qint32(MacAXValue::kTextUnits)})
                             : MacAtspiBus::property(ref, kValue, QStringLiteral("CurrentValue")));
        valueOwners.append(i);
    }
    const QList<MacAtspiReply> values = m_bus->callAll(valueAsks);
    const auto now = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < elements.size(); ++i) {
        auto batch = std::make_unique<Batch>();
        batch->fetched = now;
        batch->facts.role = roles[qsizetype(i)];
        batch->facts.states = states[qsizetype(i)];
        const qsizetype at = starts[qsizetype(i)];
        const qsizetype end = i + 1 < elements.size() ? starts[qsizetype(i) + 1] : replies.size();
        batch->facts.name = replies[at];
        batch->facts.description = replies[at + 1];
        batch->facts.extents = replies[at + 2];
        batch->facts.attributes = replies[at + 3];
        batch->actions = replies[at + 4];
        batch->childCount = replies[at + 5];
        if (end - at > 6)
            batch->interfaces = replies[at + 6];
        // Still private to this call: nobody else holds the element yet.
        const_cast<MacAXLive &>(static_cast<const MacAXLive &>(*elements[i])).m_batch = std::move(batch);
    }
    for (qsizetype v = 0; v < values.size(); ++v)
        static_cast<const MacAXLive &>(*elements[valueOwners[v]]).m_batch->value = values[v];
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
    std::optional<MacAtspiReply> reply;
    if (m_batch) {
        std::lock_guard guard(m_batch->lock);
        if (m_batch->take({QStringLiteral("#actions")}))
            reply = m_batch->actions;
    }
    if (!reply)
        reply = m_bus->call(MacAtspiBus::method(m_ref, kAction, QStringLiteral("GetActions")));
    const auto actions = actionsFrom(*reply);
    if (!actions || actions->second > kMaxActionNames)
        return {};
    return actions->first;
}

MacAXActionResult MacAXLive::press() const
{
    if (!m_bounded)
        return MacAXActionResult::failed;
    const MacAtspiReply actions = m_bus->call(MacAtspiBus::method(m_ref, kAction, QStringLiteral("GetActions")));
    if (actions.outcome == Outcome::timedOut)
        return MacAXActionResult::failed; // nothing was pressed yet
    const std::optional<QStringList> listed = listedActions(actions);
    if (!listed)
        return MacAXActionResult::failed;
    std::optional<std::pair<int, qint32>> best; // rank, index
    for (qint32 index = 0; index < listed->size(); ++index) {
        if (const auto rank = MacAtspiRoles::pressRank(listed->at(index)); rank && (!best || *rank < best->first))
            best = std::pair(*rank, index);
    }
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
    if (m_batch) {
        std::lock_guard guard(m_batch->lock);
        if (m_batch->take({QStringLiteral("#settable")}))
            return settableFrom(m_batch->interfaces, m_batch->facts.states);
    }
    const QList<MacAtspiReply> replies =
        m_bus->callAll({MacAtspiBus::method(m_ref, kAccessible, QStringLiteral("GetInterfaces")),
                        MacAtspiBus::method(m_ref, kAccessible, QStringLiteral("GetState"))});
    return settableFrom(replies[0], replies[1]);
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
