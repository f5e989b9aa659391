/*
 * Keeps one shared record of the current owner id; claiming, releasing and asking all take the
 * same mutex.
 */
#include "OruMac/Screen/Tools/MacScreenLock.h"

MacScreenLock &MacScreenLock::shared()
{
    static MacScreenLock instance;
    return instance;
}

bool MacScreenLock::claim(const QUuid &id)
{
    const std::lock_guard guard(m_lock);
    // The owner may claim again; another id is refused until release.
    if (m_owner && *m_owner != id)
        return false;
    m_owner = id;
    return true;
}

void MacScreenLock::release(const QUuid &id)
{
    const std::lock_guard guard(m_lock);
    if (m_owner && *m_owner == id)
        m_owner.reset();
}

std::optional<QUuid> MacScreenLock::owner() const
{
    const std::lock_guard guard(m_lock);
    return m_owner;
}
