#pragma once
// The screen system of the running desktop. Every answer is read at the
// moment it is asked; only the vouched identities of processes are cached
// (per pid and start time). Answers come from the person's settings, the
// accessibility bus, logind, the window manager and the process table. The
// window list comes from the window manager's hints on X11 and from the
// accessibility bus's active frames under Wayland.
//
// Made once per screen gate:
//   ScreenLiveSystem system(UserDefaults::standard(), AtspiBus::connectLive());
#include "oru/Screen/Live/AtspiBus.h"
#include "oru/Screen/Live/CodeIdentities.h"
#include "oru/Screen/Live/ScreenSystem.h"
#include "oru/Screen/AccessibleElement.h"

#include <QDBusConnection>

#include <memory>

class UserDefaults;

class ScreenLiveSystem final : public ScreenSystem
{
public:
    // `bus` may be null (no accessibility bus): nothing is trusted then.
    ScreenLiveSystem(UserDefaults &defaults, std::shared_ptr<const AtspiBus> bus,
                        QDBusConnection systemBus = QDBusConnection::systemBus(),
                        QDBusConnection sessionBus = QDBusConnection::sessionBus());

    qint32 own() const override { return m_own; }
    bool enabled() const override;
    bool trusted() const override;
    bool locked() const override;
    ScreenWindowList windows() const override;
    ScreenApp app(qint32 pid) const override;
    std::optional<qint32> responsible(qint32 pid) const override;

    // The application element of a running app, bounded by the bus's
    // one-second message limit; unbounded when the app is not on the bus.
    AccessibleElementRef applicationElement(qint32 pid) const;
    const std::shared_ptr<const AtspiBus> &bus() const { return m_bus; }
    CodeIdentities &identities() const { return m_identities; }

private:
    qint32 m_own = 0;
    UserDefaults *m_defaults = nullptr;
    std::shared_ptr<const AtspiBus> m_bus;
    QDBusConnection m_systemBus;
    QDBusConnection m_sessionBus;
    mutable CodeIdentities m_identities;
};
