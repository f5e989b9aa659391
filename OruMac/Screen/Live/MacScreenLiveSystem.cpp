#include "OruMac/Screen/Live/MacScreenLiveSystem.h"

#include "OruMac/Platform/UserDefaults.h"
#include "OruMac/Screen/Live/MacAXLive.h"
#include "OruMac/Screen/Live/MacProcessFacts.h"
#include "OruMac/Screen/Live/MacScreenDesktop.h"

#include <unistd.h>

MacScreenLiveSystem::MacScreenLiveSystem(UserDefaults &defaults, std::shared_ptr<const MacAtspiBus> bus,
                                         QDBusConnection systemBus, QDBusConnection sessionBus)
    : m_own(qint32(getpid()))
    , m_defaults(&defaults)
    , m_bus(std::move(bus))
    , m_systemBus(std::move(systemBus))
    , m_sessionBus(std::move(sessionBus))
    , m_identities(&MacCodeIdentities::readSigned)
{
}

bool MacScreenLiveSystem::enabled() const
{
    return m_defaults->boolValue(QStringLiteral("oru-screen-enabled")).value_or(false);
}

bool MacScreenLiveSystem::trusted() const
{
    return m_bus && m_bus->isConnected() && MacScreenDesktop::accessibilityEnabled(m_sessionBus);
}

bool MacScreenLiveSystem::locked() const
{
    return MacScreenDesktop::lockedFrom(MacScreenDesktop::logindSession(m_systemBus, m_own));
}

MacScreenWindowList MacScreenLiveSystem::windows() const
{
    const auto appId = [](qint32 pid) { return MacProcessFacts::appId(pid); };
    // Under Wayland the X server (if any) sees only the apps that run through
    // it, and none of them is in front while a Wayland app is: the bus's
    // active frames tell the whole desktop.
    if (m_bus && qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return MacScreenDesktop::accessibleWindows(*m_bus, appId);
    if (const auto x11 = MacScreenDesktop::x11Windows())
        return MacScreenDesktop::windowList(*x11, appId);
    if (m_bus)
        return MacScreenDesktop::accessibleWindows(*m_bus, appId);
    return {};
}

MacScreenApp MacScreenLiveSystem::app(qint32 pid) const
{
    MacScreenApp app;
    app.pid = pid;
    app.started = MacProcessFacts::startTime(pid);
    std::optional<MacSignedIdentity> identity = m_identities.identity(pid, app.started);
    app.bundle = MacProcessFacts::appId(pid);
    app.name = MacProcessFacts::displayName(app.bundle, pid);
    // A pid reused while it was looked up must not lend its identity.
    if (MacProcessFacts::startTime(pid) != app.started)
        identity.reset();
    app.signedIdentity = identity;
    return app;
}

std::optional<qint32> MacScreenLiveSystem::responsible(qint32 pid) const
{
    return MacScreenDesktop::responsibleFor(pid);
}

MacAXElementRef MacScreenLiveSystem::applicationElement(qint32 pid) const
{
    return MacAXLive::application(m_bus, pid);
}
