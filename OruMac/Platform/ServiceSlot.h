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
#include <atomic>
#include <memory>
#include <mutex>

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
    static void install(T *service) { slot().store(service, std::memory_order_release); }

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
        return service;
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
        std::shared_ptr<T> next = implementation ? std::move(implementation) : std::make_shared<T>();
        std::lock_guard lock(mutex());
        slot().swap(next);
    }

private:
    static std::shared_ptr<T> &slot()
    {
        static std::shared_ptr<T> instance = std::make_shared<T>();
        return instance;
    }
    static std::mutex &mutex()
    {
        static std::mutex m;
        return m;
    }
};
