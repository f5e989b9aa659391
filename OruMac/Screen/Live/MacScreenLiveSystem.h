#pragma once
// The screen system of the running desktop. Every answer is read at the
// moment it is asked; only the vouched identities of processes are cached
// (per pid and start time). Answers come from the person's settings, the
// accessibility bus, logind, the window manager and the process table. The
// window list comes from the window manager's hints on X11 and from the
// accessibility bus's active frames under Wayland.
//
// Made once per screen gate:
//   MacScreenLiveSystem system(UserDefaults::standard(), MacAtspiBus::connectLive());
#include "OruMac/Screen/Live/MacAtspiBus.h"
#include "OruMac/Screen/Live/MacCodeIdentities.h"
#include "OruMac/Screen/Live/MacScreenSystem.h"
#include "OruMac/Screen/MacAXElement.h"

#include <QDBusConnection>

#include <memory>

class UserDefaults;

class MacScreenLiveSystem final : public MacScreenSystem
{
public:
    // `bus` may be null (no accessibility bus): nothing is trusted then.
    MacScreenLiveSystem(UserDefaults &defaults, std::shared_ptr<const MacAtspiBus> bus,
                        QDBusConnection systemBus = QDBusConnection::systemBus(),
                        QDBusConnection sessionBus = QDBusConnection::sessionBus());

    qint32 own() const override { return m_own; }
    bool enabled() const override;
    bool trusted() const override;
    bool locked() const override;
    MacScreenWindowList windows() const override;
    MacScreenApp app(qint32 pid) const override;
    std::optional<qint32> responsible(qint32 pid) const override;

    // The application element of a running app, bounded by the bus's
    // one-second message limit; unbounded when the app is not on the bus.
    MacAXElementRef applicationElement(qint32 pid) const;
    const std::shared_ptr<const MacAtspiBus> &bus() const { return m_bus; }
    MacCodeIdentities &identities() const { return m_identities; }

private:
    qint32 m_own = 0;
    UserDefaults *m_defaults = nullptr;
    std::shared_ptr<const MacAtspiBus> m_bus;
    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    mutable MacCodeIdentities m_identities;
};
