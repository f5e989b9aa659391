/*
 * Finds who vouches for a process through a reader function and remembers the answer by process
 * id, together with the start time that shows the id still means the same process.
 */
#include "oru/Screen/Live/CodeIdentities.h"

#include "oru/Screen/Live/PackageIdentity.h"

#include <QHashFunctions>

#include <utility>

size_t qHash(const SignedIdentity &identity, size_t seed) noexcept
{
    return qHashMulti(seed, identity.identifier, identity.team);
}

CodeIdentities::CodeIdentities(Reader read)
    : m_read(std::move(read))
{
}

std::optional<SignedIdentity> CodeIdentities::identity(qint32 pid, std::optional<qint64> started)
{
    if (!started)
        return std::nullopt;
    {
        std::lock_guard guard(m_lock);
        const auto known = m_known.constFind(pid);
        // Process ids are reused: an entry for 4200 started at 1000 does not answer for 4200
        // started at 5000.
        if (known != m_known.cend() && known->started && *known->started == *started)
            return known->identity; // also a cached "nobody vouches"
    }
    // Checking a package can take a while: other processes are answered
    // meanwhile.
    std::optional<SignedIdentity> identity = m_read ? m_read(pid) : std::nullopt;
    std::lock_guard guard(m_lock);
    // Overwrites the entry of an earlier process with this id.
    m_known.insert(pid, Entry{started, identity});
    return identity;
}

std::optional<SignedIdentity> CodeIdentities::readSigned(qint32 pid)
{
    return PackageIdentity::read(pid);
}
