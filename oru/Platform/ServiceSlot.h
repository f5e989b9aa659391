#pragma once
// Where the one instance of a shared service lives while the program runs.
//
// The program's composition root (the application at start; a test or tool
// for itself) builds each shared service once, owns it, and installs it here.
// Code reaches the service through its class's accessor (for example
// UserDefaults::standard()), which reads this slot. Tests put their doubles in
// through the same install call and take them out again with install(nullptr).
//
// A process that installs nothing for a service (a small tool, a benchmark,
// a test that does not care) gets the fallback its accessor names, made on
// first use and kept until exit; the application never relies on that.
//
// Reading and installing are safe from any thread; the caller keeps an
// installed service alive until it is uninstalled.
//
// Every slot the program touches enters the process's list of slots
// (ServiceSlots::list()) with its type's name, so the composition root's own
// test can tell which seams hold a live implementation and which were left
// to their fallback or plain instance.
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cxxabi.h>
#include <memory>
#include <mutex>
#include <string>
#include <typeinfo>
#include <vector>

namespace ServiceSlots {

// One slot as the list shows it: its type's name, whether something is
// installed in it now, and how many times something was installed.
struct Slot
{
    std::string name;
    bool installed = false;
    std::uint64_t installs = 0;
};

// How a slot answers for itself; registered once, on the slot's first use.
struct Entry
{
    std::string name;
    bool (*installed)();
    std::uint64_t (*installs)();
};

class Registry
{
public:
    static Registry &shared()
    {
        // Never freed: a slot touched late in shutdown still finds it.
        static Registry *const registry = new Registry;
        return *registry;
    }
    bool add(Entry entry)
    {
        std::lock_guard lock(m_mutex);
        m_entries.push_back(std::move(entry));
        return true;
    }
    std::vector<Slot> list() const
    {
        std::vector<Entry> entries;
        {
            std::lock_guard lock(m_mutex);
            entries = m_entries;
        }
        std::vector<Slot> result;
        result.reserve(entries.size());
        for (const Entry &e : entries)
            result.push_back({e.name, e.installed(), e.installs()});
        return result;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

// The readable name of a type ("ProjectIndex", "SuggestionDismissals::Environment").
template <class T>
std::string typeName()
{
    const char *mangled = typeid(T).name();
    int status = 0;
    char *readable = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    std::string name = status == 0 && readable ? readable : mangled;
    std::free(readable);
    return name;
}

// Every slot touched in this process so far, in the order of first use.
inline std::vector<Slot> list()
{
    return Registry::shared().list();
}

} // namespace ServiceSlots

template <class T>
class ServiceSlot
{
public:
    // The installed service, else the fallback `make()` returns (called at
    // most once per process; it must return an object that is never freed).
    template <class Make>
    static T &get(Make make)
    {
        if (T *service = slot().load(std::memory_order_acquire))
            return *service;
        static T *const fallback = make();
        return *fallback;
    }

    // The installed service, or nullptr.
    static T *installed() { return slot().load(std::memory_order_acquire); }

    // Installs `service` (nullptr: back to the fallback).
    static void install(T *service)
    {
        if (service)
            installs().fetch_add(1, std::memory_order_relaxed);
        slot().store(service, std::memory_order_release);
    }

    // Uninstalls `service` if it is still the installed one (an owner going
    // away never removes what someone installed after it).
    static void uninstall(T *service)
    {
        T *expected = service;
        slot().compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel);
    }

private:
    static std::atomic<T *> &slot()
    {
        static std::atomic<T *> service{nullptr};
        [[maybe_unused]] static const bool listed = ServiceSlots::Registry::shared().add(
            {ServiceSlots::typeName<T>(), [] { return installed() != nullptr; },
             [] { return installs().load(std::memory_order_relaxed); }});
        return service;
    }
    static std::atomic<std::uint64_t> &installs()
    {
        static std::atomic<std::uint64_t> count{0};
        return count;
    }
};

// What a lower area reaches of a higher one through an interface it owns: the
// interface's own plain instance does nothing (what the program does while
// the higher area is not there), until the higher area, or a test, installs
// its implementation. install(nullptr) goes back to the plain instance.
// Callers hold the shared pointer they got for as long as they use it, so an
// install while a call is running never frees the object under it. Any thread.
template <class T>
class InterfaceSlot
{
public:
    static std::shared_ptr<T> get()
    {
        std::lock_guard lock(mutex());
        return slot();
    }
    static void install(std::shared_ptr<T> implementation)
    {
        const bool given = implementation != nullptr;
        std::shared_ptr<T> next = given ? std::move(implementation) : std::make_shared<T>();
        std::lock_guard lock(mutex());
        slot().swap(next);
        state().installed = given;
        if (given)
            ++state().installs;
    }

private:
    struct State
    {
        bool installed = false;
        std::uint64_t installs = 0;
    };
    // Under mutex().
    static State &state()
    {
        static State s;
        return s;
    }
    static std::shared_ptr<T> &slot()
    {
        static std::shared_ptr<T> instance = std::make_shared<T>();
        [[maybe_unused]] static const bool listed = ServiceSlots::Registry::shared().add(
            {ServiceSlots::typeName<T>(),
             [] {
                 std::lock_guard lock(mutex());
                 return state().installed;
             },
             [] {
                 std::lock_guard lock(mutex());
                 return state().installs;
             }});
        return instance;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
};

// A service held by shared ownership whose accessor picks its own fallback
// when nothing is installed (for example one made over the system keyring).
// Callers keep the pointer they got while they use it. Any thread.
template <class T>
class SharedServiceSlot
{
public:
    // The installed service, or nullptr.
    static std::shared_ptr<T> get()
    {
        std::lock_guard lock(mutex());
        return state().service;
    }
    // Installs `service` (nullptr: back to the accessor's fallback).
    static void install(std::shared_ptr<T> service)
    {
        std::lock_guard lock(mutex());
        touch();
        if (service)
            ++state().installs;
        state().service = std::move(service);
    }
    // Uninstalls `service` if it is still the installed one.
    static void uninstall(const std::shared_ptr<T> &service)
    {
        std::lock_guard lock(mutex());
        touch();
        if (state().service == service)
            state().service.reset();
    }

private:
    struct State
    {
        std::shared_ptr<T> service;
        std::uint64_t installs = 0;
    };
    // Under mutex().
    static State &state()
    {
        static State s;
        return s;
    }
    static void touch()
    {
        [[maybe_unused]] static const bool listed = ServiceSlots::Registry::shared().add(
            {ServiceSlots::typeName<T>(),
             [] {
                 std::lock_guard lock(mutex());
                 return state().service != nullptr;
             },
             [] {
                 std::lock_guard lock(mutex());
                 return state().installs;
             }});
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
};
