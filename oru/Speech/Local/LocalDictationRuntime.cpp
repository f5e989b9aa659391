/*
 * Runs speech recognition on detached threads that share one recogniser instance, with the
 * bookkeeping kept in State under one mutex. An operation takes the lock, notes the generation,
 * gets a model through acquireModel, starts its work with startWork, then drops the lock and waits
 * for the result. With the lock taken again, it compares the generation before it writes an
 * outcome back, because tearDown raises that number. Work that overruns the grace time goes to
 * quarantine, which counts it until it ends. An idle timer unloads the model when nothing uses it.
 */
#include "oru/Speech/Local/LocalDictationRuntime.h"

#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/MediaDecoder.h"

#include <thread>

namespace LocalDictationRuntimeDetail {

using Clock = std::chrono::steady_clock;
using Model = std::shared_ptr<SpeechRecognizer>;
using Segments = QList<RecognizedSegment>;

// Work running on a thread of its own: its result, and a stop it honours.
template<class T>
struct Work
{
    std::stop_source stop;
    // Shared, because the caller, a grace wait and the quarantine watcher may all wait on the same
    // result.
    std::shared_future<T> result;
};

template<class T>
using WorkPtr = std::shared_ptr<Work<T>>;

// The detached thread owns the promise, the body and the token, so it can outlive every WorkPtr
// and nobody has to join it. An exception from the body is stored and comes out of result.get();
// wait() alone never throws it.
template<class T>
WorkPtr<T> startWork(std::function<T(std::stop_token)> body)
{
    auto work = std::make_shared<Work<T>>();
    auto promise = std::make_shared<std::promise<T>>();
    work->result = promise->get_future().share();
    std::thread([promise, body = std::move(body), token = work->stop.get_token()] {
        try {
            if constexpr (std::is_void_v<T>) {
                body(token);
                promise->set_value();
            } else {
                promise->set_value(body(token));
            }
        } catch (...) {
            promise->set_exception(std::current_exception());
        }
    }).detach();
    return work;
}

// acquireModel lets only a dictation go on past a quarantined instance; the other two are refused
// with modelBusy.
enum class Purpose { dictation, prepare, ingestion };

[[noreturn]] void fail(LocalDictationError::Kind kind)
{
    throw LocalDictationError(kind);
}

// Strips only spaces and tabs, unlike QString::trimmed(). For " \tHi \n", begin moves to 2 and end
// stays behind the newline, giving "Hi \n"; a text of blanks alone ends with begin == end and
// gives an empty string.
QString trimmedOfBlanks(const QString &text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    const auto blank = [](QChar c) { return c == QLatin1Char(' ') || c == QLatin1Char('\t'); };
    while (begin < end && blank(text.at(begin)))
        ++begin;
    while (end > begin && blank(text.at(end - 1)))
        --end;
    return text.mid(begin, end - begin);
}

QString decodeDictation(const Model &instance, const QString &path, std::stop_token stop)
{
    if (stop.stop_requested())
        throw Cancelled();
    const auto keepGoing = [stop] { return !stop.stop_requested(); };
    const std::vector<float> samples = MediaDecoder::samples(path, 0, -1, keepGoing);
    const QList<RecognizerResult> results = instance->transcribe(samples, SpeechRecognizer::Timing::none, keepGoing);
    // Checked before the results are, so that a stopped run ends as Cancelled and neither a
    // partial text nor an empty list passes for an outcome.
    if (stop.stop_requested())
        throw Cancelled();
    if (results.isEmpty())
        fail(LocalDictationError::Kind::transcriptionFailed);
    QStringList texts;
    for (const RecognizerResult &result : results)
        texts << result.text;
    return texts.join(QLatin1Char(' '));
}

// Differs from decodeDictation in that a recording without results gives an empty list instead of
// transcriptionFailed.
Segments decodeSegments(const Model &instance, const QString &path, std::stop_token stop)
{
    if (stop.stop_requested())
        throw Cancelled();
    const auto keepGoing = [stop] { return !stop.stop_requested(); };
    const std::vector<float> samples = MediaDecoder::samples(path, 0, -1, keepGoing);
    const QList<RecognizerResult> results =
        instance->transcribe(samples, SpeechRecognizer::Timing::segments, keepGoing);
    if (stop.stop_requested())
        throw Cancelled();
    Segments segments;
    for (const RecognizerResult &result : results) {
        for (const RecognizedSegment &segment : result.segments)
            segments.append({segment.start, segment.end, trimmedOfBlanks(segment.text)});
    }
    return segments;
}

// Waits for `work`, handing a stop of the caller on to it.
template<class T>
void awaitWork(const WorkPtr<T> &work, std::stop_token callerStop)
{
    // If the caller has already stopped, the callback runs right here in the constructor. Either
    // way the wait below lasts until the work really ends; a stop only asks it to end sooner.
    std::stop_callback forward(callerStop, [work] { work->stop.request_stop(); });
    work->result.wait();
}

} // namespace LocalDictationRuntimeDetail

using namespace LocalDictationRuntimeDetail;

// Held by shared_ptr so that timer and watcher threads can keep a weak_ptr and find out whether
// the runtime is still there.
struct LocalDictationRuntime::State : std::enable_shared_from_this<LocalDictationRuntime::State>
{
    SpeechRecognizerFactory factory;
    Timing timing;

    // Guards the fields below. The factory and the timing are set in the constructor and only read
    // afterwards.
    mutable std::mutex lock;
    // May be set and yet not loaded: the idle unload keeps the instance, and acquireModel loads it
    // again.
    Model model;
    WorkPtr<Model> loadTask;
    WorkPtr<QString> transcriptionTask;
    WorkPtr<Segments> ingestionTask;
    // Set and cleared together with ingestionTask; fired when the ingestion outlasts the grace
    // time, to free its waiting caller.
    std::shared_ptr<BrainAudioSignal> ingestionAbandoned;
    qint64 quarantined = 0;
    bool tearingDown = false;
    // Covers the stretch in which a dictation still waits for its model and transcriptionTask is
    // not set yet.
    bool dictationInFlight = false;
    qint64 leases = 0;
    std::shared_ptr<std::stop_source> unloadTimer;
    WorkPtr<void> unloadingTask;
    // Raised by each teardown. An operation remembers the value it started with; a different one
    // after a wait means its outcome must not be stored.
    qint64 generation = 0;

    using Lock = std::unique_lock<std::mutex>;

    // Drops the lock while it waits, so any field may have changed on return. Callers pass a local
    // copy of the handle and look at the state again afterwards.
    template<class T>
    bool waitGrace(Lock &held, const WorkPtr<T> &work)
    {
        held.unlock();
        const bool finished = BrainAudioDeadline::waitFor(work->result, timing.grace);
        held.lock();
        return finished;
    }

    // Call with the lock held. The watcher thread waits for the work's real end and then lowers
    // the count, for instance from 1 back to 0, which lets ingestion and prepare load models
    // again. It holds no strong reference while waiting, so stuck work does not keep the state
    // alive.
    template<class T>
    void quarantine(const WorkPtr<T> &work)
    {
        ++quarantined;
        qCWarning(ORU_LOG_APP("speech")) << "speech work did not stop in time; its model instance is set aside";
        std::weak_ptr<State> weak = weak_from_this();
        std::thread([weak, result = work->result] {
            result.wait();
            if (std::shared_ptr<State> state = weak.lock()) {
                std::lock_guard guard(state->lock);
                state->quarantined = std::max<qint64>(0, state->quarantined - 1);
            }
        }).detach();
    }

    void cancelUnloadTimer()
    {
        if (unloadTimer) {
            // The stop wakes a sleeping timer thread; the reset below turns away one that has
            // already woken and is waiting for the lock.
            unloadTimer->request_stop();
            unloadTimer.reset();
        }
    }

    // Restarts the countdown: an earlier timer is cancelled first, so the idle time counts from
    // the latest call.
    void scheduleUnload()
    {
        cancelUnloadTimer();
        auto timer = std::make_shared<std::stop_source>();
        unloadTimer = timer;
        std::weak_ptr<State> weak = weak_from_this();
        std::thread([weak, timer, wait = timing.idleUnload] {
            std::mutex sleepLock;
            std::condition_variable_any sleeper;
            std::unique_lock sleeping(sleepLock);
            // The predicate is always false, so a spurious wake-up goes back to sleep; only the
            // timeout or a stop ends the wait.
            sleeper.wait_for(sleeping, timer->get_token(), wait, [] { return false; });
            if (timer->stop_requested())
                return;
            if (std::shared_ptr<State> state = weak.lock()) {
                Lock held(state->lock);
                // The timer may have been cancelled or replaced between its timeout and this lock,
                // and then it must not unload anything.
                if (state->unloadTimer == timer)
                    state->unloadIfIdle(held);
            }
        }).detach();
    }

    // Expects the lock held and gives it back held, but drops it during the unload. When something
    // is in use it just returns without a new countdown; endDictationLease starts one when the
    // last lease ends with no work running.
    void unloadIfIdle(Lock &held)
    {
        if (transcriptionTask || ingestionTask || dictationInFlight || leases >= 1 || !model)
            return;
        const Model instance = model;
        WorkPtr<void> unloading = startWork<void>([instance](std::stop_token) { instance->unloadModels(); });
        unloadingTask = unloading;
        held.unlock();
        // wait() instead of get(): an exception from the unload stays in the future, where get()
        // would throw it out of the detached timer thread and end the process.
        unloading->result.wait();
        held.lock();
        // acquireModel or tearDown may have dropped this handle meanwhile, and a newer unload must
        // keep its own.
        if (unloadingTask == unloading)
            unloadingTask.reset();
    }

    // Both the ingestion itself and abandonIngestion call this. The comparison makes the second
    // call harmless and leaves a newer ingestion's handle alone.
    void releaseIngestion(const WorkPtr<Segments> &task)
    {
        if (ingestionTask == task) {
            ingestionTask.reset();
            ingestionAbandoned.reset();
        }
    }

    // Asks the ingestion to stop and waits out the grace time. If it stops, the model stays for
    // the dictation to use. If not, the model is forgotten so that the next load builds a new
    // instance, while the stuck thread keeps its own reference to the old one.
    void abandonIngestion(Lock &held)
    {
        if (!ingestionTask)
            return;
        // Local copies, since waitGrace drops the lock and the ingestion may clear both fields in
        // that time.
        const WorkPtr<Segments> task = ingestionTask;
        const std::shared_ptr<BrainAudioSignal> signal = ingestionAbandoned;
        task->stop.request_stop();
        if (!waitGrace(held, task)) {
            model.reset();
            loadTask.reset();
            unloadingTask.reset();
            quarantine(task);
            if (signal)
                signal->fire();
        }
        releaseIngestion(task);
    }

    void checkCurrent(qint64 g) const
    {
        if (tearingDown || generation != g)
            fail(LocalDictationError::Kind::modelBusy);
    }

    // The load bodies ignore their token, so a stopped caller still waits for the load to end. If
    // the load succeeds the model is returned all the same, and the decode function then throws
    // Cancelled at its first check.
    Model awaitLoad(Lock &held, const WorkPtr<Model> &task, qint64 g, std::stop_token stop)
    {
        held.unlock();
        awaitWork(task, stop);
        held.lock();
        try {
            Model loaded = task->result.get();
            // Comes before the model is stored; otherwise a load that a teardown overtook would
            // put back the model just let go.
            if (tearingDown || generation != g)
                fail(LocalDictationError::Kind::modelBusy);
            model = loaded;
            if (loadTask == task)
                loadTask.reset();
            return loaded;
        } catch (...) {
            if (generation == g && !tearingDown && loadTask == task)
                loadTask.reset();
            if (stop.stop_requested())
                throw Cancelled();
            throw;
        }
    }

    // Tries the cheapest way first: wait out a running unload, reuse the loaded model, join a
    // running load, reload the same instance, and last build a new one. The lock may be dropped on
    // the way, so callers must check the state again after it returns.
    Model acquireModel(Lock &held, const QString &folder, Purpose purpose, qint64 g, std::stop_token stop)
    {
        checkCurrent(g);
        // The instance cannot be judged or reloaded while its unload is still running. After a
        // timeout it is set aside, and a dictation goes on below with no model, which leads to the
        // factory.
        if (unloadingTask) {
            const WorkPtr<void> unloading = unloadingTask;
            if (!waitGrace(held, unloading)) {
                model.reset();
                loadTask.reset();
                if (unloadingTask == unloading)
                    unloadingTask.reset();
                quarantine(unloading);
                if (purpose != Purpose::dictation)
                    fail(LocalDictationError::Kind::modelBusy);
            }
            checkCurrent(g);
        }
        if (model && model->path() == folder && model->loaded())
            return model;
        if (loadTask)
            return awaitLoad(held, loadTask, g, stop);
        if (quarantined > 0 && purpose != Purpose::dictation)
            fail(LocalDictationError::Kind::modelBusy);
        if (model && model->path() == folder) {
            const Model instance = model;
            loadTask = startWork<Model>([instance](std::stop_token) {
                instance->loadModels();
                return instance;
            });
        } else {
            loadTask = startWork<Model>([factory = factory, folder](std::stop_token) { return factory(folder); });
        }
        return awaitLoad(held, loadTask, g, stop);
    }
};

LocalDictationRuntime::LocalDictationRuntime()
    : LocalDictationRuntime(&makeWhisperRecognizer)
{
}

LocalDictationRuntime::LocalDictationRuntime(SpeechRecognizerFactory factory, Timing timing)
    : m_state(std::make_shared<State>())
{
    m_state->factory = std::move(factory);
    m_state->timing = timing;
}

// Does not wait for running work. Its threads hold what they need themselves, and watchers find
// the weak_ptr expired once the state is gone.
LocalDictationRuntime::~LocalDictationRuntime()
{
    std::lock_guard guard(m_state->lock);
    m_state->cancelUnloadTimer();
}

LocalDictationRuntime &LocalDictationRuntime::shared()
{
    static LocalDictationRuntime runtime;
    return runtime;
}

void LocalDictationRuntime::beginDictationLease()
{
    State &s = *m_state;
    State::Lock held(s.lock);
    // Counted before abandonIngestion can drop the lock, so that no new ingestion gets in during
    // the grace wait.
    ++s.leases;
    s.cancelUnloadTimer();
    s.abandonIngestion(held);
}

// Going from 2 leases to 1 changes nothing else; from 1 to 0 starts the idle countdown. A surplus
// call leaves the count at 0 and merely restarts the countdown.
void LocalDictationRuntime::endDictationLease()
{
    State &s = *m_state;
    std::lock_guard guard(s.lock);
    const qint64 before = s.leases;
    s.leases = std::max<qint64>(0, s.leases - 1);
    if (before <= 1 && !s.transcriptionTask && !s.ingestionTask)
        s.scheduleUnload();
}

QString LocalDictationRuntime::transcribeDictation(const QString &recordingPath, const QString &modelFolder,
                                                   std::stop_token stop)
{
    State &s = *m_state;
    State::Lock held(s.lock);
    const qint64 g = s.generation;
    if (s.tearingDown)
        fail(LocalDictationError::Kind::modelBusy);
    // Set before the first wait, so that an ingestion arriving while the model loads is refused.
    // `clear` is declared after `held` and so is destroyed first, while the lock is still held.
    s.dictationInFlight = true;
    struct ClearInFlight
    {
        State &s;
        ~ClearInFlight() { s.dictationInFlight = false; } // the lock is held on every way out
    } clear{s};

    s.cancelUnloadTimer();
    s.abandonIngestion(held);
    s.checkCurrent(g);
    const Model instance = s.acquireModel(held, modelFolder, Purpose::dictation, g, stop);
    // The lock may have been dropped while the model was acquired, so the ingestion and the
    // generation are looked at once more.
    s.abandonIngestion(held);
    s.checkCurrent(g);
    // A second dictation is refused, not queued, when another has its transcription running by
    // now.
    if (s.transcriptionTask || s.model != instance || !instance->loaded())
        fail(LocalDictationError::Kind::transcriptionFailed);

    const WorkPtr<QString> task = startWork<QString>(
        [instance, recordingPath](std::stop_token token) { return decodeDictation(instance, recordingPath, token); });
    s.transcriptionTask = task;
    held.unlock();
    awaitWork(task, stop);
    held.lock();
    try {
        QString text = task->result.get();
        // The teardown has already taken the task handle out and looks after the model, so nothing
        // is written here and no timer is started.
        if (s.generation != g)
            throw Cancelled();
        s.transcriptionTask.reset();
        s.scheduleUnload();
        return text;
    } catch (...) {
        if (s.generation == g && s.transcriptionTask == task)
            s.transcriptionTask.reset();
        throw;
    }
}

void LocalDictationRuntime::prepare(const QString &modelFolder)
{
    State &s = *m_state;
    State::Lock held(s.lock);
    const qint64 g = s.generation;
    s.acquireModel(held, modelFolder, Purpose::prepare, g, {});
    // A model that was prepared but never used is unloaded after the idle time as well.
    s.scheduleUnload();
}

void LocalDictationRuntime::tearDown()
{
    State &s = *m_state;
    State::Lock held(s.lock);
    // Both change before the first wait. The flag turns away operations that start now; the
    // generation catches those that wake up only after the flag is false again.
    s.tearingDown = true;
    ++s.generation;
    s.cancelUnloadTimer();
    // Becomes true when some work may still be using an instance; the model is then dropped
    // without a call to unloadModels.
    bool skipFinal = false;
    if (const WorkPtr<void> unloading = s.unloadingTask) {
        if (!s.waitGrace(held, unloading)) {
            s.quarantine(unloading);
            skipFinal = true;
        }
    }
    s.abandonIngestion(held);
    const WorkPtr<Model> load = std::exchange(s.loadTask, {});
    const WorkPtr<QString> transcription = std::exchange(s.transcriptionTask, {});
    if (load)
        load->stop.request_stop();
    if (transcription)
        transcription->stop.request_stop();
    // Also counts work quarantined earlier, including an ingestion that abandonIngestion has just
    // given up.
    skipFinal = skipFinal || s.quarantined > 0;
    if (transcription && !s.waitGrace(held, transcription)) {
        s.quarantine(transcription);
        skipFinal = true;
    }
    bool unloadCurrent = true;
    if (load) {
        const bool finished = s.waitGrace(held, load);
        Model loaded;
        if (finished) {
            try {
                loaded = load->result.get();
            } catch (const std::exception &error) {
                qCInfo(ORU_LOG_APP("speech")) << "a model load failed while the model was let go:" << error.what();
            }
        }
        // A load that finished during the teardown gave an instance that awaitLoad refuses to
        // store, so it is unloaded here, with the lock dropped.
        if (loaded) {
            held.unlock();
            loaded->unloadModels();
            held.lock();
        } else {
            s.quarantine(load);
            unloadCurrent = false;
        }
    }
    if (unloadCurrent && !skipFinal && s.model) {
        const Model current = s.model;
        held.unlock();
        current->unloadModels();
        held.lock();
    }
    // Dropped even when the unload was skipped; work still running has its own reference, and the
    // next load starts from the factory.
    s.model.reset();
    s.unloadingTask.reset();
    s.tearingDown = false;
}

QList<RecognizedSegment> LocalDictationRuntime::transcribeIngestion(const QString &audioPath,
                                                                    const QString &modelFolder,
                                                                    const QString &assetBase, std::stop_token stop)
{
    Q_UNUSED(assetBase); // the model file carries its own vocabulary
    State &s = *m_state;
    State::Lock held(s.lock);
    const qint64 g = s.generation;
    // Ingestion never queues: a teardown gives modelBusy, any other holder transcriptionFailed. It
    // runs before and after the model is acquired, since a dictation may have arrived during the
    // load.
    const auto refuseWhenHeld = [&s, g] {
        if (s.tearingDown || s.generation != g)
            fail(LocalDictationError::Kind::modelBusy);
        if (s.dictationInFlight || s.leases > 0 || s.quarantined != 0 || s.transcriptionTask || s.ingestionTask)
            fail(LocalDictationError::Kind::transcriptionFailed);
    };
    refuseWhenHeld();
    s.cancelUnloadTimer();
    const Model instance = s.acquireModel(held, modelFolder, Purpose::ingestion, g, stop);
    refuseWhenHeld();
    if (s.model != instance || !instance->loaded())
        fail(LocalDictationError::Kind::transcriptionFailed);

    const WorkPtr<Segments> task = startWork<Segments>(
        [instance, audioPath](std::stop_token token) { return decodeSegments(instance, audioPath, token); });
    const auto signal = std::make_shared<BrainAudioSignal>();
    s.ingestionTask = task;
    s.ingestionAbandoned = signal;
    held.unlock();

    // Whichever comes first: the transcription's end, or the signal that
    // dictation took the model and the work did not stop in time.
    enum class First { finished, abandoned };
    auto slot = std::make_shared<BrainAudioSlot<First>>();
    std::stop_source signalWait;
    // One thread cannot wait on a future and a signal together, so two threads wait and both
    // settle the same slot.
    std::thread([slot, result = task->result] {
        result.wait();
        slot->settle(First::finished);
    }).detach();
    std::thread([slot, signal, token = signalWait.get_token()] {
        signal->wait(token);
        slot->settle(First::abandoned);
    }).detach();
    First first;
    {
        std::stop_callback forward(stop, [task] { task->stop.request_stop(); });
        first = slot->value();
    }
    // Leaves without the lock and touches no state, because abandonIngestion, which fired the
    // signal, releases the task itself.
    if (first == First::abandoned)
        throw IngestionAbandoned();
    // Lets the thread waiting on the signal end. Its own settle comes too late to matter, as
    // `first` has been read.
    signalWait.request_stop();

    held.lock();
    try {
        Segments segments = task->result.get();
        if (s.generation != g)
            throw Cancelled();
        s.releaseIngestion(task);
        s.scheduleUnload();
        return segments;
    } catch (...) {
        // After a failure too the idle countdown starts again, unless a teardown has taken over
        // the state.
        if (s.generation == g) {
            s.releaseIngestion(task);
            s.scheduleUnload();
        }
        throw;
    }
}

void LocalDictationRuntime::abandonIngestion()
{
    State::Lock held(m_state->lock);
    m_state->abandonIngestion(held);
}

qint64 LocalDictationRuntime::quarantinedInstances() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->quarantined;
}

bool LocalDictationRuntime::hasModel() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->model != nullptr;
}

// Can be false while hasModel() is true, since an idle unload keeps the instance.
bool LocalDictationRuntime::modelLoaded() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->model && m_state->model->loaded();
}

qint64 LocalDictationRuntime::dictationLeases() const
{
    std::lock_guard guard(m_state->lock);
    return m_state->leases;
}
