#include "oru/Screen/AccessibleFake.h"

namespace {

class AccessibleFakeElement final : public AccessibleElement
{
public:
    AccessibleFakeElement(AccessibleFakeNodeRef node, std::shared_ptr<AccessibleFake::State> state)
        : m_node(std::move(node)), m_state(std::move(state))
    {
    }

    const AccessibleFakeNodeRef &node() const { return m_node; }

    qint32 pid() const override { return m_node->pid; }
    bool bounded() const override { return m_node->bounded; }

    AccessibleValues values(const QStringList &names) const override
    {
        AccessibleValues read;
        if (!send(QStringLiteral("values")) || m_node->valuesRequestFails) {
            read.failed = QSet<QString>(names.begin(), names.end());
            return read;
        }
        for (const QString &name : names) {
            // A later occurrence of a name replaces what an earlier one gave.
            read.values.remove(name);
            read.failed.remove(name);
            if (m_node->faults.contains(name)) {
                read.failed.insert(name);
                continue;
            }
            const auto it = m_node->attributes.constFind(name);
            if (it == m_node->attributes.constEnd())
                continue;
            if (const QString *text = it->string())
                read.values.insert(name, AccessibleValue::ofString(AccessibleValue::limitedText(*text)));
            else
                read.values.insert(name, *it);
        }
        return read;
    }

    AccessibleElementRef element(const QString &name) const override
    {
        if (!send(QStringLiteral("element")) || m_node->faults.contains(name))
            return nullptr;
        AccessibleFakeNodeRef target = name == QLatin1String("parent") ? m_node->parent.lock() : nullptr;
        if (!target)
            target = m_node->links.value(name);
        return target ? wrap(target) : nullptr;
    }

    std::optional<AccessibleElementList> elements(const QString &name, int maximum) const override
    {
        if (maximum <= 0 || !send(QStringLiteral("elements")) || m_node->faults.contains(name))
            return std::nullopt;
        const auto it = m_node->lists.constFind(name);
        if (it == m_node->lists.constEnd())
            return std::nullopt;
        AccessibleElementList found;
        for (const AccessibleFakeNodeRef &item : *it) {
            if (int(found.size()) >= maximum)
                break;
            found.push_back(wrap(item));
        }
        return found;
    }

    QStringList actionNames() const override
    {
        if (!send(QStringLiteral("actionNames")) || m_node->actionsFail
            || m_node->actions.size() > kMaxActionNames)
            return {};
        QStringList names;
        for (const QString &name : m_node->actions)
            names.append(AccessibleValue::limitedText(name));
        return names;
    }

    AccessibleActionResult press() const override
    {
        if (!send(QStringLiteral("press")))
            return AccessibleActionResult::failed;
        ++m_node->presses;
        if (m_node->pressResult == AccessibleActionResult::done && m_node->onPress)
            m_node->onPress(*m_node);
        return m_node->pressResult;
    }

    AccessibleActionResult setTextValue(const QString &text) const override
    {
        if (!send(QStringLiteral("setText")))
            return AccessibleActionResult::failed;
        m_node->textsSet.append(text);
        if (m_node->setValueResult == AccessibleActionResult::done)
            m_node->attributes.insert(QStringLiteral("value"), AccessibleValue::ofString(text));
        return m_node->setValueResult;
    }

    AccessibleActionResult setNumberValue(double number) const override
    {
        if (!send(QStringLiteral("setNumber")))
            return AccessibleActionResult::failed;
        m_node->numbersSet.append(number);
        if (m_node->setValueResult == AccessibleActionResult::done)
            m_node->attributes.insert(QStringLiteral("value"), AccessibleValue::ofNumber(number));
        return m_node->setValueResult;
    }

    bool valueSettable() const override
    {
        if (!send(QStringLiteral("settable")))
            return false;
        return !m_node->settableFails && m_node->valueSettable;
    }

    bool manualAccessibility() const override
    {
        if (!send(QStringLiteral("manual")))
            return false;
        ++m_node->manualAccessibilityAsks;
        return m_node->manualAccessibilityWorks;
    }

    bool isSameElement(const AccessibleElement &other) const override
    {
        const auto *fake = dynamic_cast<const AccessibleFakeElement *>(&other);
        return fake && fake->m_node == m_node;
    }

private:
    // An unbounded element is never sent anything.
    bool send(const QString &operation) const
    {
        if (!m_node->bounded)
            return false;
        ++m_state->messages;
        if (m_state->onMessage)
            m_state->onMessage(operation);
        if (m_state->onNodeMessage)
            m_state->onNodeMessage(operation, *m_node);
        return true;
    }

    AccessibleElementRef wrap(const AccessibleFakeNodeRef &node) const
    {
        return std::make_shared<AccessibleFakeElement>(node, m_state);
    }

    AccessibleFakeNodeRef m_node;
    std::shared_ptr<AccessibleFake::State> m_state;
};

} // namespace

AccessibleFake::AccessibleFake(qint32 pid) : m_pid(pid), m_state(std::make_shared<State>())
{
    m_app = detached(QStringLiteral("application"), pid);
}

AccessibleFakeNodeRef AccessibleFake::add(const AccessibleFakeNodeRef &parent, const QString &role, const QString &name,
                                const QString &list)
{
    AccessibleFakeNodeRef node = detached(role, parent ? parent->pid : m_pid);
    if (!name.isNull())
        node->attributes.insert(QStringLiteral("name"), AccessibleValue::ofString(name));
    if (parent) {
        node->parent = parent;
        parent->lists[list].append(node);
    }
    return node;
}

AccessibleFakeNodeRef AccessibleFake::detached(const QString &role, qint32 pid)
{
    auto node = std::make_shared<AccessibleFakeNode>();
    node->pid = pid ? pid : m_pid;
    if (!role.isEmpty())
        node->attributes.insert(QStringLiteral("role"), AccessibleValue::ofString(role));
    return node;
}

AccessibleElementRef AccessibleFake::element(const AccessibleFakeNodeRef &node) const
{
    return node ? std::make_shared<AccessibleFakeElement>(node, m_state) : nullptr;
}

AccessibleFakeNodeRef AccessibleFake::nodeOf(const AccessibleElement &element)
{
    const auto *fake = dynamic_cast<const AccessibleFakeElement *>(&element);
    return fake ? fake->node() : nullptr;
}
