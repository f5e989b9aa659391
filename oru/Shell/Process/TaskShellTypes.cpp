/*
 * Guards the wedged flag with a mutex; throwIfSet() throws only after isSet() has unlocked.
 */
#include "oru/Shell/Process/TaskShellTypes.h"

bool SandboxWedged::isSet() const
{
    std::lock_guard lock(m_lock);
    return m_set;
}

void SandboxWedged::mark()
{
    std::lock_guard lock(m_lock);
    m_set = true;
}

void SandboxWedged::throwIfSet() const
{
    if (isSet())
        throw error();
}
