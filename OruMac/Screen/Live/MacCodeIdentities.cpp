/*
 * Answers which signed identity a process has, caching each answer under its pid together with the
 * start time it was read for. The lock covers the cache only, so two callers that miss together
 * may both run the reader.
 */
#include "OruMac/Screen/Live/MacCodeIdentities.h"

#include "OruMac/Screen/Live/MacPackageIdentity.h"

#include <QHashFunctions>

#include <utility>

size_t qHash(const MacSignedIdentity &identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.identifier, identity.team);
}

MacCodeIdentities::MacCodeIdentities(Reader read)
    : m_read(std::move(read))
{
}

std::optional<MacSignedIdentity> MacCodeIdentities::identity(qint32 pid, std::optional<qint64> started)
{
    // Without a start time a reused pid could not be told apart, so nothing is read or cached.
    if (!started)
        return std::nullopt;
    {
        std::lock_guard guard(m_lock);
        const auto known = m_known.constFind(pid);
        if (known != m_known.cend() && known->started && *known->started == *started)
            return known->identity; // also a cached "nobody vouches"
    }
    // Checking a package can take a while: other processes are answered
    // meanwhile.
    std::optional<MacSignedIdentity> identity = m_read ? m_read(pid) : std::nullopt;
    std::lock_guard guard(m_lock);
    // Replaces the entry of an earlier process that had this pid.
    m_known.insert(pid, Entry{started, identity});
    return identity;
}

std::optional<MacSignedIdentity> MacCodeIdentities::readSigned(qint32 pid)
{
    return MacPackageIdentity::read(pid);
}
