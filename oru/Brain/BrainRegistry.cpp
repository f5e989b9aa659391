/*
 * Holds two tables under one mutex: connections by key, and the set of active keys. Queries return
 * copies made under the lock, so a result does not follow later changes. The tables can differ:
 * registering a connection does not make its key active, and an active key may have no connection.
 */
#include "oru/Brain/BrainRegistry.h"

BrainRegistry &BrainRegistry::shared()
{
    static BrainRegistry registry;
    return registry;
}

void BrainRegistry::registerConnections(const QList<BrainConnection> &connections)
{
    std::lock_guard lock(m_lock);
    for (const BrainConnection &connection : connections)
        m_connections.insert(connection.key, connection);
}

void BrainRegistry::activate(const QSet<QString> &keys, const QList<BrainConnection> &connections)
{
    {
        std::lock_guard lock(m_lock);
        m_activeKeys = keys;
        // With a and b stored, keys {b, c} keep only b; c is active but has no connection until
        // one is registered.
        m_connections = retainConnections(keys, m_connections);
    }
    // Called after the block has released the lock, because it takes the same mutex and would
    // deadlock otherwise. In between, readers can already see the new active set without these
    // connections.
    registerConnections(connections);
}

std::optional<BrainConnection> BrainRegistry::connection(const QString &key) const
{
    std::lock_guard lock(m_lock);
    const auto found = m_connections.constFind(key);
    if (found == m_connections.cend())
        return std::nullopt;
    return *found;
}

QHash<QString, BrainConnection> BrainRegistry::connections() const
{
    std::lock_guard lock(m_lock);
    return m_connections;
}

QSet<QString> BrainRegistry::activeKeys() const
{
    std::lock_guard lock(m_lock);
    return m_activeKeys;
}

bool BrainRegistry::isActive(const QString &key) const
{
    std::lock_guard lock(m_lock);
    return m_activeKeys.contains(key);
}

QHash<QString, BrainConnection> BrainRegistry::retainConnections(const QSet<QString> &activeKeys,
                                                                 const QHash<QString, BrainConnection> &registry)
{
    QHash<QString, BrainConnection> kept;
    for (auto it = registry.cbegin(); it != registry.cend(); ++it) {
        if (activeKeys.contains(it.key()))
            kept.insert(it.key(), it.value());
    }
    return kept;
}
