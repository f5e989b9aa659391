#pragma once
// Transcribing the recordings of linked folders on this computer with the
// local speech model: the values passed along the way, the blocking bridge
// that lets the brain's serial queue wait for asynchronous work, the file
// guards, the pacing under heat and low battery, the engine and the media
// decoder, and the road of one recording from a pending file to its outcome.
//
// Everything here runs on the brain queue and blocks it; the engine and the
// decoder run their work on threads of their own and the queue waits for
// them through BrainAudioBlocking, which checks four times a second that
// the folder is still wanted.
#include "oru/Brain/BrainAudioSegment.h"
#include "oru/Brain/BrainAudioSupport.h"
#include "oru/Brain/BrainRecords.h"
#include "oru/Brain/BrainSummary.h"
#include "oru/Brain/BrainTranscriptStore.h"

#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <vector>

class BrainDatabase;
class EmbeddingProvider;
class UserDefaults;

// The one error of transcription work, with its sentence for the person.
class BrainAudioError : public std::exception
{
public:
    enum class Kind { tooLong, deferred, undecodable, interrupted, engineUnavailable, engineFailed, timedOut,
                      switchedOff, noSpeech };

    explicit BrainAudioError(Kind kind) : m_kind(kind) {}
    static BrainAudioError tooLong(double seconds)
    {
        BrainAudioError error(Kind::tooLong);
        error.m_duration = seconds;
        return error;
    }
    static BrainAudioError deferred(BrainAudioPressure pressure)
    {
        BrainAudioError error(Kind::deferred);
        error.m_pressure = pressure;
        return error;
    }

    Kind kind() const noexcept { return m_kind; }
    double duration() const noexcept { return m_duration; }
    BrainAudioPressure pressure() const noexcept { return m_pressure; }
    QString description() const;
    const char *what() const noexcept override;
    bool operator==(const BrainAudioError &other) const;

    // The engine step's failures as the brain counts them: a busy, refused or
    // abandoned model is "unavailable" (try later), a missing one "failed".
    static BrainAudioError fromEngine(std::exception_ptr failure);

private:
    Kind m_kind;
    double m_duration = 0;
    BrainAudioPressure m_pressure = BrainAudioPressure::none;
};

struct BrainRecordingOutcome
{
    enum class Kind { indexed, deferred, noSpeech, tooLong, unreadable, vanished, retryLater, engineFailed,
                      switchedOff, stopped };
    Kind kind = Kind::retryLater;
    QString contentHash;                                  // indexed
    BrainAudioPressure pressure = BrainAudioPressure::none; // deferred
    bool operator==(const BrainRecordingOutcome &) const = default;
};

namespace BrainAudioBlocking {
// Runs `operation` on a thread of its own and blocks until it ends, `alive`
// answers false (interrupted; checked every quarter second, before the
// limit) or `limit` passes (timedOut). The operation is told to stop in
// both cases and may run on until it notices. Rethrows what it threw.
template<class T>
T run(std::chrono::milliseconds limit, const std::function<bool()> &alive,
      std::function<T(std::stop_token)> operation);
} // namespace BrainAudioBlocking

namespace BrainAudioSupport {

// Lower-case hexadecimal SHA-256 of a recording, read in chunks without
// following a final symbolic link; undecodable for anything but a regular
// file; Cancelled when `stop` is requested between chunks.
QString contentHash(const QString &path, qint64 chunkSize = 1 << 20, std::stop_token stop = {});
// The file lies strictly inside the root, links resolved.
bool isInside(const QString &file, const QString &root);
// The entry exists, a symbolic link counting as an entry of its own.
bool existsWithoutFollowing(const QString &path);
// The installed model's folder, when the local model is complete.
std::optional<QString> modelFolder(const UserDefaults &defaults);

} // namespace BrainAudioSupport

// What the computer says about heat and power, as callbacks so tests set them.
struct BrainAudioConditions
{
    enum class Thermal { nominal, fair, serious, critical };
    std::function<Thermal()> thermalState;
    std::function<bool()> isOnBattery;
    std::function<std::optional<double>()> batteryFraction;

    static BrainAudioConditions live();
    BrainAudioPressure pressure() const;
};

// The waiting budget of one run: transcription yields to heat and a low
// battery in steps of 15 s, at most 600 s per run across its recordings.
class BrainAudioPacer
{
public:
    explicit BrainAudioPacer(BrainAudioConditions conditions, std::function<void(double)> wait = {});
    // Returns to go on; throws BrainAudioError interrupted or deferred.
    void pace(const std::function<bool()> &isActive);
    double spent() const { return m_spent; }
    BrainAudioPressure pressure() const { return m_conditions.pressure(); }

    static constexpr double kPollInterval = 15;
    static constexpr double kBudget = 600;

private:
    BrainAudioConditions m_conditions;
    std::function<void(double)> m_wait;
    double m_spent = 0;
};

class BrainAudioEngine
{
public:
    virtual ~BrainAudioEngine() = default;
    virtual QString identifier() const = 0;
    // Segments of mono 16 kHz samples, seconds from the first sample.
    // Blocking; throws BrainAudioError only.
    virtual QList<BrainAudioSegment> transcribe(const std::vector<float> &samples) = 0;
};

class BrainAudioDecoder
{
public:
    virtual ~BrainAudioDecoder() = default;
    // Blocking; throw BrainAudioError or anything else (read as undecodable).
    virtual double duration(const QString &path) = 0;
    virtual std::vector<float> samples(const QString &path, double start, double end) = 0;
};

// The local model through its runtime (LocalDictationRuntime::shared()).
std::shared_ptr<BrainAudioEngine> makeWhisperEngine(QString modelFolder, QString assetBase,
                                                    std::function<bool()> shouldContinue);
// FFmpeg.
std::shared_ptr<BrainAudioDecoder> makeMediaDecoder(std::function<bool()> shouldContinue);

struct BrainAudioAdapter
{
    std::shared_ptr<BrainAudioEngine> engine;
    std::shared_ptr<BrainAudioDecoder> decoder;
    std::shared_ptr<BrainAudioPacer> pacer;
    std::function<bool()> isStillWanted;
    std::optional<QString> confinedTo;
    // Whether the folder is still active (set by the run).
    std::function<bool()> isActive;

    static constexpr double kWindowSeconds = 600;
    static constexpr double kLongestRecording = 14400;

    struct Result
    {
        BrainRecordingOutcome outcome;
        std::optional<QString> contentHash;
    };
    // Never throws: every failure is an outcome.
    Result indexRecording(const BrainPendingRecording &recording, const EmbeddingProvider &provider,
                          BrainDatabase &database, const BrainConnection &connection) const;

    double duration(const QString &path) const;
    void checkConfinement(const QString &path) const;
    QList<BrainAudioSegment> transcribeWindows(const QString &path, const QString &contentHash,
                                               BrainDatabase &store, double duration) const;
    QList<BrainAudioSegment> transcribeWindow(const QString &path, double start, double end) const;

    // The adapter of the given settings, or why there is none.
    static std::optional<BrainAudioAdapter> make(const UserDefaults &defaults, std::function<bool()> shouldContinue,
                                                 BrainAudioSupport::Availability *availability = nullptr);
};

namespace BrainAudioWindows {
// Windows of at most `length` seconds covering `duration`; a last window
// under a second joins the one before it.
QList<BrainAudioWindow> plan(double duration, double length);
} // namespace BrainAudioWindows

// Removes a stored document and what hangs on it. Throws BrainError.
void forgetBrainDocument(BrainDatabase &database, const QString &relativePath);

#include "oru/Brain/BrainAudioBlocking.h"
