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
