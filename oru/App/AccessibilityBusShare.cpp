#include "oru/App/AccessibilityBusShare.h"

#include "oru/Screen/Live/AtspiBus.h"

#include <QDBusConnection>

AccessibilityBusShare::AccessibilityBusShare(Connect connect) : m_connect(std::move(connect)) {}

std::shared_ptr<AtspiBus> AccessibilityBusShare::get()
{
    std::unique_lock guard(m_lock);
    if (m_looking) {
        // Asked while a look-up runs: its answer is this caller's too, found
        // or not, so two parts asking at once never look twice.
        ++m_waiting;
        m_done.wait(guard, [this] { return !m_looking; });
        --m_waiting;
        return m_bus;
    }
    if (m_bus && m_bus->isConnected())
        return m_bus;
    m_looking = true;
    guard.unlock();
    std::shared_ptr<AtspiBus> found;
    try {
        found = m_connect();
    } catch (...) {
        // The waiting callers go on without a bus rather than wait forever.
        guard.lock();
        m_looking = false;
        m_done.notify_all();
        throw;
    }
    guard.lock();
    m_bus = std::move(found);
    m_looking = false;
    m_done.notify_all();
    return m_bus;
}

int AccessibilityBusShare::waiting() const
{
    const std::lock_guard guard(m_lock);
    return m_waiting;
}

AccessibilityBusShare &AccessibilityBusShare::live()
{
    static auto *const share = new AccessibilityBusShare([] { return AtspiBus::connectLive(QDBusConnection::sessionBus()); });
    return *share;
}
