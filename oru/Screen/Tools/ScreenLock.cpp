#include "oru/Screen/Tools/ScreenLock.h"

ScreenLock &ScreenLock::shared()
{
    static ScreenLock instance;
    return instance;
}

bool ScreenLock::claim(const QUuid &id)
{
    const std::lock_guard guard(m_lock);
    if (m_owner && *m_owner != id)
        return false;
    m_owner = id;
    return true;
}

void ScreenLock::release(const QUuid &id)
{
    const std::lock_guard guard(m_lock);
    if (m_owner && *m_owner == id)
        m_owner.reset();
}

std::optional<QUuid> ScreenLock::owner() const
{
    const std::lock_guard guard(m_lock);
    return m_owner;
}
