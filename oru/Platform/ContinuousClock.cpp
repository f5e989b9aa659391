/*
 * Builds each sleep from a box that an alarm fulfils once the deadline has passed. The base class
 * settles cancellation and non-positive durations first, then calls the virtual arm() and awaits
 * the box while the coroutine frame holds the alarm. The system clock arms a timer that compares
 * boot time with the deadline at each expiry. The manual clock files the box in a mutex-guarded
 * map ordered by deadline, which advance() drains; its alarms share that state, so they can
 * outlive the clock.
 */
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/ServiceSlot.h"

#include <QTimer>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <vector>

using namespace std::chrono;

// ---------------------------------------------------------------------------
// ContinuousClock

ContinuousClock::~ContinuousClock()
{
    ServiceSlot<ContinuousClock>::uninstall(this);
}
ContinuousClock::Alarm::~Alarm() = default;

QCoro::Task<void> ContinuousClock::sleep(nanoseconds d, CancelToken token)
{
    token.throwIfCancelled();
    if (d <= nanoseconds::zero())
        co_return;
    OnceBox<void> box;
    // Wired up before the alarm is armed, so a cancellation during the wait fails the box and ends
    // it early.
    box.failOnCancel(token);
    // The alarm is disarmed when this frame unwinds, on this thread; `this` is
    // not used after the wait.
    std::unique_ptr<Alarm> alarm = arm(now() + d, box);
    co_await box;
}

QCoro::Task<void> ContinuousClock::sleepUntil(Instant deadline, CancelToken token)
{
    // A deadline already past needs no special case: 10 s asked for at 12 s gives -2 s, which
    // sleep() treats as nothing to wait for.
    return sleep(deadline - now(), std::move(token));
}

QCoro::Task<bool> ContinuousClock::sleepUnlessCancelled(nanoseconds d, CancelToken token)
{
    if (token.isCancelled())
        co_return false;
    if (d <= nanoseconds::zero())
        co_return true;
    OnceBox<void> box;
    // Here a cancellation fulfils the box instead of failing it, so the wait ends normally either
    // way and only the token tells the two endings apart afterwards.
    box.fulfilOnCancel(token);
    // As in sleep: disarmed when this frame ends, on this thread.
    std::unique_ptr<Alarm> alarm = arm(now() + d, box);
    co_await box;
    co_return !token.isCancelled();
}

QCoro::Task<bool> ContinuousClock::sleepUntilUnlessCancelled(Instant deadline, CancelToken token)
{
    return sleepUnlessCancelled(deadline - now(), std::move(token));
}

ContinuousClock &ContinuousClock::standard()
{
    return ServiceSlot<ContinuousClock>::get([] { return new SystemContinuousClock; });
}

void ContinuousClock::install(ContinuousClock *clock)
{
    ServiceSlot<ContinuousClock>::install(clock);
}

// ---------------------------------------------------------------------------
// SystemContinuousClock

ContinuousClock::Instant SystemContinuousClock::bootTimeNow()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec);
}

ContinuousClock::Instant SystemContinuousClock::now() const
{
    return bootTimeNow();
}

namespace {

// Longest single timer period; see the class comment.
constexpr milliseconds kMaxTimerPeriod{1000};

class TimerAlarm final : public ContinuousClock::Alarm
{
public:
    TimerAlarm(ContinuousClock::Instant deadline, OnceBox<void> box) : m_deadline(deadline), m_box(std::move(box))
    {
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        // The timer is also the context object, so the connection ends with it and the captured
        // `this` is valid whenever the lambda runs.
        QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { check(); });
        rearm();
    }

private:
    void check()
    {
        if (SystemContinuousClock::bootTimeNow() >= m_deadline) {
            // May resume the sleeper here, which destroys this alarm: work on
            // a copy and touch nothing of `this` afterwards.
            const OnceBox<void> box = m_box;
            box.fulfil();
            return;
        }
        rearm();
    }

    void rearm()
    {
        const auto remaining = m_deadline - SystemContinuousClock::bootTimeNow();
        // Rounded up, so the timer does not aim short of the deadline, and at least 1 ms, so it
        // never becomes a zero-length timer. With 2.3 ms left the period is 3 ms; with 2500 ms
        // left it is capped at 1000 ms and check() arms the next one.
        auto period = std::max(ceil<milliseconds>(remaining), milliseconds(1));
        m_timer.start(std::min(period, kMaxTimerPeriod));
    }

    ContinuousClock::Instant m_deadline;
    OnceBox<void> m_box;
    QTimer m_timer;
};

} // namespace

std::unique_ptr<ContinuousClock::Alarm> SystemContinuousClock::arm(Instant deadline, OnceBox<void> box)
{
    return std::make_unique<TimerAlarm>(deadline, std::move(box));
}

// ---------------------------------------------------------------------------
// ManualClock

struct ManualClock::Core
{
    struct Sleeper
    {
        quint64 id;
        OnceBox<void> box;
    };

    mutable std::mutex mutex;
    Instant now{0};
    // Starts at 1 because arm() uses 0 to mean that nothing was registered.
    quint64 nextId = 1;
    bool closed = false;
    // Keyed by deadline; a multimap puts equal keys in insertion order, which makes ties run in
    // the order they were armed.
    std::multimap<Instant, Sleeper> sleepers;

    // Finding nothing is normal: advance() or the clock's destructor takes the entry out before
    // the sleeper resumes and destroys its alarm.
    void remove(quint64 id)
    {
        std::lock_guard lock(mutex);
        for (auto it = sleepers.begin(); it != sleepers.end(); ++it) {
            if (it->second.id == id) {
                sleepers.erase(it);
                return;
            }
        }
    }
};

class ManualClock::ManualAlarm final : public ContinuousClock::Alarm
{
public:
    ManualAlarm(std::shared_ptr<Core> core, quint64 id) : m_core(std::move(core)), m_id(id) {}
    ~ManualAlarm() override { m_core->remove(m_id); }

private:
    std::shared_ptr<Core> m_core;
    quint64 m_id;
};

ManualClock::ManualClock(Instant start) : m_core(std::make_shared<Core>())
{
    m_core->now = start;
}

ManualClock::~ManualClock()
{
    std::vector<OnceBox<void>> pending;
    {
        std::lock_guard lock(m_core->mutex);
        m_core->closed = true;
        for (auto &[deadline, sleeper] : m_core->sleepers)
            pending.push_back(sleeper.box);
        m_core->sleepers.clear();
    }
    // Failed after the lock is released: a sleeper resumed here destroys its alarm, whose remove()
    // locks the same non-recursive mutex.
    for (auto &box : pending)
        box.fail(Cancelled());
}

ContinuousClock::Instant ManualClock::now() const
{
    std::lock_guard lock(m_core->mutex);
    return m_core->now;
}

void ManualClock::advance(nanoseconds d)
{
    Q_ASSERT(d >= nanoseconds::zero());
    Instant target;
    {
        std::lock_guard lock(m_core->mutex);
        target = m_core->now + std::max(d, nanoseconds::zero());
    }
    for (;;) {
        OnceBox<void> due;
        {
            std::lock_guard lock(m_core->mutex);
            auto first = m_core->sleepers.begin();
            // The map is read afresh on each pass, so sleeps begun by resumed code count too. From
            // 0, advance(12s) over a 5-second loop stops at 5 s and 10 s, leaves the 15 s deadline
            // pending and ends at 12 s.
            if (first == m_core->sleepers.end() || first->first > target) {
                m_core->now = std::max(m_core->now, target);
                return;
            }
            // Time never moves back, even if a sleeper was armed with a deadline that the clock
            // had passed in the meantime.
            m_core->now = std::max(m_core->now, first->first);
            due = first->second.box;
            m_core->sleepers.erase(first);
        }
        // Resumes the sleeper here when it sleeps on this thread.
        due.fulfil();
    }
}

int ManualClock::pendingSleepers() const
{
    std::lock_guard lock(m_core->mutex);
    return static_cast<int>(m_core->sleepers.size());
}

std::optional<ContinuousClock::Instant> ManualClock::nextDeadline() const
{
    std::lock_guard lock(m_core->mutex);
    if (m_core->sleepers.empty())
        return std::nullopt;
    return m_core->sleepers.begin()->first;
}

std::unique_ptr<ContinuousClock::Alarm> ManualClock::arm(Instant deadline, OnceBox<void> box)
{
    quint64 id = 0;
    {
        std::lock_guard lock(m_core->mutex);
        if (!m_core->closed) {
            id = m_core->nextId++;
            m_core->sleepers.emplace(deadline, Core::Sleeper{id, box});
        }
    }
    // The clock is closing: the box is already failed when the caller awaits it, and with no map
    // entry there is nothing for an alarm to remove.
    if (id == 0) {
        box.fail(Cancelled());
        return nullptr;
    }
    return std::make_unique<ManualAlarm>(m_core, id);
}
