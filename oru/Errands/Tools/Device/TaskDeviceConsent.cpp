/*
 * Decides from a state text in the settings store whether one kind of device data may be read, and
 * asks the person when that text leaves it open. Each request that has to wait puts a box on a
 * shared list, and the first one starts a coroutine that asks, stores the reply, reads the access
 * back and fulfils the boxes. Copies of a consent share the list and the flag through m_shared, so
 * they share one open question too.
 */
#include "oru/Errands/Tools/Device/TaskDeviceConsent.h"

#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <mutex>
#include <vector>

// The question open now, if any, and everyone waiting for its answer.
struct TaskDeviceConsent::Shared
{
    std::mutex lock;
    // Set by the first waiter and cleared when the list is taken; while it is set, newcomers only
    // join `waiting`.
    bool asking = false;
    std::vector<OnceBox<TaskDeviceAccess>> waiting;
};

namespace {

// An exception from making or awaiting the question becomes nullopt, so a failing question cannot
// keep askAndAnswer from fulfilling the waiters.
QCoro::Task<std::optional<bool>> askSafely(TaskDeviceConsent::Ask ask)
{
    try {
        QCoro::Task<std::optional<bool>> question = ask();
        co_return co_await std::move(question);
    } catch (...) {
        qCWarning(ErrandsLog::log()) << "the device access question failed:" << failureForLog(std::current_exception())
                                     << "- counted as no answer";
    }
    co_return std::nullopt;
}

} // namespace

TaskDeviceConsent::TaskDeviceConsent(States states, UserDefaults *defaults, Ask ask)
    : m_states(std::move(states))
    , m_defaults(defaults)
    , m_shared(std::make_shared<Shared>())
{
    m_ask = std::move(ask);
}

TaskDeviceAccess TaskDeviceConsent::access() const
{
    UserDefaults &store = m_defaults ? *m_defaults : UserDefaults::standard();
    const std::optional<QString> state = store.stringValue(m_states.key);
    if (!state) {
        // Something of another type under the key is unreadable, not unasked.
        return store.contains(m_states.key) ? TaskDeviceAccess::denied : TaskDeviceAccess::undetermined;
    }
    if (m_states.undetermined.contains(*state))
        return TaskDeviceAccess::undetermined;
    if (m_states.granted.contains(*state))
        return TaskDeviceAccess::granted;
    // The `denied` list is not consulted: a known refusal and an unknown text both end here.
    return TaskDeviceAccess::denied;
}

void TaskDeviceConsent::store(const QString &state) const
{
    UserDefaults &store = m_defaults ? *m_defaults : UserDefaults::standard();
    store.set(m_states.key, state);
}

QCoro::Task<TaskDeviceAccess> TaskDeviceConsent::request(CancelToken cancel)
{
    cancel.throwIfCancelled();
    const TaskDeviceAccess now = access();
    if (now != TaskDeviceAccess::undetermined || !m_ask)
        co_return now;

    OnceBox<TaskDeviceAccess> answer;
    bool first = false;
    {
        const std::lock_guard guard(m_shared->lock);
        m_shared->waiting.push_back(answer);
        // exchange returns the old flag: the first caller sees false and asks, the second sees
        // true and only waits. Joining the list under the same lock means no box can slip in
        // between the swap and the reset in askAndAnswer and be left unanswered.
        first = !std::exchange(m_shared->asking, true);
    }
    answer.failOnCancel(cancel);
    if (first)
        askAndAnswer(*this);
    co_return co_await answer;
}

// Runs on after any one waiter has gone: the others still need the answer.
QCoro::Task<void> TaskDeviceConsent::askAndAnswer(TaskDeviceConsent self)
{
        // `self` is a copy held by the coroutine, so the shared list lives on if the original
        // consent goes away. m_defaults is a plain pointer and must outlive the question.
        QCoro::Task<std::optional<bool>> question = askSafely(self.m_ask);
        const std::optional<bool> reply = co_await std::move(question);
        if (reply)
            self.store(*reply ? self.m_states.grantedAnswer : self.m_states.deniedAnswer);
        // The access is read back from the store, not taken from the reply: with no reply it is
        // whatever the stored state gives now, usually still undetermined.
        const TaskDeviceAccess given = self.access();
        std::vector<OnceBox<TaskDeviceAccess>> waiting;
        {
            const std::lock_guard guard(self.m_shared->lock);
            // The boxes are taken out under the lock but fulfilled after it is released, so
            // nothing they set off runs while it is held.
            waiting.swap(self.m_shared->waiting);
            self.m_shared->asking = false;
        }
        for (const OnceBox<TaskDeviceAccess> &box : waiting)
            box.fulfil(given);
}
