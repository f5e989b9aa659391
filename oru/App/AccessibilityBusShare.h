#pragma once
// The one connection to the desktop's accessibility bus that dictation,
// screen control and Speak Selection share.
//
// Finding the bus asks the session bus where it is (a blocking call) and
// then opens a bus connection of its own; each of the three parts used to
// do that for itself, so a launch opened two such connections and a first
// spoken selection a third. Here it is done once: callers that ask while a
// look-up runs wait for it and take its answer, a connection that is still
// up is handed to every later caller, and a look-up that found none (or a
// connection that dropped) is tried again by the next caller that asks
// after it.
//
// get() blocks: call it off the interface thread. Any thread.
#include <QtGlobal>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class AtspiBus;

class AccessibilityBusShare
{
public:
    // Finds the bus and connects; null when there is none.
    using Connect = std::function<std::shared_ptr<AtspiBus>()>;

    explicit AccessibilityBusShare(Connect connect);
    AccessibilityBusShare(const AccessibilityBusShare &) = delete;
    AccessibilityBusShare &operator=(const AccessibilityBusShare &) = delete;

    std::shared_ptr<AtspiBus> get();
    // Callers waiting for the look-up that runs now.
    int waiting() const;

    // The program's own, over the session bus. It lives until the process
    // ends: the parts that hold its connection are taken down at exit in no
    // fixed order, and the connection goes with the process.
    static AccessibilityBusShare &live();

private:
    Connect m_connect;
    mutable std::mutex m_lock;
    std::condition_variable m_done;
    std::shared_ptr<AtspiBus> m_bus;
    bool m_looking = false;
    int m_waiting = 0;
};
