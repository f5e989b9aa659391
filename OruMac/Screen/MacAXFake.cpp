/*
 * Plays an accessibility tree from memory: nodes hold the attributes, lists and faults to report,
 * and elements answer MacAXElement calls from them. MacAXFake builds the nodes and wraps them;
 * each element keeps its node and the State shared by the whole tree. A request goes through
 * send(), which counts it and runs the hooks before the node is read, so a hook can change or fail
 * the very answer being fetched. Actions leave their traces on the node, which nodeOf() finds
 * again from an element.
 */
#include "OruMac/Screen/MacAXFake.h"

namespace {

class MacAXFakeElement final : public MacAXElement
{
public:
    MacAXFakeElement(MacAXFakeNodeRef node, std::shared_ptr<MacAXFake::State> state)
        : m_node(std::move(node)), m_state(std::move(state))
    {
    }

    const MacAXFakeNodeRef &node() const { return m_node; }

    qint32 pid() const override { return m_node->pid; }
    bool bounded() const override { return m_node->bounded; }

    MacAXValues values(const QStringList &names) const override
    {
        MacAXValues read;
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
            // An absent attribute lands in neither values nor failed, which keeps it apart from a
            // fault.
            if (it == m_node->attributes.constEnd())
                continue;
            if (const QString *text = it->string())
                read.values.insert(name, MacAXValue::ofString(MacAXValue::limitedText(*text)));
            else
                read.values.insert(name, *it);
        }
        return read;
    }

    MacAXElementRef element(const QString &name) const override
    {
        if (!send(QStringLiteral("element")) || m_node->faults.contains(name))
            return nullptr;
        // The parent is held weakly; when it is unset or gone, a link stored under the same name
        // is tried, and with neither the answer is null.
        MacAXFakeNodeRef target = name == QLatin1String("AXParent") ? m_node->parent.lock() : nullptr;
        if (!target)
            target = m_node->links.value(name);
        return target ? wrap(target) : nullptr;
    }

    std::optional<MacAXElementList> elements(const QString &name, int maximum) const override
    {
        // A maximum of zero or less is refused before send(), so it counts no message.
        if (maximum <= 0 || !send(QStringLiteral("elements")) || m_node->faults.contains(name))
            return std::nullopt;
        const auto it = m_node->lists.constFind(name);
        if (it == m_node->lists.constEnd())
            return std::nullopt;
        MacAXElementList found;
        for (const MacAXFakeNodeRef &item : *it) {
            // Five items with a maximum of 3 give three, with no sign that more exist; a caller
            // has to take a full list as possibly cut.
            if (int(found.size()) >= maximum)
                break;
            found.push_back(wrap(item));
        }
        return found;
    }

    QStringList actionNames() const override
    {
        // Too many actions give an empty list, not a shortened one.
        if (!send(QStringLiteral("actionNames")) || m_node->actionsFail
            || m_node->actions.size() > kMaxActionNames)
            return {};
        QStringList names;
        for (const QString &name : m_node->actions)
            names.append(MacAXValue::limitedText(name));
        return names;
    }

    MacAXActionResult press() const override
    {
        if (!send(QStringLiteral("press")))
            return MacAXActionResult::failed;
        // Counted before the result is looked at, so a refused press counts too. pressResult is
        // read again after onPress, which may change it.
        ++m_node->presses;
        if (m_node->pressResult == MacAXActionResult::done && m_node->onPress)
            m_node->onPress(*m_node);
        return m_node->pressResult;
    }

    MacAXActionResult setTextValue(const QString &text) const override
    {
        if (!send(QStringLiteral("setText")))
            return MacAXActionResult::failed;
        // The attempt is recorded whatever the result; AXValue changes only on done. The text is
        // passed on whole here, since values() shortens it on reading.
        m_node->textsSet.append(text);
        if (m_node->setValueResult == MacAXActionResult::done)
            m_node->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofString(text));
        return m_node->setValueResult;
    }

    MacAXActionResult setNumberValue(double number) const override
    {
        if (!send(QStringLiteral("setNumber")))
            return MacAXActionResult::failed;
        m_node->numbersSet.append(number);
        if (m_node->setValueResult == MacAXActionResult::done)
            m_node->attributes.insert(QStringLiteral("AXValue"), MacAXValue::ofNumber(number));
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

    bool isSameElement(const MacAXElement &other) const override
    {
        const auto *fake = dynamic_cast<const MacAXFakeElement *>(&other);
        // wrap() makes a new element each time, so sameness is that of the node, not of the
        // element object.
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

    MacAXElementRef wrap(const MacAXFakeNodeRef &node) const
    {
        return std::make_shared<MacAXFakeElement>(node, m_state);
    }

    MacAXFakeNodeRef m_node;
    std::shared_ptr<MacAXFake::State> m_state;
};

} // namespace

MacAXFake::MacAXFake(qint32 pid) : m_pid(pid), m_state(std::make_shared<State>())
{
    m_app = detached(QStringLiteral("AXApplication"), pid);
}

MacAXFakeNodeRef MacAXFake::add(const MacAXFakeNodeRef &parent, const QString &role, const QString &title,
                                const QString &list)
{
    MacAXFakeNodeRef node = detached(role, parent ? parent->pid : m_pid);
    // A null title leaves AXTitle out, while an empty one is stored as empty text.
    if (!title.isNull())
        node->attributes.insert(QStringLiteral("AXTitle"), MacAXValue::ofString(title));
    if (parent) {
        // The parent's list owns the child and the child only points back weakly, so the two do
        // not keep each other alive.
        node->parent = parent;
        parent->lists[list].append(node);
    }
    return node;
}

MacAXFakeNodeRef MacAXFake::detached(const QString &role, qint32 pid)
{
    auto node = std::make_shared<MacAXFakeNode>();
    // Pid 0 stands for the fake's own: with m_pid 42, detached(role, 0) gives a node of pid 42.
    node->pid = pid ? pid : m_pid;
    if (!role.isEmpty())
        node->attributes.insert(QStringLiteral("AXRole"), MacAXValue::ofString(role));
    return node;
}

MacAXElementRef MacAXFake::element(const MacAXFakeNodeRef &node) const
{
    return node ? std::make_shared<MacAXFakeElement>(node, m_state) : nullptr;
}

MacAXFakeNodeRef MacAXFake::nodeOf(const MacAXElement &element)
{
    const auto *fake = dynamic_cast<const MacAXFakeElement *>(&element);
    return fake ? fake->node() : nullptr;
}
