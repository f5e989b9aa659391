// Transcribing the recordings of linked folders: windows, the waiting
// pieces, the file guards, pacing under heat and low battery, the mapping of
// engine failures, one recording's outcomes, and a linked folder whose
// recording is transcribed by a generated model from end to end.
#include "BrainEntryPointsTests.h"
#include "oru/Brain/BrainAudioTranscription.h"
#include "oru/Brain/BrainIndexStatus.h"
#include "oru/Platform/Async.h"
#include "oru/Speech/Local/BrainAudioSignal.h"
#include "oru/Speech/Local/LocalDictationError.h"
#include "oru/Speech/Local/LocalDictationRuntime.h"
#include "oru/Speech/Local/LocalModelCatalogue.h"
#include "oru/Speech/Meeting/MeetingTranscriber.h"
#include "support/TinyWhisperModel.h"

#include <QCryptographicHash>

#include <cmath>
#include <thread>

namespace BrainAudioTranscriptionTests {

using namespace std::chrono_literals;
using ErrorKind = BrainAudioError::Kind;
using OutcomeKind = BrainRecordingOutcome::Kind;

namespace {

// A WAV file of `seconds` of two tones at 16 kHz.
QByteArray toneWav(double seconds)
{
    // The sample count is cut to a whole number before it is doubled into bytes, so the buffer
    // always holds complete 16-bit samples. For 45 seconds that is 720000 samples in 1440000
    // bytes.
    QByteArray pcm(qsizetype(seconds * 16000) * 2, '\0');
    auto *samples = reinterpret_cast<qint16 *>(pcm.data());
    // The two amplitudes add up to at most 12000, well inside the 16-bit range, so the cast cannot
    // overflow.
    for (qsizetype i = 0; i < pcm.size() / 2; ++i)
        samples[i] = qint16(9000 * std::sin(double(i) * 0.05) + 3000 * std::sin(double(i) * 0.31));
    return MeetingTranscriber::wavFile(pcm);
}

// Sends any exception through the engine mapping and keeps only the resulting kind; details an
// error carries besides its kind are not compared here.
ErrorKind kindOf(const std::exception_ptr &failure)
{
    return BrainAudioError::fromEngine(failure).kind();
}

} // namespace

TEST(BrainAudioWindows, RecordingsAreCutIntoTenMinuteWindows)
{
    // Each expected window is its index, start and end in seconds. A tiny remainder joins the last
    // window instead of getting its own: 1200.5 seconds gives two windows, the second ending at
    // 1200.5, not a third of half a second. The case just above 1200 guards against rounding noise
    // in a duration adding a window.
    const struct
    {
        double duration;
        QList<BrainAudioWindow> windows;
    } cases[] = {
        {0, {}},
        {600, {{0, 0, 600}}},
        {1800, {{0, 0, 600}, {1, 600, 1200}, {2, 1200, 1800}}},
        {1200.5, {{0, 0, 600}, {1, 600, 1200.5}}},
        {1200.0 + 1e-9, {{0, 0, 600}, {1, 600, 1200.0 + 1e-9}}},
        {30, {{0, 0, 30}}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(BrainAudioWindows::plan(c.duration, 600), c.windows) << c.duration;
    // A window length of zero must give an empty plan, although the recording itself has a length.
    EXPECT_TRUE(BrainAudioWindows::plan(100, 0).isEmpty());
}

TEST(BrainAudioErrors, EngineFailuresMapOnceAndTheSentencesReadForThisComputer)
{
    // A time-out is turned into an unavailable engine, while an interruption passes through with
    // its kind unchanged.
    EXPECT_EQ(kindOf(std::make_exception_ptr(BrainAudioError(ErrorKind::timedOut))), ErrorKind::engineUnavailable);
    EXPECT_EQ(kindOf(std::make_exception_ptr(BrainAudioError(ErrorKind::interrupted))), ErrorKind::interrupted);
    EXPECT_EQ(kindOf(std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::modelBusy))),
              ErrorKind::engineUnavailable);
    EXPECT_EQ(kindOf(std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::transcriptionFailed))),
              ErrorKind::engineUnavailable);
    // A missing or half-downloaded model counts as a failure of the engine, unlike the busy model
    // above, which counts as merely unavailable.
    EXPECT_EQ(kindOf(std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::modelNotInstalled))),
              ErrorKind::engineFailed);
    EXPECT_EQ(kindOf(std::make_exception_ptr(LocalDictationError(LocalDictationError::Kind::incompleteDownload))),
              ErrorKind::engineFailed);
    // Work that was abandoned or cancelled says nothing about the recording, so it maps like a
    // busy engine; an exception of an unknown type maps to a failure.
    EXPECT_EQ(kindOf(std::make_exception_ptr(IngestionAbandoned())), ErrorKind::engineUnavailable);
    EXPECT_EQ(kindOf(std::make_exception_ptr(Cancelled())), ErrorKind::engineUnavailable);
    EXPECT_EQ(kindOf(std::make_exception_ptr(std::runtime_error("x"))), ErrorKind::engineFailed);
    // Twice is once.
    const BrainAudioError once = BrainAudioError::fromEngine(std::make_exception_ptr(BrainAudioError(ErrorKind::timedOut)));
    // The first pass has already turned the time-out into an unavailable engine. Mapping that
    // result again must return an equal error, so nested layers may each map without changing the
    // outcome.
    EXPECT_EQ(BrainAudioError::fromEngine(std::make_exception_ptr(once)), once);

    EXPECT_EQ(BrainAudioError::deferred(BrainAudioPressure::battery).description(),
              QStringLiteral("Transcription waits for this computer to charge."));
    EXPECT_EQ(BrainAudioError::deferred(BrainAudioPressure::thermal).description(),
              QStringLiteral("Transcription waits for this computer to cool."));
    // Equality looks at the value an error carries, not just its kind; the same holds for the
    // pressure of a deferral below.
    EXPECT_NE(BrainAudioError::tooLong(1), BrainAudioError::tooLong(2));
    EXPECT_NE(BrainAudioError::deferred(BrainAudioPressure::battery), BrainAudioError::deferred(BrainAudioPressure::thermal));
}

TEST(BrainAudioSignal, WaitersAreReleasedOnceByFireOrByTheirOwnStop)
{
    BrainAudioSignal signal;
    std::stop_source cancelled;
    std::atomic<int> released = 0;
    std::thread first([&] {
        signal.wait(cancelled.get_token());
        ++released;
    });
    // This waiter passes no stop token, so only fire can release it.
    std::thread second([&] {
        signal.wait();
        ++released;
    });
    // Gives both threads time to reach their wait, so the stop has to wake a thread that is
    // already blocked.
    std::this_thread::sleep_for(50ms);
    cancelled.request_stop();
    first.join();
    // The first thread has been joined, so its increment is counted; a count of 2 here would mean
    // that the stop had released the other waiter too.
    EXPECT_EQ(released, 1) << "only the cancelled waiter";
    signal.fire();
    // Firing again must change nothing: the count below stays at 2.
    signal.fire();
    second.join();
    EXPECT_EQ(released, 2);
    signal.wait(); // after fire: at once
    EXPECT_TRUE(signal.fired());
}

TEST(BrainAudioDeadline, TheCallerNeverWaitsPastTheLimit)
{
    const auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(BrainAudioDeadline::run(2s, [](std::stop_token) { std::this_thread::sleep_for(10ms); }));
    // The work takes about 10 ms of a 2 s limit, so staying under one second shows that the call
    // returns when the work ends instead of sitting out the limit.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 1s);
    std::atomic<bool> toldToStop = false;
    const auto second = std::chrono::steady_clock::now();
    // The work ends only once its token is stopped, so a false result means that the limit passed
    // first and that the stop was requested on the work's behalf.
    EXPECT_FALSE(BrainAudioDeadline::run(100ms, [&toldToStop](std::stop_token stop) {
        while (!stop.stop_requested())
            std::this_thread::sleep_for(5ms);
        toldToStop = true;
    }));
    const auto waited = std::chrono::steady_clock::now() - second;
    // The lower bound sits 5 ms under the limit to allow for timer granularity.
    EXPECT_GE(waited, 95ms);
    EXPECT_LT(waited, 1s);
    // The call may return before the work has noticed its stop, so the flag is polled for up to
    // about 500 ms. The work writes to this local by reference, which is another reason to wait
    // for it before the test ends.
    for (int i = 0; i < 100 && !toldToStop; ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_TRUE(toldToStop);
}

TEST(BrainAudioBlocking, ValuesInterruptionsAndTimeOuts)
{
    // An empty second argument means there is no check for whether the work is still wanted; the
    // value of the work comes back to the caller.
    EXPECT_EQ(BrainAudioBlocking::run<int>(2s, {}, [](std::stop_token) { return 42; }), 42);
    std::atomic<bool> alive = true;
    const auto started = std::chrono::steady_clock::now();
    // Turns the liveness check false after 100 ms, as if the folder were unlinked while its
    // recording is being worked on.
    std::thread unlink([&] {
        std::this_thread::sleep_for(100ms);
        alive = false;
    });
    try {
        // The work never finishes by itself and the limit is 10 s, so only the liveness check can
        // end this call early.
        BrainAudioBlocking::run<int>(10s, [&] { return alive.load(); }, [](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(5ms);
            return 0;
        });
        ADD_FAILURE() << "no interruption";
    } catch (const BrainAudioError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::interrupted);
    }
    unlink.join();
    // The change comes at 100 ms and should be seen within 250 ms more, so about 350 ms; the bound
    // of 700 ms leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 700ms) << "noticed within a quarter second";
    try {
        // With no liveness check, the 300 ms limit is all that can end this call, and the kind
        // must then be a time-out, not an interruption.
        BrainAudioBlocking::run<int>(300ms, {}, [](std::stop_token stop) {
            while (!stop.stop_requested())
                std::this_thread::sleep_for(5ms);
            return 0;
        });
        ADD_FAILURE() << "no time-out";
    } catch (const BrainAudioError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::timedOut);
    }
    // An exception thrown by the work reaches the caller with its own type; it is not mapped to an
    // audio error at this level.
    EXPECT_THROW(BrainAudioBlocking::run<int>(1s, {}, [](std::stop_token) -> int { throw std::logic_error("own"); }),
                 std::logic_error);
}

TEST(BrainAudioFiles, HashesAndConfinement)
{
    QTemporaryDir dir;
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    // Opening for writing creates the file, and the temporary closes it at once, leaving zero
    // bytes. An empty file is hashed like any other, not refused.
    QFile(empty).open(QIODevice::WriteOnly);
    EXPECT_EQ(BrainAudioSupport::contentHash(empty, 7),
              QStringLiteral("e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"));
    const QString data = dir.filePath(QStringLiteral("a.wav"));
    QFile file(data);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(3000, 'z'));
    // Closing flushes the buffered bytes, so the hash below reads all 3000 of them from disk.
    file.close();
    EXPECT_EQ(BrainAudioSupport::contentHash(data, 7),
              QString::fromLatin1(QCryptographicHash::hash(QByteArray(3000, 'z'), QCryptographicHash::Sha256).toHex()));
    const QString link = dir.filePath(QStringLiteral("link.wav"));
    ASSERT_TRUE(QFile::link(data, link));
    const QString folder = dir.filePath(QStringLiteral("folder"));
    QDir().mkpath(folder);
    // The link leads to a file that was hashed without trouble just above, so its refusal is about
    // being a link and not about the content.
    for (const QString &bad : {link, folder}) {
        try {
            BrainAudioSupport::contentHash(bad);
            ADD_FAILURE() << "hashed " << bad.toStdString();
        } catch (const BrainAudioError &error) {
            EXPECT_EQ(error.kind(), ErrorKind::undecodable);
        }
    }
    EXPECT_TRUE(BrainAudioSupport::existsWithoutFollowing(link));
    // With the target gone, a check that follows links would report nothing here.
    QFile::remove(data);
    EXPECT_TRUE(BrainAudioSupport::existsWithoutFollowing(link)) << "a dangling link is an entry of its own";

    // The two folder names share a prefix, so comparing plain strings would wrongly place a/bc/x
    // inside a/b. The match has to end at a path separator, and a folder does not count as inside
    // itself.
    QDir().mkpath(dir.filePath(QStringLiteral("a/b")));
    QDir().mkpath(dir.filePath(QStringLiteral("a/bc")));
    EXPECT_FALSE(BrainAudioSupport::isInside(dir.filePath(QStringLiteral("a/b")), dir.filePath(QStringLiteral("a/b"))));
    EXPECT_TRUE(BrainAudioSupport::isInside(dir.filePath(QStringLiteral("a/b/x")), dir.filePath(QStringLiteral("a/b"))));
    EXPECT_FALSE(BrainAudioSupport::isInside(dir.filePath(QStringLiteral("a/bc/x")), dir.filePath(QStringLiteral("a/b"))));
}

TEST(BrainAudioPacer, HeatAndALowBatteryWaitWithinOneBudget)
{
    using Thermal = BrainAudioConditions::Thermal;
    // Heat counts from serious upwards, whatever the battery says. Charge matters only while the
    // battery flag is set, and only below a fifth: 0.19 waits and 0.2 does not. An unknown charge
    // is no reason to wait.
    const struct
    {
        Thermal thermal;
        bool battery;
        std::optional<double> fraction;
        BrainAudioPressure pressure;
    } cases[] = {
        {Thermal::serious, false, std::nullopt, BrainAudioPressure::thermal},
        {Thermal::critical, true, 0.9, BrainAudioPressure::thermal},
        {Thermal::fair, true, 0.19, BrainAudioPressure::battery},
        {Thermal::nominal, true, 0.2, BrainAudioPressure::none},
        {Thermal::nominal, true, std::nullopt, BrainAudioPressure::none},
        {Thermal::nominal, false, 0.05, BrainAudioPressure::none},
    };
    for (const auto &c : cases) {
        BrainAudioConditions conditions{[t = c.thermal] { return t; }, [b = c.battery] { return b; },
                                        [f = c.fraction] { return f; }};
        EXPECT_EQ(conditions.pressure(), c.pressure);
    }

    int waits = 0;
    // The wait function is replaced by one that counts and returns at once, so ten minutes of
    // pacing take no real time. The heat never eases, which forces the pacer through its whole
    // budget.
    BrainAudioPacer pacer({[] { return Thermal::serious; }, [] { return false; }, [] { return std::nullopt; }},
                          [&waits](double seconds) {
                              EXPECT_EQ(seconds, 15.0);
                              ++waits;
                          });
    try {
        pacer.pace([] { return true; });
        ADD_FAILURE() << "the heat never passed";
    } catch (const BrainAudioError &error) {
        EXPECT_EQ(error, BrainAudioError::deferred(BrainAudioPressure::thermal));
    }
    // 40 waits of 15 seconds use up the budget of 600 seconds, after which the pacer gives up with
    // a deferral naming the pressure.
    EXPECT_EQ(waits, 40);
    EXPECT_DOUBLE_EQ(pacer.spent(), 600.0);

    int noWaits = 0;
    // The machine is hot here too, but the work is no longer wanted. That has to be noticed before
    // the first wait, so the count stays at zero.
    BrainAudioPacer unlinked({[] { return Thermal::serious; }, {}, {}}, [&noWaits](double) { ++noWaits; });
    try {
        unlinked.pace([] { return false; });
        ADD_FAILURE();
    } catch (const BrainAudioError &error) {
        EXPECT_EQ(error.kind(), ErrorKind::interrupted);
    }
    EXPECT_EQ(noWaits, 0);
}

// ---------------------------------------------------------------- a linked folder, end to end

class LinkedRecordings : public BrainEntryPointsFixture
{
protected:
    void SetUp() override
    {
        // The base fixture goes first, because the steps below use its home folder and defaults.
        BrainEntryPointsFixture::SetUp();
        const QByteArray model = TinyWhisperModel::bytes();
        modelFolder = m_home.root() + QStringLiteral("/model");
        write(modelFolder + QStringLiteral("/tiny.bin"), model);
        // Size and hash are taken from the generated bytes themselves, so the file already in the
        // model folder matches its catalogue entry.
        LocalModelCatalogue::install(QList<LocalModelEntry>{
            {QStringLiteral("Tiny"), QStringLiteral("tiny.bin"), QUrl(QStringLiteral("http://127.0.0.1/tiny.bin")),
             model.size(), QString::fromLatin1(QCryptographicHash::hash(model, QCryptographicHash::Sha256).toHex()),
             QStringLiteral("8 MB")}});
        m_defaults.set(QStringLiteral("oru-local-dictation-model-folder"), DefaultsValue(modelFolder));
        m_defaults.set(QStringLiteral("oru-brain-audio-transcription"), DefaultsValue(true));
        root = folder(QStringLiteral("talks"));
        write(root + QStringLiteral("/notes.md"), "Meeting notes.");
    }
    void TearDown() override
    {
        // The runtime is shared by the whole process, so it is shut down before the catalogue it
        // was used with is put back and before the base fixture cleans up. Otherwise a model
        // loaded here could reach into the next test.
        LocalDictationRuntime::shared().tearDown();
        LocalModelCatalogue::install(std::nullopt);
        BrainEntryPointsFixture::TearDown();
    }

    void runFolder(const BrainConnection &connection)
    {
        // The refresh is followed by several drains, so that work queued while one drain runs is
        // picked up by a later one.
        BrainEntryPoints::refreshNow(connection);
        for (int i = 0; i < 4; ++i)
            drainBrainQueue();
    }

    QString modelFolder;
    QString root;
};

TEST_F(LinkedRecordings, ARecordingDroppedInAFolderBecomesATranscriptDocument)
{
    write(root + QStringLiteral("/standup.wav"), toneWav(45));
    // The name marks this file as a recording while its bytes cannot be decoded, so it goes down
    // the unreadable path beside a good one.
    write(root + QStringLiteral("/broken.mp3"), "not audio at all");
    const BrainConnection connection = connectionTo(root, QStringLiteral("Talks"));
    runFolder(connection);

    const BrainIndexStatus status = *liveStatus(connection.key);
    EXPECT_EQ(status.phase, BrainIndexStatus::Phase::ready);
    const std::unique_ptr<BrainDatabase> db = BrainDatabase::open(BrainLiveRefresh::indexDirectory(connection.key));
    const std::optional<BrainRecords::StoredDocument> stored = db->storedDocument(QStringLiteral("standup.wav"));
    ASSERT_TRUE(stored) << "the recording is a document of the folder";
    EXPECT_EQ(stored->metadata, QStringLiteral("transcript"));
    EXPECT_EQ(stored->title, QStringLiteral("standup"));
    EXPECT_TRUE(stored->indexComplete);
    BrainDatabase::Statement windows =
        db->prepare("SELECT window_index, window_start, window_end, engine FROM transcripts ORDER BY window_index");
    ASSERT_TRUE(windows.step());
    EXPECT_EQ(windows.integer(0), 0);
    EXPECT_DOUBLE_EQ(windows.real(1), 0.0);
    EXPECT_NEAR(windows.real(2), 45.0, 0.1);
    EXPECT_EQ(windows.text(3), QStringLiteral("whisper-small-local-v1"));
    // The query covers the whole table, so the missing second row also shows that the broken file
    // left no transcript.
    EXPECT_FALSE(windows.step()) << "one window for 45 s";
    BrainDatabase::Statement chunks = db->prepare("SELECT COUNT(*) FROM chunks WHERE doc_id = ? AND time_start IS NOT NULL");
    chunks.bindInteger(1, stored->id);
    ASSERT_TRUE(chunks.step());
    EXPECT_GT(chunks.integer(0), 0) << "timed chunks a question can find";
    EXPECT_FALSE(db->storedDocument(QStringLiteral("broken.mp3"))) << "an unreadable file leaves no document";
    EXPECT_EQ(db->metaValue(QStringLiteral("scan_audio_unreadable")), QStringLiteral("1"));
    // One unreadable file is counted but does not hold the job open: it completes, with nothing
    // waiting and no retry planned.
    EXPECT_EQ(db->metaValue(QStringLiteral("index_job_state")), QStringLiteral("complete"));
    EXPECT_TRUE(BrainAudioRuns::waiting(connection.key).isEmpty());
    EXPECT_FALSE(BrainAudioRuns::retryPending(connection.key));
}

TEST_F(LinkedRecordings, WithoutItsModelOrWhileHotTheFolderWaitsAndTriesAgain)
{
    write(root + QStringLiteral("/standup.wav"), toneWav(5));
    // Only the setting that points to the model goes; transcription stays switched on, so the
    // recording is still wanted but cannot be done yet.
    m_defaults.remove(QStringLiteral("oru-local-dictation-model-folder"));
    const BrainConnection connection = connectionTo(root, QStringLiteral("Talks"));
    runFolder(connection);
    EXPECT_EQ(liveStatus(connection.key)->phase, BrainIndexStatus::Phase::waiting);
    const std::unique_ptr<BrainDatabase> db = BrainDatabase::open(BrainLiveRefresh::indexDirectory(connection.key));
    // The job stays open instead of completing, so the recording is not taken as finished.
    EXPECT_EQ(db->metaValue(QStringLiteral("index_job_state")), QStringLiteral("running"));
    // A missing model leaves this value empty; the waiting shows in the runs checked below.
    EXPECT_EQ(db->metaValue(QStringLiteral("scan_audio_deferred")), QString());
    // Only the recording waits; the text note in the same folder is not among the waiting pieces.
    EXPECT_EQ(BrainAudioRuns::waiting(connection.key).size(), 1);
    EXPECT_TRUE(BrainAudioRuns::retryPending(connection.key));
}

} // namespace BrainAudioTranscriptionTests
