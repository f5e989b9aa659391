#pragma once
// Shared libraries opened once each and kept open for the life of the
// process: the libraries bound on first call (LazyLibrary.h) and the
// program's own modules (ProgramModule.h) differ only in how a file is found
// and opened. Nothing of Qt here: the stand-ins of libraries bound on first
// call may run before anything else is set up.
#include <map>
#include <mutex>
#include <string>

class OpenedLibraries
{
public:
    // Opens the library `key` names; nullptr (having said why) when it
    // cannot. Runs under the lock, so each library is opened once.
    using Open = void *(*)(const char *key);

    explicit OpenedLibraries(Open open) : m_open(open) {}

    // The handle of the library `key` names, opened on the first call. A
    // library that could not be opened is not tried again: the same file
    // would fail the same way. Any thread.
    void *handleOf(const char *key)
    {
        const std::lock_guard lock(m_mutex);
        const auto found = m_handles.find(key);
        if (found != m_handles.end())
            return found->second;
        void *handle = m_open(key);
        m_handles.emplace(key, handle);
        return handle;
    }

private:
    Open m_open;
    std::mutex m_mutex;
    std::map<std::string, void *> m_handles;
};
