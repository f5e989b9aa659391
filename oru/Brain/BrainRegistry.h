#pragma once
// The brain's connection registry: which linked folders it knows, by key,
// and which of them are active. One process-wide instance, guarded by its
// own lock, which is never held together with the status lock and is not
// recursive: no method calls back into the registry while holding it.
#include "oru/Brain/BrainRecords.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <mutex>
#include <optional>

class BrainRegistry
{
public:
    // The instance the brain's entry points share.
    static BrainRegistry &shared();

    // Stores each connection under its key, a later one replacing an
    // earlier one; keys not in the list stay. Readers see all of the list
    // or none of it.
    void registerConnections(const QList<BrainConnection> &connections);
    // Makes keys the active set, forgets every connection outside it, then
    // registers the given connections.
    void activate(const QSet<QString> &keys, const QList<BrainConnection> &connections);

    std::optional<BrainConnection> connection(const QString &key) const;
    QHash<QString, BrainConnection> connections() const;
    QSet<QString> activeKeys() const;
    bool isActive(const QString &key) const;

    // The entries of registry whose key is active; none for an empty set.
    static QHash<QString, BrainConnection> retainConnections(const QSet<QString> &activeKeys,
                                                             const QHash<QString, BrainConnection> &registry);

private:
    mutable std::mutex m_lock;
    QHash<QString, BrainConnection> m_connections;
    QSet<QString> m_activeKeys;
};
