#include "oru/Screen/Live/AccessibleLive.h"

#include "oru/Platform/Log.h"
#include "oru/Screen/Live/AtspiRoles.h"
#include "oru/Screen/ScreenRoles.h"

#include <QDBusArgument>
#include <QDBusVariant>
#include <QMap>
#include <QSet>
#include <QRectF>

#include <algorithm>
#include <mutex>

namespace {

using Outcome = AtspiReply::Outcome;
using namespace AtspiRoles;

using AtspiInterface::kAccessible;
using AtspiInterface::kComponent;
using AtspiInterface::kText;
using AtspiInterface::kValue;
using AtspiInterface::kAction;
using AtspiInterface::kEditableText;

bool failedOutcome(Outcome outcome)
{
    return outcome == Outcome::timedOut || outcome == Outcome::gone || outcome == Outcome::failed;
}

// What one batch of questions learned about an object. A question not asked
// stays "unsupported", which reads as "no value".
struct Facts
{
    AtspiReply role{Outcome::unsupported, {}};
    AtspiReply states{Outcome::unsupported, {}};
    AtspiReply name{Outcome::unsupported, {}};
    AtspiReply description{Outcome::unsupported, {}};
    AtspiReply extents{Outcome::unsupported, {}};
    AtspiReply attributes{Outcome::unsupported, {}};

    std::optional<quint32> roleNumber() const
    {
        if (!role.ok())
            return std::nullopt;
        bool ok = false;
        const quint32 value = role.first().toUInt(&ok);
        return ok ? std::optional<quint32>(value) : std::nullopt;
    }
    std::optional<States> stateBits() const { return states.ok() ? statesFrom(states.first()) : std::nullopt; }
    QString text(const AtspiReply &reply) const { return reply.ok() ? reply.first().toString() : QString(); }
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

// The states read as flags, by their AT-SPI names. Selected and focused
// count only where the element can be selected or focused at all.
struct StateFlag
{
    int state;
    int onlyWhen = -1;
};

std::optional<StateFlag> stateOf(const QString &name)
{
    if (name == QLatin1String("selected"))
        return StateFlag{selected, selectable};
    if (name == QLatin1String("enabled"))
        return StateFlag{enabled};
    if (name == QLatin1String("focused"))
        return StateFlag{focused, focusable};
    if (name == QLatin1String("iconified"))
        return StateFlag{iconified};
    if (name == QLatin1String("editable"))
        return StateFlag{editable};
    return std::nullopt;
}

struct Needs
{
    bool role = false, states = false, name = false, description = false, extents = false, attributes = false;
};

Needs needsOf(const QStringList &names)
{
    Needs needs;
    for (const QString &name : names) {
        if (name == QLatin1String("role")) {
            needs.role = true;
        } else if (name == QLatin1String("name") || name == QLatin1String("value")) {
            needs.role = needs.states = needs.name = true;
        } else if (name == QLatin1String("description")) {
            needs.description = true;
        } else if (stateOf(name)) {
            needs.states = true;
        } else if (name == QLatin1String("position") || name == QLatin1String("size")) {
            needs.extents = true;
        } else if (name == QLatin1String("placeholder-text") || name == QLatin1String("id")) {
            needs.attributes = true;
        }
    }
    return needs;
}

// Asks everything `needs` names about `ref` in one batch.
Facts factsOf(const AtspiBus &bus, const AtspiRef &ref, const Needs &needs)
{
    QList<QDBusMessage> messages;
    QList<AtspiReply Facts::*> targets;
    const auto ask = [&](bool wanted, QDBusMessage message, AtspiReply Facts::*slot) {
        if (wanted) {
            messages.append(std::move(message));
            targets.append(slot);
        }
    };
    ask(needs.role, AtspiBus::method(ref, kAccessible, QStringLiteral("GetRole")), &Facts::role);
    ask(needs.states, AtspiBus::method(ref, kAccessible, QStringLiteral("GetState")), &Facts::states);
    ask(needs.name, AtspiBus::property(ref, kAccessible, QStringLiteral("Name")), &Facts::name);
    ask(needs.description, AtspiBus::property(ref, kAccessible, QStringLiteral("Description")),
        &Facts::description);
    ask(needs.extents, AtspiBus::method(ref, kComponent, QStringLiteral("GetExtents"), {quint32(0)}),
        &Facts::extents);
    ask(needs.attributes, AtspiBus::method(ref, kAccessible, QStringLiteral("GetAttributes")), &Facts::attributes);
    Facts facts;
    const QList<AtspiReply> replies = bus.callAll(messages);
    for (qsizetype i = 0; i < replies.size(); ++i)
        facts.*targets[i] = replies[i];
    return facts;
}

// The value of an element whose value lives behind its Text or Value
// interface; asked only once the role is known, so a password entry's text
// is never requested.
AtspiReply valueReply(const AtspiBus &bus, const AtspiRef &ref, ValueSource source)
{
    if (source == ValueSource::text)
        return bus.call(AtspiBus::method(ref, kText, QStringLiteral("GetText"),
                                            {qint32(0), qint32(AccessibleValue::kTextUnits)}));
    return bus.call(AtspiBus::property(ref, kValue, QStringLiteral("CurrentValue")));
}

// Puts `value` under `name`, or marks it failed / leaves it absent by the
// outcome of the question it came from.
void settle(AccessibleValues &out, const QString &name, Outcome outcome, std::optional<AccessibleValue> value)
{
    out.values.remove(name);
    out.failed.remove(name);
    if (failedOutcome(outcome))
        out.failed.insert(name);
    else if (outcome == Outcome::ok && value)
        out.values.insert(name, *value);
}

std::optional<AccessibleValue> nonEmptyText(const QString &text)
{
    if (text.isEmpty())
        return std::nullopt;
    return AccessibleValue::ofString(AccessibleValue::limitedText(text));
}

std::optional<AccessibleValue> valueOf(const AtspiBus &bus, const AtspiRef &ref, const Facts &facts,
                                  quint32 role, Outcome &outcome, const std::optional<AtspiReply> &fetched)
{
    switch (valueSource(role)) {
    case ValueSource::none:
        outcome = Outcome::unsupported;
        return std::nullopt;
    case ValueSource::name:
        outcome = facts.name.outcome;
        return AccessibleValue::ofString(AccessibleValue::limitedText(facts.text(facts.name)));
    case ValueSource::checked: {
        outcome = facts.states.outcome;
        const auto states = facts.stateBits();
        if (!states)
            return std::nullopt;
        return AccessibleValue::ofNumber(states->has(checked) ? 1.0 : 0.0);
    }
    case ValueSource::text: {
        const AtspiReply reply = fetched ? *fetched : valueReply(bus, ref, ValueSource::text);
        outcome = reply.outcome;
        return AccessibleValue::ofString(AccessibleValue::limitedText(reply.first().toString()));
    }
    case ValueSource::number: {
        const AtspiReply reply = fetched ? *fetched : valueReply(bus, ref, ValueSource::number);
        outcome = reply.outcome;
        bool ok = false;
        const double number = reply.first().toDouble(&ok);
        return ok ? std::optional<AccessibleValue>(AccessibleValue::ofNumber(number)) : std::nullopt;
    }
    }
    return std::nullopt;
}

std::optional<AccessibleValue> stateFlag(const Facts &facts, int state, int onlyWhen = -1)
{
    const auto states = facts.stateBits();
    if (!states || (onlyWhen >= 0 && !states->has(onlyWhen)))
        return std::nullopt;
    return AccessibleValue::ofBool(states->has(state));
}

// The action names of a GetActions reply as the app lists them, in its
// order (an action's index is its place here); none when it holds no list.
std::optional<QStringList> listedActions(const AtspiReply &reply)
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

// The actions of a GetActions reply, each name once, and how many the app
// listed; none when the reply holds no list.
std::optional<std::pair<QStringList, int>> actionsFrom(const AtspiReply &reply)
{
    const std::optional<QStringList> listed = listedActions(reply);
    if (!listed)
        return std::nullopt;
    QStringList names;
    for (const QString &name : *listed) {
        const QString kept = AccessibleValue::limitedText(name);
        if (!kept.isEmpty() && !names.contains(kept))
            names.append(kept);
    }
    return std::pair(names, int(listed->size()));
}

bool settableFrom(const AtspiReply &interfacesReply, const AtspiReply &statesReply)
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
struct AccessibleLive::Batch
{
    std::mutex lock;
    std::chrono::steady_clock::time_point fetched;
    Facts facts;
    AtspiReply actions{Outcome::unsupported, {}};
    AtspiReply childCount{Outcome::unsupported, {}};
    AtspiReply interfaces{Outcome::unsupported, {}};
    std::optional<AtspiReply> value;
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

AccessibleLive::~AccessibleLive() = default;

AccessibleActionResult atspiActionResult(const AtspiReply &reply)
{
    if (reply.outcome == Outcome::timedOut)
        return AccessibleActionResult::unknown;
    if (reply.ok() && (reply.arguments.isEmpty() || reply.first().toBool()))
        return AccessibleActionResult::done;
    return AccessibleActionResult::failed;
}

AccessibleLive::AccessibleLive(std::shared_ptr<const AtspiBus> bus, AtspiRef ref, qint32 pid, bool bounded)
    : m_bus(std::move(bus))
    , m_ref(std::move(ref))
    , m_pid(pid)
    , m_bounded(bounded && m_bus != nullptr)
{
}

AccessibleElementRef AccessibleLive::application(const std::shared_ptr<const AtspiBus> &bus, qint32 pid)
{
    std::optional<AtspiRef> root = bus ? bus->applicationOf(pid) : std::nullopt;
    if (!root)
        return std::make_shared<AccessibleLive>(bus, AtspiRef{}, pid, false);
    return std::make_shared<AccessibleLive>(bus, *root, pid, true);
}

AccessibleElementRef AccessibleLive::reached(const std::shared_ptr<const AtspiBus> &bus, const AtspiRef &ref)
{
    if (!bus || ref.isNull())
        return nullptr;
    const std::optional<qint32> pid = bus->pidOf(ref.service);
    if (!pid)
        return nullptr; // an element whose process cannot be told is no element
    return std::make_shared<AccessibleLive>(bus, ref, *pid, true);
}

AccessibleValues AccessibleLive::values(const QStringList &names) const
{
    AccessibleValues out;
    if (!m_bounded) {
        for (const QString &name : names)
            out.failed.insert(name);
        return out;
    }
    std::optional<Facts> batched;
    std::optional<AtspiReply> batchedValue;
    if (m_batch) {
        std::lock_guard guard(m_batch->lock);
        if (m_batch->take(names)) {
            batched = m_batch->facts;
            batchedValue = m_batch->value;
        }
    }
    const Facts facts = batched ? *batched : factsOf(*m_bus, m_ref, needsOf(names));
    const std::optional<quint32> role = facts.roleNumber();
    std::optional<std::pair<Outcome, std::optional<AccessibleValue>>> value; // read once, on first ask
    for (const QString &name : names) {
        if (name == QLatin1String("role")) {
            settle(out, name, facts.role.outcome,
                   role ? std::optional(AccessibleValue::ofString(roleName(*role))) : std::nullopt);
        } else if (name == QLatin1String("name")) {
            // A label's name is its text: it is read as the value instead.
            const bool isText = role && nameIsText(*role);
            settle(out, name, facts.name.outcome, isText ? std::nullopt : nonEmptyText(facts.text(facts.name)));
        } else if (name == QLatin1String("description")) {
            settle(out, name, facts.description.outcome, nonEmptyText(facts.text(facts.description)));
        } else if (name == QLatin1String("value")) {
            if (!role) {
                settle(out, name, failedOutcome(facts.role.outcome) ? facts.role.outcome : Outcome::unsupported,
                       std::nullopt);
                continue;
            }
            if (!value) {
                Outcome outcome = Outcome::unsupported;
                std::optional<AccessibleValue> read = valueOf(*m_bus, m_ref, facts, *role, outcome, batchedValue);
                value = std::pair(outcome, std::move(read));
            }
            settle(out, name, value->first, value->second);
        } else if (const std::optional<StateFlag> flag = stateOf(name)) {
            settle(out, name, facts.states.outcome, stateFlag(facts, flag->state, flag->onlyWhen));
        } else if (name == QLatin1String("position") || name == QLatin1String("size")) {
            const auto rect = facts.rect();
            std::optional<AccessibleValue> read;
            if (rect)
                read = name == QLatin1String("position") ? AccessibleValue::ofPoint(rect->x(), rect->y())
                                                         : AccessibleValue::ofSize(rect->width(), rect->height());
            settle(out, name, facts.extents.outcome, read);
        } else if (name == QLatin1String("placeholder-text") || name == QLatin1String("id")) {
            // Object attributes, under the same keys.
            settle(out, name, facts.attributes.outcome, nonEmptyText(facts.attributeMap().value(name)));
        } else {
            out.values.remove(name); // an attribute this bus has no counterpart for
            out.failed.remove(name);
        }
    }
    return out;
}

QList<AtspiRef> AccessibleLive::children(bool &ok) const
{
    const AtspiReply reply = m_bus->call(AtspiBus::method(m_ref, kAccessible, QStringLiteral("GetChildren")));
    ok = reply.ok();
    if (ok)
        return atspiRefsFrom(reply.first());
    if (reply.outcome != Outcome::unsupported)
        return {};
    // An app without the list call answers one index at a time.
    const AtspiReply count = m_bus->call(AtspiBus::property(m_ref, kAccessible, QStringLiteral("ChildCount")));
    ok = count.ok();
    if (!ok)
        return {};
    QList<QDBusMessage> asks;
    const int total = qBound(0, count.first().toInt(), 100000);
    for (int i = 0; i < total; ++i)
        asks.append(AtspiBus::method(m_ref, kAccessible, QStringLiteral("GetChildAtIndex"), {qint32(i)}));
    QList<AtspiRef> refs;
    for (const AtspiReply &child : m_bus->callAll(asks))
        if (auto ref = child.ok() ? atspiRefFrom(child.first()) : std::nullopt; ref && !ref->isNull())
            refs.append(*ref);
    return refs;
}

std::optional<AccessibleElementList> AccessibleLive::elements(const QString &name, int maximum) const
{
    if (!m_bounded || maximum <= 0)
        return std::nullopt;
    // "windows": the children that are windows; "rows": the children that
    // are table rows, tree items or list items; "showing ...": only those
    // with the showing state.
    const bool all = name == QLatin1String("children");
    const bool windows = name == QLatin1String("windows");
    const bool visible = name == QLatin1String("showing children");
    const bool rows = name == QLatin1String("rows") || name == QLatin1String("showing rows");
    if (!all && !windows && !visible && !rows)
        return std::nullopt;
    if (m_batch) {
        // Known from the batch to have no children at all.
        std::lock_guard guard(m_batch->lock);
        if (m_batch->childCount.ok() && m_batch->childCount.first().toInt() == 0
            && m_batch->take({QStringLiteral("#children")}))
            return AccessibleElementList{};
    }
    bool ok = false;
    const QList<AtspiRef> refs = children(ok);
    if (!ok)
        return std::nullopt;
    // The roles and states of the children, one batch per slice, until
    // enough are kept: a list cut short by the caller's maximum does not
    // cost questions about children it never gets.
    constexpr qsizetype kSlice = 256;
    std::vector<std::shared_ptr<AccessibleLive>> kept;
    QList<AtspiReply> keptRoles, keptStates;
    bool anyRow = false;
    for (qsizetype from = 0; from < refs.size() && int(kept.size()) < maximum; from += kSlice) {
        const qsizetype to = all ? qMin(refs.size(), from + qsizetype(maximum) - qsizetype(kept.size()))
                                 : qMin(refs.size(), from + kSlice);
        QList<QDBusMessage> asks;
        for (qsizetype i = from; i < to; ++i) {
            asks.append(AtspiBus::method(refs[i], kAccessible, QStringLiteral("GetRole")));
            asks.append(AtspiBus::method(refs[i], kAccessible, QStringLiteral("GetState")));
        }
        const QList<AtspiReply> replies = m_bus->callAll(asks);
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
            if ((visible || name == QLatin1String("showing rows")) && states && !states->has(showing))
                continue;
            if (rows) {
                if (!(role && isRow(*role)))
                    continue;
                anyRow = true;
            }
            const std::optional<qint32> pid = m_bus->pidOf(refs[i].service);
            if (!pid)
                continue; // an element whose process cannot be told is no element
            kept.push_back(std::make_shared<AccessibleLive>(m_bus, refs[i], *pid, true));
            keptRoles.append(fact.role);
            keptStates.append(fact.states);
        }
        // An app that stopped answering is not asked about more slices.
        const bool hung = std::any_of(replies.cbegin(), replies.cend(),
                                      [](const AtspiReply &reply) { return reply.outcome == Outcome::timedOut; });
        if (all || hung)
            break;
    }
    if (rows && !anyRow && !refs.isEmpty())
        return std::nullopt; // no rows here: the caller tries its next list
    AccessibleElementList out;
    out.reserve(kept.size());
    for (const auto &element : kept)
        out.push_back(element);
    fetchBatches(out, keptRoles, keptStates);
    return out;
}

void AccessibleLive::fetchBatches(const AccessibleElementList &elements, const QList<AtspiReply> &roles,
                             const QList<AtspiReply> &states) const
{
    if (elements.empty())
        return;
    // Seven questions each; the interfaces only where they can make the
    // value settable (an editable text), since nothing else is ever settable.
    QList<QDBusMessage> asks;
    QList<qsizetype> starts;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        const AtspiRef &ref = static_cast<const AccessibleLive &>(*elements[i]).m_ref;
        starts.append(asks.size());
        asks.append(AtspiBus::property(ref, kAccessible, QStringLiteral("Name")));
        asks.append(AtspiBus::property(ref, kAccessible, QStringLiteral("Description")));
        asks.append(AtspiBus::method(ref, kComponent, QStringLiteral("GetExtents"), {quint32(0)}));
        asks.append(AtspiBus::method(ref, kAccessible, QStringLiteral("GetAttributes")));
        asks.append(AtspiBus::method(ref, kAction, QStringLiteral("GetActions")));
        asks.append(AtspiBus::property(ref, kAccessible, QStringLiteral("ChildCount")));
        Facts fact;
        fact.role = roles[qsizetype(i)];
        const std::optional<quint32> role = fact.roleNumber();
        if (role && valueSource(*role) == ValueSource::text)
            asks.append(AtspiBus::method(ref, kAccessible, QStringLiteral("GetInterfaces")));
    }
    const QList<AtspiReply> replies = m_bus->callAll(asks);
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
        const AtspiRef &ref = static_cast<const AccessibleLive &>(*elements[i]).m_ref;
        valueAsks.append(source == ValueSource::text
                             ? AtspiBus::method(ref, kText, QStringLiteral("GetText"),
                                                   {qint32(0), qint32(AccessibleValue::kTextUnits)})
                             : AtspiBus::property(ref, kValue, QStringLiteral("CurrentValue")));
        valueOwners.append(i);
    }
    const QList<AtspiReply> values = m_bus->callAll(valueAsks);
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
        const_cast<AccessibleLive &>(static_cast<const AccessibleLive &>(*elements[i])).m_batch = std::move(batch);
    }
    for (qsizetype v = 0; v < values.size(); ++v)
        static_cast<const AccessibleLive &>(*elements[valueOwners[v]]).m_batch->value = values[v];
}

AccessibleElementRef AccessibleLive::element(const QString &name) const
{
    if (!m_bounded)
        return nullptr;
    if (name == QLatin1String("parent")) {
        const AtspiReply reply = m_bus->call(AtspiBus::property(m_ref, kAccessible, QStringLiteral("Parent")));
        const auto ref = reply.ok() ? atspiRefFrom(reply.first()) : std::nullopt;
        return ref ? reached(m_bus, *ref) : nullptr;
    }
    // The bus links neither scroll bars nor windows: a scroll bar is a child
    // with the scroll bar role, the window the nearest ancestor that is one,
    // the active window the app's window with the active state.
    if (name == QLatin1String("vertical scroll bar"))
        return scrollBar(true);
    if (name == QLatin1String("horizontal scroll bar"))
        return scrollBar(false);
    if (name == QLatin1String("window"))
        return enclosingWindow();
    if (name == QLatin1String("active window"))
        return activeWindow();
    return nullptr;
}

AccessibleElementRef AccessibleLive::scrollBar(bool vertical) const
{
    bool ok = false;
    const QList<AtspiRef> refs = children(ok);
    QList<QDBusMessage> asks;
    for (const AtspiRef &ref : refs) {
        asks.append(AtspiBus::method(ref, kAccessible, QStringLiteral("GetRole")));
        asks.append(AtspiBus::method(ref, kAccessible, QStringLiteral("GetState")));
        asks.append(AtspiBus::method(ref, kComponent, QStringLiteral("GetExtents"), {quint32(0)}));
    }
    const QList<AtspiReply> replies = m_bus->callAll(asks);
    for (qsizetype i = 0; i * 3 + 2 < replies.size(); ++i) {
        Facts fact;
        fact.role = replies[i * 3];
        fact.states = replies[i * 3 + 1];
        fact.extents = replies[i * 3 + 2];
        if (fact.roleNumber() != quint32(AtspiRoles::scrollBar))
            continue;
        const States states = fact.stateBits().value_or(States{});
        bool isVertical = states.has(AtspiRoles::vertical);
        if (!states.has(AtspiRoles::vertical) && !states.has(horizontal)) {
            // No orientation given: a bar taller than wide stands.
            const auto rect = fact.rect();
            isVertical = rect && rect->height() > rect->width();
        }
        if (isVertical == vertical)
            return reached(m_bus, refs[i]);
    }
    return nullptr;
}

AccessibleElementRef AccessibleLive::enclosingWindow() const
{
    AtspiRef current = m_ref;
    for (int depth = 0; depth < 100; ++depth) {
        const QList<AtspiReply> replies =
            m_bus->callAll({AtspiBus::method(current, kAccessible, QStringLiteral("GetRole")),
                            AtspiBus::property(current, kAccessible, QStringLiteral("Parent"))});
        Facts fact;
        fact.role = replies[0];
        const std::optional<quint32> role = fact.roleNumber();
        if (!role)
            return nullptr;
        if (isWindow(*role))
            return reached(m_bus, current);
        const auto parent = replies[1].ok() ? atspiRefFrom(replies[1].first()) : std::nullopt;
        if (!parent || parent->isNull() || *role == AtspiRoles::application)
            return nullptr;
        current = *parent;
    }
    return nullptr;
}

AccessibleElementRef AccessibleLive::activeWindow() const
{
    const std::optional<AccessibleElementList> windows = elements(QStringLiteral("windows"), 1000);
    if (!windows || windows->empty())
        return nullptr;
    for (const AccessibleElementRef &window : *windows) {
        const auto *live = static_cast<const AccessibleLive *>(window.get());
        const AtspiReply state = m_bus->call(AtspiBus::method(live->ref(), kAccessible, QStringLiteral("GetState")));
        if (const auto states = state.ok() ? statesFrom(state.first()) : std::nullopt; states && states->has(active))
            return window;
    }
    return windows->front();
}

QStringList AccessibleLive::actionNames() const
{
    if (!m_bounded)
        return {};
    std::optional<AtspiReply> reply;
    if (m_batch) {
        std::lock_guard guard(m_batch->lock);
        if (m_batch->take({QStringLiteral("#actions")}))
            reply = m_batch->actions;
    }
    if (!reply)
        reply = m_bus->call(AtspiBus::method(m_ref, kAction, QStringLiteral("GetActions")));
    const auto actions = actionsFrom(*reply);
    if (!actions || actions->second > kMaxActionNames)
        return {};
    return actions->first;
}

AccessibleActionResult AccessibleLive::press() const
{
    if (!m_bounded)
        return AccessibleActionResult::failed;
    const AtspiReply actions = m_bus->call(AtspiBus::method(m_ref, kAction, QStringLiteral("GetActions")));
    if (actions.outcome == Outcome::timedOut)
        return AccessibleActionResult::failed; // nothing was pressed yet
    const std::optional<QStringList> listed = listedActions(actions);
    if (!listed)
        return AccessibleActionResult::failed;
    std::optional<std::pair<int, qint32>> best; // rank, index
    for (qint32 index = 0; index < listed->size(); ++index) {
        if (const auto rank = ScreenRoles::pressRank(listed->at(index)); rank && (!best || *rank < best->first))
            best = std::pair(*rank, index);
    }
    if (!best)
        return AccessibleActionResult::failed;
    return atspiActionResult(
        m_bus->call(AtspiBus::method(m_ref, kAction, QStringLiteral("DoAction"), {best->second})));
}

AccessibleActionResult AccessibleLive::setTextValue(const QString &text) const
{
    if (!m_bounded)
        return AccessibleActionResult::failed;
    return atspiActionResult(
        m_bus->call(AtspiBus::method(m_ref, kEditableText, QStringLiteral("SetTextContents"), {text})));
}

AccessibleActionResult AccessibleLive::setNumberValue(double number) const
{
    if (!m_bounded)
        return AccessibleActionResult::failed;
    const QDBusMessage set = AtspiBus::method(m_ref, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                 QStringLiteral("Set"),
                                                 {kValue, QStringLiteral("CurrentValue"),
                                                  QVariant::fromValue(QDBusVariant(number))});
    return atspiActionResult(m_bus->call(set));
}

bool AccessibleLive::valueSettable() const
{
    if (!m_bounded)
        return false;
    if (m_batch) {
        std::lock_guard guard(m_batch->lock);
        if (m_batch->take({QStringLiteral("#settable")}))
            return settableFrom(m_batch->interfaces, m_batch->facts.states);
    }
    const QList<AtspiReply> replies =
        m_bus->callAll({AtspiBus::method(m_ref, kAccessible, QStringLiteral("GetInterfaces")),
                        AtspiBus::method(m_ref, kAccessible, QStringLiteral("GetState"))});
    return settableFrom(replies[0], replies[1]);
}

bool AccessibleLive::manualAccessibility() const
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
        QDBusConnection::sessionBus().call(set, QDBus::Block, int(AtspiBus::kMessageTimeout.count()));
    return reply.type() == QDBusMessage::ReplyMessage;
}

bool AccessibleLive::isSameElement(const AccessibleElement &other) const
{
    const auto *live = dynamic_cast<const AccessibleLive *>(&other);
    return live && live->m_ref == m_ref && !m_ref.isNull();
}
