#pragma once
// Pending memory work is finished by one sweep over the answers that carry
// it. Besides its run at launch the sweep runs again whenever the notes
// store's revision changes (the retry clock raises it when a retry is due,
// the Memory switch when it changes); changes that arrive during a run fold
// into one more run after it, so two sweeps never overlap. Interface thread.
#include <QCoroTask>

#include <functional>
#include <memory>

class MemoryStore;
class ModelContext;
class UserDefaults;

namespace MemoryApply {

// One sweep at a time: a request while one runs asks for exactly one more
// run after it, however many requests come.
class PendingSweeps
{
public:
    using Sweep = std::function<QCoro::Task<void>()>;

    // Starts `sweep` now when idle (it runs until its first wait before this
    // returns); during a run remembers the newest sweep for one more run.
    void request(Sweep sweep);
    // The same, awaited: ends when the runs it started end, or at once when
    // it only asked for one more run.
    QCoro::Task<void> requestAndWait(Sweep sweep);
    bool running() const { return m_running; }

    // The one the launch work and the revision watch share.
    static PendingSweeps &shared();

private:
    QCoro::Task<void> run(Sweep sweep);

    bool m_running = false;
    bool m_again = false;
    Sweep m_next;
};

// The launch sweep: runs finishPendingMessages through the shared runner
// and ends with it (a sweep already under way runs once more instead).
QCoro::Task<void> sweepPending(ModelContext &context, std::shared_ptr<MemoryStore> store,
                               UserDefaults *settings = nullptr);

} // namespace MemoryApply
