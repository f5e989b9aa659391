#pragma once
// A flag that is set once: the one operation sets it and tells whether it was
// already set. Used to log a failure that keeps repeating only the first time
// in the process. Thread-safe.
#include <mutex>

class OnceFlag
{
public:
    // Sets the flag; true when it was set before this call.
    bool testAndSet()
    {
        std::lock_guard lock(m_mutex);
        const bool was = m_set;
        m_set = true;
        return was;
    }

private:
    std::mutex m_mutex;
    bool m_set = false;
};
