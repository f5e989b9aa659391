#include "oru/Screen/Live/ScreenLiveSystem.h"

#include "oru/Platform/UserDefaults.h"
#include "oru/Screen/Live/AccessibleLive.h"
#include "oru/Screen/Live/ProcessFacts.h"
#include "oru/Screen/Live/ScreenDesktop.h"

#include <unistd.h>

ScreenLiveSystem::ScreenLiveSystem(UserDefaults &defaults, std::shared_ptr<const AtspiBus> bus,
                                         QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_own(qint32(getpid()))
    , m_defaults(&defaults)
    , m_bus(std::move(bus))
    , m_systemBus(std::move(systemBus))
    , m_sessionBus(std::move(sessionBus))
    , m_identities(&CodeIdentities::readSigned)
{
}

bool ScreenLiveSystem::enabled() const
{
    return m_defaults->boolValue(QStringLiteral("oru-screen-enabled")).value_or(false);
}

bool ScreenLiveSystem::trusted() const
{
    return m_bus && m_bus->isConnected() && ScreenDesktop::accessibilityEnabled(m_sessionBus);
}

bool ScreenLiveSystem::locked() const
{
    return ScreenDesktop::lockedFrom(ScreenDesktop::logindSession(m_systemBus, m_own));
}

ScreenWindowList ScreenLiveSystem::windows() const
{
    const auto appId = [](qint32 pid) { return ProcessFacts::appId(pid); };
    // Under Wayland the X server (if any) sees only the apps that run through
    // it, and none of them is in front while a Wayland app is: the bus's
    // active frames tell the whole desktop.
    if (m_bus && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return ScreenDesktop::accessibleWindows(*m_bus, appId);
    if (const auto x11 = ScreenDesktop::x11Windows())
        return ScreenDesktop::windowList(*x11, appId);
    if (m_bus)
        return ScreenDesktop::accessibleWindows(*m_bus, appId);
    return {};
}

ScreenApp ScreenLiveSystem::app(qint32 pid) const
{
    ScreenApp app;
    app.pid = pid;
    app.started = ProcessFacts::startTime(pid);
    std::optional<SignedIdentity> identity = m_identities.identity(pid, app.started);
    app.bundle = ProcessFacts::appId(pid);
    app.name = ProcessFacts::displayName(app.bundle, pid);
    // A pid reused while it was looked up must not lend its identity.
    if (ProcessFacts::startTime(pid) != app.started)
        identity.reset();
    app.signedIdentity = identity;
    return app;
}

std::optional<qint32> ScreenLiveSystem::responsible(qint32 pid) const
{
    return ScreenDesktop::responsibleFor(pid);
}

AccessibleElementRef ScreenLiveSystem::applicationElement(qint32 pid) const
{
    return AccessibleLive::application(m_bus, pid);
}
