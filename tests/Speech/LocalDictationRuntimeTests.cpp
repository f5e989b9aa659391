// The local model's owner with recognizers the test holds up, fails and
// counts: dictation wins over linked-folder work, work that does not stop in
// time is set aside, idle models are unloaded and reloaded in place, and a
// teardown never lets an overtaken result through.
#include "oru/Platform/Async.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace LocalDictationRuntimeTests {

using namespace std::chrono_literals;

namespace {

// How each transcription of a fake recognizer behaves.
struct Script
{
    // Guards gateOpen, which the test thread changes while a transcription waits on it. The
    // counters and inside are atomic because tests read them without taking this lock.
    std::mutex lock;
    std::condition_variable released;
    bool gateOpen = true;
    bool honoursStop = true; // a held transcription ends when told to stop
    // The untidy spaces are there on purpose: ingestion must give "hello" from the segment, while
    // dictation returns the text as " hello" with its leading space.
    QList<RecognizerResult> results{{QStringLiteral(" hello"), {{0.0, 1.5, QStringLiteral("  hello\t")}}}};
    // Counts creations as well as calls to loadModels(), so one instance that is created, unloaded
    // and loaded again gives 2.
    std::atomic<int> loads = 0;
    std::atomic<int> unloads = 0;
    std::atomic<int> transcriptions = 0;
    // True only while a transcription is between its entry and its end; waitInside() polls it.
    std::atomic<bool> inside = false;

    void hold()
    {
        std::lock_guard guard(lock);
        gateOpen = false;
    }
    void release()
    {
        {
            std::lock_guard guard(lock);
            gateOpen = true;
        }
        // Notified after the lock is given up, so the woken transcription does not run straight
        // into a lock that is still held.
        released.notify_all();
    }
};

class FakeRecognizer final : public SpeechRecognizer
{
public:
    // A fake counts as loaded from the moment it exists, so its creation is also its first load.
    FakeRecognizer(QString path, std::shared_ptr<Script> script) : m_path(std::move(path)), m_script(std::move(script))
    {
        ++m_script->loads;
    }
    QString path() const override { return m_path; }
    bool loaded() const override { return m_loaded; }
    void loadModels() override
    {
        ++m_script->loads;
        m_loaded = true;
    }
    void unloadModels() override
    {
        ++m_script->unloads;
        m_loaded = false;
    }
    // Waits at the gate until it opens or a stop is noticed. The samples are ignored, and the
    // result is the script's list as it stands when the gate lets the call through.
    QList<RecognizerResult> transcribe(const std::vector<float> &, Timing, const std::function<bool()> &keepGoing) override
    {
        ++m_script->transcriptions;
        m_script->inside = true;
        std::unique_lock held(m_script->lock);
        while (!m_script->gateOpen) {
            // With honoursStop off, keepGoing is never asked and only release() ends the wait,
            // which is how a test gets work that will not stop. An empty keepGoing also means no
            // stop.
            if (m_script->honoursStop && keepGoing && !keepGoing()) {
                m_script->inside = false;
                throw Cancelled();
            }
            // The wait ends after 10 ms at the latest, because a stop request sends no
            // notification and has to be polled for.
            m_script->released.wait_for(held, 10ms);
        }
        m_script->inside = false;
        return m_script->results;
    }

private:
    QString m_path;
    std::shared_ptr<Script> m_script;
    // Atomic because the idle test polls the loaded state from its own thread while the unloading
    // happens without it.
    std::atomic<bool> m_loaded = true;
};

class RuntimeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // One second of silence: 16000 samples of 2 bytes each, 32000 bytes. The fake does not
        // look at them, but the runtime gets a real sound file to work with.
        QByteArray pcm(16000 * 2, '\0');
        QFile file(dir.filePath(QStringLiteral("a.wav")));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(MeetingTranscriber::wavFile(pcm));
        audio = file.fileName();
    }

    // The second value, a full minute, keeps idle unloading out of the other tests; the idle test
    // builds a runtime with 150 ms instead.
    LocalDictationRuntime::Timing timing{std::chrono::milliseconds(300), std::chrono::milliseconds(60000)};
    // Declared before runtime because the factory below copies it during construction. Each
    // recognizer holds the pointer too, so one still stuck at the gate cannot lose its script.
    std::shared_ptr<Script> script = std::make_shared<Script>();
    std::unique_ptr<LocalDictationRuntime> runtime = std::make_unique<LocalDictationRuntime>(
        [s = script](const QString &folder) { return std::make_shared<FakeRecognizer>(folder, s); }, timing);
    QTemporaryDir dir;
    QString audio;
    const QString folder = QStringLiteral("/models/one");

    // Starts an ingestion on a thread of its own; its outcome lands in `outcome`.
    struct Ingestion
    {
        // Must be joined before the Ingestion is destroyed, since destroying a joinable
        // std::thread terminates the process. The plain fields beside it are read after the join.
        std::thread thread;
        std::exception_ptr failure;
        QList<RecognizedSegment> segments;
        std::atomic<bool> done = false;
        std::chrono::steady_clock::time_point endedAt;
    };
    std::unique_ptr<Ingestion> ingest()
    {
        auto ingestion = std::make_unique<Ingestion>();
        // The object lives on the heap, so this pointer stays good when the unique_ptr is returned
        // to the caller.
        Ingestion *out = ingestion.get();
        out->thread = std::thread([this, out] {
            try {
                out->segments = runtime->transcribeIngestion(audio, folder, QStringLiteral("/base"));
            } catch (...) {
                // An exception that left the thread function would terminate the process, so it is
                // kept for the test to inspect.
                out->failure = std::current_exception();
            }
            // Taken on the worker itself, so the time the test needs to reach join() is not
            // counted.
            out->endedAt = std::chrono::steady_clock::now();
            out->done = true;
        });
        return ingestion;
    }
    void waitInside()
    {
        // Waits up to 500 times 5 ms, 2.5 seconds, so that what follows hits a transcription in
        // progress and not one about to start.
        for (int i = 0; i < 500 && !script->inside; ++i)
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(script->inside);
    }
};

template<class E>
bool failsWith(const std::exception_ptr &failure)
{
    // False for no exception and for one of another type; catching by reference also accepts types
    // derived from E.
    try {
        if (failure)
            std::rethrow_exception(failure);
    } catch (const E &) {
        return true;
    } catch (...) {
    }
    return false;
}

// Exceptions of other types pass through to the test. A call that throws nothing records a failure
// first, so the value returned then cannot make a comparison pass unnoticed.
LocalDictationError::Kind kindOf(const std::function<void()> &call)
{
    try {
        call();
    } catch (const LocalDictationError &error) {
        return error.kind();
    }
    ADD_FAILURE() << "no LocalDictationError";
    return LocalDictationError::Kind::modelNotInstalled;
}

} // namespace

TEST_F(RuntimeTest, IngestionGivesTrimmedSegmentsAndDictationJoinsResults)
{
    const QList<RecognizedSegment> segments = runtime->transcribeIngestion(audio, folder, QStringLiteral("/base"));
    ASSERT_EQ(segments.size(), 1);
    EXPECT_EQ(segments.first().text, QStringLiteral("hello")); // spaces and tabs trimmed, line breaks kept
    EXPECT_DOUBLE_EQ(segments.first().end, 1.5);

    script->results = {{QStringLiteral("one"), {}}, {QStringLiteral("two"), {}}};
    // The texts of several results are joined by one space. An empty list, tried next, is an error
    // and not an empty text.
    EXPECT_EQ(runtime->transcribeDictation(audio, folder), QStringLiteral("one two"));
    script->results = {};
    EXPECT_EQ(kindOf([&] { runtime->transcribeDictation(audio, folder); }),
              LocalDictationError::Kind::transcriptionFailed);
    EXPECT_EQ(script->loads, 1) << "one instance serves both kinds of work";
}

// The fake answers the stop within 10 ms or so, well inside the time allowed, so the ingestion
// ends by its own Cancelled and the instance stays usable.
TEST_F(RuntimeTest, ALeaseAbandonsIngestionThatStopsInTimeAndKeepsTheModel)
{
    script->hold();
    auto ingestion = ingest();
    waitInside();
    runtime->beginDictationLease();
    ingestion->thread.join();
    EXPECT_TRUE(failsWith<Cancelled>(ingestion->failure)) << "its own outcome, not the abandonment";
    EXPECT_EQ(runtime->quarantinedInstances(), 0);
    EXPECT_TRUE(runtime->hasModel());
    script->release();
    runtime->endDictationLease();
}

// The transcription ignores the stop, so the runtime lets the waiting caller go with
// IngestionAbandoned while the recognizer is still busy, and puts that instance aside. It comes
// out of the count only when its transcription has really ended.
TEST_F(RuntimeTest, IngestionThatDoesNotStopIsSetAsideAndDictationLoadsAFreshInstance)
{
    script->honoursStop = false;
    script->hold();
    auto ingestion = ingest();
    waitInside();
    // Taken before the call, so any waiting done inside beginDictationLease() is part of the
    // measured time.
    const auto leaseAt = std::chrono::steady_clock::now();
    runtime->beginDictationLease();
    // Returns although the gate is still closed: the caller's release does not depend on the end
    // of the transcription.
    ingestion->thread.join();
    EXPECT_TRUE(failsWith<IngestionAbandoned>(ingestion->failure));
    EXPECT_LT(ingestion->endedAt - leaseAt, 2s) << "released when the grace time is over";
    EXPECT_EQ(runtime->quarantinedInstances(), 1);
    EXPECT_FALSE(runtime->hasModel());

    // Linked-folder work and preparation are refused while an instance is set aside.
    EXPECT_EQ(kindOf([&] { runtime->transcribeIngestion(audio, folder, {}); }),
              LocalDictationError::Kind::transcriptionFailed);
    runtime->endDictationLease();
    // With the lease ended, the set-aside instance is what is left to make the model busy.
    EXPECT_EQ(kindOf([&] { runtime->prepare(folder); }), LocalDictationError::Kind::modelBusy);

    script->release();
    // The count drops on another thread some time after the gate opens, so it is polled for up to
    // 2 seconds.
    for (int i = 0; i < 200 && runtime->quarantinedInstances() != 0; ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_EQ(runtime->quarantinedInstances(), 0);
    EXPECT_EQ(runtime->transcribeDictation(audio, folder), QStringLiteral(" hello"));
    // One load for the ingestion and one for this dictation; the two refused calls in between
    // added none.
    EXPECT_EQ(script->loads, 2) << "dictation loaded a fresh instance";
}

TEST_F(RuntimeTest, IngestionIsRefusedWhileDictationHoldsTheModel)
{
    runtime->beginDictationLease();
    EXPECT_EQ(kindOf([&] { runtime->transcribeIngestion(audio, folder, {}); }),
              LocalDictationError::Kind::transcriptionFailed);
    EXPECT_EQ(script->loads, 0) << "nothing was loaded for it";
    runtime->endDictationLease();
    runtime->endDictationLease(); // one end too many leaves the count at 0
    EXPECT_EQ(runtime->dictationLeases(), 0);
    // A count left at -1 would let the next lease bring it only to 0, and ingestion would then
    // slip in beside dictation.
    EXPECT_NO_THROW(runtime->transcribeIngestion(audio, folder, {}));
}

TEST_F(RuntimeTest, AnIdleModelIsUnloadedAndReloadedInTheSameInstance)
{
    // Replaces the fixture's runtime before it has made a recognizer, so the script's counters
    // still start from 0.
    runtime = std::make_unique<LocalDictationRuntime>(
        [s = script](const QString &f) { return std::make_shared<FakeRecognizer>(f, s); },
        LocalDictationRuntime::Timing{300ms, 150ms});
    runtime->prepare(folder);
    EXPECT_TRUE(runtime->modelLoaded());
    // Allows 2 seconds for an unload that is due after 150 ms, so a slow machine does not fail the
    // test.
    for (int i = 0; i < 200 && runtime->modelLoaded(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(runtime->modelLoaded());
    EXPECT_TRUE(runtime->hasModel()) << "the instance stays";
    EXPECT_EQ(script->unloads, 1);
    EXPECT_EQ(runtime->transcribeDictation(audio, folder), QStringLiteral(" hello"));
    EXPECT_EQ(script->loads, 2) << "created once, loaded again once";

    // Two leases: the first end schedules nothing, the second does.
    runtime->beginDictationLease();
    runtime->beginDictationLease();
    runtime->endDictationLease();
    // 400 ms is more than twice the idle time, so an unload wrongly scheduled by the first end
    // would have happened by now.
    std::this_thread::sleep_for(400ms);
    EXPECT_TRUE(runtime->modelLoaded());
    // Brings the lease count to 0, which starts the idle time.
    runtime->endDictationLease();
    for (int i = 0; i < 200 && runtime->modelLoaded(); ++i)
        std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(runtime->modelLoaded());
}

// Dictation runs on a thread of its own because it blocks at the gate, and the gate stays closed
// throughout the teardown, so the call can end only by being stopped.
TEST_F(RuntimeTest, ATeardownDuringDictationNeverGivesText)
{
    script->hold();
    std::exception_ptr failure;
    QString text;
    std::thread dictation([&] {
        try {
            text = runtime->transcribeDictation(audio, folder);
        } catch (...) {
            failure = std::current_exception();
        }
    });
    waitInside();
    runtime->tearDown();
    dictation.join();
    EXPECT_TRUE(text.isEmpty());
    // Both endings are accepted: the recognizer's own Cancelled or an error of the runtime. What
    // matters is that no text comes out.
    EXPECT_TRUE(failsWith<Cancelled>(failure) || failsWith<LocalDictationError>(failure));
    EXPECT_FALSE(runtime->hasModel());
    EXPECT_GE(script->unloads, 0);
    // The gate must open first, or the call below would wait at it.
    script->release();
    EXPECT_EQ(runtime->transcribeDictation(audio, folder), QStringLiteral(" hello")) << "usable again afterwards";
}

} // namespace LocalDictationRuntimeTests
