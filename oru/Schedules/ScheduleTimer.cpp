/*
 * Drives the due checks from three sources that all end in check(): a one-minute coroutine, the
 * wake signal and the zone signal. start() works once and attaches the conversations before the
 * first check, since no run can start without them. The destructor cancels the token that the
 * coroutine sleeps on, which ends its loop.
 */
#include "oru/Schedules/ScheduleTimer.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/SleepWake.h"
#include "oru/Schedules/ScheduledRunsService.h"

#include <QDBusConnection>
#include <QTimeZone>

// ---- the zone watch

SystemZoneWatch::SystemZoneWatch(QObject *parent)
    : ScheduleZoneWatch(parent), m_zone(QTimeZone::systemTimeZoneId())
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected() ||
        !bus.connect(QStringLiteral("org.freedesktop.timedate1"), QStringLiteral("/org/freedesktop/timedate1"),
                     QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"), this,
                     SLOT(onPropertiesChanged()))) {
        qCInfo(ORU_LOG_APP("schedules")) << "cannot hear time zone changes from timedated; the minute check meets them";
    }
}

void SystemZoneWatch::look()
{
    const QByteArray zone = QTimeZone::systemTimeZoneId();
    if (zone == m_zone)
        return;
    // Stored before the signal, so a receiver that causes another look finds no difference and the
    // change is not told twice.
    m_zone = zone;
    emit changed();
}

void SystemZoneWatch::onPropertiesChanged()
{
    look();
}

// ---- the timer

ScheduleTimer::ScheduleTimer(ScheduledRunsService &runs, ContinuousClock &clock, SleepWake &sleepWake,
                             ScheduleZoneWatch *zoneWatch, QObject *parent)
    : QObject(parent), m_runs(runs), m_clock(clock), m_sleepWake(&sleepWake), m_zoneWatch(zoneWatch)
{
}

ScheduleTimer::~ScheduleTimer()
{
    m_ticking.cancel();
}

void ScheduleTimer::start(std::shared_ptr<ScheduleConversations> conversations)
{
    assertMainThread("ScheduleTimer::start");
    if (m_started)
        return;
    m_started = true;
    m_runs.attach(std::move(conversations));
    if (m_sleepWake)
        connect(m_sleepWake, &SleepWake::didWake, this, &ScheduleTimer::check);
    if (m_zoneWatch)
        connect(m_zoneWatch, &ScheduleZoneWatch::changed, this, &ScheduleTimer::check);
    // The coroutine runs up to its first sleep and returns here, so the check below is the first
    // one and does not wait a minute.
    [[maybe_unused]] auto ticking = tick(m_ticking.token());
    check();
}

void ScheduleTimer::check()
{
    ++m_checks;
    m_runs.checkDue();
}

QCoro::Task<void> ScheduleTimer::tick(CancelToken token)
{
    // The minute is measured on the continuous clock, so a sleep of the
    // computer does not stretch it; the wake itself checks at once.
    const QPointer<ScheduleTimer> self(this);
    // Taken before the first suspension; after a sleep, members are reached through self, which is
    // null once the timer is gone.
    ContinuousClock &clock = m_clock;
    try {
        for (;;) {
            co_await clock.sleep(kInterval, token);
            if (!self)
                co_return;
            if (auto *system = qobject_cast<SystemZoneWatch *>(self->m_zoneWatch.data()))
                system->look(); // a changed zone checks through the watch's signal
            self->check();
        }
    } catch (const Cancelled &) {
    }
}
