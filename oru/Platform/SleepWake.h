#pragma once
// The computer's sleep and wake notifications. Main thread only; signals are
// delivered on the main thread.
//
//   connect(&SleepWake::standard(), &SleepWake::didWake, this, [] { ... });
#include <QDBusConnection>
#include <QObject>

class SleepWake : public QObject
{
    Q_OBJECT
public:
    explicit SleepWake(QObject *parent = nullptr);
    ~SleepWake() override;

    // The installed notifier; without one a SystemSleepWake made on first
    // use, on the main thread.
    static SleepWake &standard();
    // Installs the instance standard() returns from now on (the composition
    // root's, or a test's double); nullptr goes back to the fallback. Not
    // owned: the owner uninstalls it (its destructor does) before freeing it.
    static void install(SleepWake *sleepWake);

signals:
    // The computer is about to sleep.
    void willSleep();
    // The computer woke up.
    void didWake();
};

// The live notifier: logind's PrepareForSleep(bool) on the system bus
// (true -> willSleep, false -> didWake). Silent when there is no system bus.
class SystemSleepWake final : public SleepWake
{
    Q_OBJECT
public:
    explicit SystemSleepWake(const QDBusConnection &bus = QDBusConnection::systemBus(), QObject *parent = nullptr);

    // True when the signal subscription is in place.
    bool isListening() const { return m_listening; }

private slots:
    void onPrepareForSleep(bool sleeping);

private:
    bool m_listening = false;
};

// A notifier driven by hand, for tests.
class TestSleepWake final : public SleepWake
{
    Q_OBJECT
public:
    explicit TestSleepWake(QObject *parent = nullptr) : SleepWake(parent) {}
    void simulateSleep() { emit willSleep(); }
    void simulateWake() { emit didWake(); }
};
