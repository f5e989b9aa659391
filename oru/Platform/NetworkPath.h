#pragma once
// Whether the computer has a usable network path. Main thread only.
//
//   NetworkPath &path = NetworkPath::standard();
//   connect(&path, &NetworkPath::onlineChanged, this, [](bool online) { ... });
//
// The state starts online and stays online while nothing is known, so nothing
// waits on a path monitor that never reports.
#include <QNetworkInformation>
#include <QObject>

class NetworkPath : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool online READ isOnline NOTIFY onlineChanged)

public:
    explicit NetworkPath(QObject *parent = nullptr);
    ~NetworkPath() override;

    bool isOnline() const { return m_online; }

    // The installed path monitor; without one a SystemNetworkPath made on
    // first use, on the main thread.
    static NetworkPath &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(NetworkPath *path);

signals:
    // Emitted only when the state changes.
    void onlineChanged(bool online);

protected:
    // Sets the state; emits onlineChanged when it differs.
    void setOnlineState(bool online);

private:
    bool m_online = true;
};

// The live monitor, on QNetworkInformation's default backend (NetworkManager on
// Linux). Global or site reachability counts as online (a route beyond the
// local link exists; whether the service answers is for the requests to find
// out); local-only and disconnected count as offline; with no backend, or
// while reachability is unknown, the path reads online.
class SystemNetworkPath final : public NetworkPath
{
    Q_OBJECT
public:
    explicit SystemNetworkPath(QObject *parent = nullptr);

    bool hasBackend() const { return m_hasBackend; }
    static bool isUsable(QNetworkInformation::Reachability reachability);

private:
    bool m_hasBackend = false;
};

// A path set by hand, for tests.
class TestNetworkPath final : public NetworkPath
{
    Q_OBJECT
public:
    explicit TestNetworkPath(bool online = true, QObject *parent = nullptr);
    // Emits onlineChanged only when online differs from the current state.
    void setOnline(bool online) { setOnlineState(online); }
};
