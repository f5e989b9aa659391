#pragma once
// Whether the computer has a usable network path. Main thread only.
//
//   NetworkPath &path = NetworkPath::standard();
//   connect(&path, &NetworkPath::onlineChanged, this, [](bool online) { ... });
//
// The state starts online and stays online while nothing is known, so nothing
// waits on a path monitor that never reports.
#include <QByteArray>
#include <QObject>

class QSocketNotifier;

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

// The live monitor: the path is usable while the kernel's routing tables hold
// a default route (one beyond the local link; whether the service answers is
// for the requests to find out), read from the kernel's route messages at
// start and again whenever a route changes. That is the line the desktop's
// network services draw between "connected" (full, limited or behind a
// portal) and "local only" or "disconnected", without loading their client
// libraries into every launch. When the routes cannot be read, the path
// reads online.
class SystemNetworkPath final : public NetworkPath
{
    Q_OBJECT
public:
    explicit SystemNetworkPath(QObject *parent = nullptr);
    ~SystemNetworkPath() override;

    // Whether the routes are watched (false: the path stays online).
    bool hasBackend() const { return m_listener >= 0; }

    // Whether a route dump (the kernel's netlink route messages, as read
    // from the socket) holds a usable default route: a unicast route to
    // 0.0.0.0/0 or ::/0 in any table but the local one. Messages cut short
    // or malformed are skipped, never read past.
    static bool holdsDefaultRoute(const QByteArray &messages);

private:
    void readRoutes();

    int m_listener = -1;
    QSocketNotifier *m_notifier = nullptr;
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
