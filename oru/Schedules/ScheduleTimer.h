#pragma once
// Makes the due checks happen: once at start, then every minute on the
// continuous clock, at once when the computer wakes from sleep, and at once
// when the system's time zone changes. While the computer sleeps or the
// program is closed nothing fires; the first check afterwards finds what came
// due meanwhile, runs what is at most six hours late and records the rest as
// missed. Interface thread only.
#include "oru/Platform/Async.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

class ContinuousClock;
class ScheduleConversations;
class ScheduledRunsService;
class SleepWake;

// Tells when the system's time zone changes.
class ScheduleZoneWatch : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
signals:
    void changed();
};

// The live watch: timedated's property change on the system bus, and at
// every look the zone named by the system compared with the last one seen
// (a zone changed by hand, without timedated, is met at the next tick).
class SystemZoneWatch final : public ScheduleZoneWatch
{
    Q_OBJECT
public:
    explicit SystemZoneWatch(QObject *parent = nullptr);
    // Compares the system's zone with the last one seen; emits on a change.
    void look();

private slots:
    void onPropertiesChanged();

private:
    QByteArray m_zone;
};

// A watch driven by hand, for tests.
class TestZoneWatch final : public ScheduleZoneWatch
{
    Q_OBJECT
public:
    using ScheduleZoneWatch::ScheduleZoneWatch;
    void simulateChange() { emit changed(); }
};

class ScheduleTimer : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kInterval{60};

    // None of the three is owned; each must outlive the timer.
    ScheduleTimer(ScheduledRunsService &runs, ContinuousClock &clock, SleepWake &sleepWake,
                  ScheduleZoneWatch *zoneWatch, QObject *parent = nullptr);
    ~ScheduleTimer() override;

    // Attaches the runs to the conversations, checks at once and starts the
    // minute ticks and the wake and zone observers. A second call does
    // nothing.
    void start(std::shared_ptr<ScheduleConversations> conversations);
    bool started() const { return m_started; }

    // Due checks run so far (tests).
    int checks() const { return m_checks; }

private:
    void check();
    QCoro::Task<void> tick(CancelToken token);

    ScheduledRunsService &m_runs;
    ContinuousClock &m_clock;
    QPointer<SleepWake> m_sleepWake;
    QPointer<ScheduleZoneWatch> m_zoneWatch;
    CancelSource m_ticking;
    bool m_started = false;
    int m_checks = 0;
};
