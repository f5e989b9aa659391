/*
 * Captures 16 kHz mono sound on an audio thread and uses it twice: it goes into the recording, if
 * one is open, and is measured in 50 ms steps whose levels are queued to the context object. start
 * and stop only post work to that thread, where the input stream is opened and closed. Recordings
 * begin and end on the caller's thread instead, under the lock that the capture takes for each
 * write. Capture and recording are independent, so either can run without the other.
 */
#include "oru/Speech/Conversation/Microphone.h"

#include "oru/Platform/Log.h"
#include "oru/Speech/Conversation/M4aRecording.h"
#include "oru/Speech/Playback/AudioThread.h"
#include "oru/Speech/Playback/SoundStreams.h"

#include <QFile>
#include <QIODevice>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <cmath>
#include <limits>
#include <mutex>

namespace {

const QLoggingCategory &micLog()
{
    return ORU_LOG_APP("voice");
}

constexpr int kRate = 16000;
// The metering step: 50 ms of sound.
constexpr int kStepFrames = kRate / 20;

float dbOfMeanSquare(double meanSquare)
{
    // The floor keeps the logarithm off zero: full silence gives about -759 dB instead of minus
    // infinity. An rms of 1.0 gives 0 dB and 0.1 gives -20 dB.
    const float rms = std::max(float(std::sqrt(meanSquare)), std::numeric_limits<float>::min());
    return 20.0f * std::log10(rms);
}

// The turn's recording, compressed while it is written: AAC at 32 kbit/s,
// in the capture's own rate and channel count.
constexpr int kRecordingBitRate = 32000;

// What the interface thread and the capture thread share.
struct CaptureShared
{
    std::mutex lock; // guards writer and recordingOpen
    M4aRecording writer;
    bool recordingOpen = false;
    QPointer<QObject> context;
    Microphone::Level level;
    QByteArray pending; // capture thread only: samples not yet metered
};

class SourceMicrophone final : public Microphone
{
public:
    SourceMicrophone(QObject *context, bool echoCancelAllowed)
        : m_thread(QStringLiteral("oru-voice-in"))
        , m_shared(std::make_shared<CaptureShared>())
    {
        m_shared->context = context;
        m_sound = SoundStreams::system();
        if (!m_sound)
            return;
        m_device = m_sound->defaultInput();
        if (echoCancelAllowed) {
            for (const SoundStreams::Device &input : m_sound->inputs()) {
                // The first input whose id or description names echo cancelling wins over the
                // default one. The id must match in lower case, the description in any case.
                if (QString::fromUtf8(input.id).contains(QLatin1String("echo-cancel"))
                    || input.description.contains(QLatin1String("echo cancel"), Qt::CaseInsensitive)) {
                    m_device = input;
                    m_echoCancelled = true;
                    break;
                }
            }
        }
    }

    ~SourceMicrophone() override
    {
        // The stop is only posted, so sound may still arrive after it. Once endRecording has
        // cleared recordingOpen under the lock, that sound is no longer written.
        stop();
        endRecording();
    }

    // True means the start was posted or the microphone was already started. The device is opened
    // later on the audio thread, and a failure there is only logged.
    bool start(Level level) override
    {
        if (!m_device)
            return false;
        if (m_running)
            return true;
        // Set before the capture starts: the capture thread only reads it.
        m_shared->level = std::move(level);
        m_running = true;
        // Captures copies and shared pointers rather than this, so the posted work does not reach
        // into the microphone object.
        m_thread.post([worker = m_thread.worker(), sound = m_sound, device = *m_device, shared = m_shared,
                       source = m_source] {
                std::unique_ptr<SoundStreams::Input> made
                    = sound->openInput(device, {kRate, 1, SoundStreams::Sample::int16});
                if (!made) {
                    qCWarning(micLog()) << "the microphone did not start: its device is gone";
                    return;
                }
                // Room for four metering steps: 800 frames of 2 bytes, times 4, is 6400 bytes or
                // 200 ms.
                made->setBufferSize(kStepFrames * 2 * 4);
                QIODevice *input = made->start();
                if (!input) {
                    qCWarning(micLog()) << "the microphone did not start:" << made->problem();
                    return;
                }
                *source = std::move(made);
                // The connection ends when the input is destroyed, so the raw pointer is not used
                // beyond that.
                QObject::connect(input, &QIODevice::readyRead, worker, [input, shared] { takeSound(*input, *shared); });
            });
        return true;
    }

    void stop() override
    {
        if (!m_running)
            return;
        m_running = false;
        m_thread.post([source = m_source] {
            // Empty when the device could not be opened; there is nothing to stop then.
            if (*source) {
                (*source)->stop();
                source->reset();
            }
        });
    }

    bool echoCancelled() const override { return m_echoCancelled; }

    bool beginRecording(const QString &path) override
    {
        const std::lock_guard guard(m_shared->lock);
        // A recording still open is closed and its file deleted before the new one begins.
        if (m_shared->recordingOpen)
            QFile::remove(m_shared->writer.close());
        m_shared->recordingOpen = m_shared->writer.open(path, kRate, 1, kRecordingBitRate);
        return m_shared->recordingOpen;
    }

    // No value means nothing was being recorded. A path may name a file that is already gone,
    // since close gives it even when completing the recording failed.
    std::optional<QString> endRecording() override
    {
        const std::lock_guard guard(m_shared->lock);
        if (!m_shared->recordingOpen)
            return std::nullopt;
        m_shared->recordingOpen = false;
        return m_shared->writer.close();
    }

    bool recording() const override
    {
        const std::lock_guard guard(m_shared->lock);
        return m_shared->recordingOpen;
    }

private:
    // On the capture thread: record what came, then meter it in steps.
    static void takeSound(QIODevice &input, CaptureShared &shared)
    {
        const QByteArray bytes = input.readAll();
        if (bytes.isEmpty())
            return;
        {
            // Held only for the write, so a recording cannot be closed halfway through one. The
            // metering below needs no lock, as pending belongs to this thread.
            const std::lock_guard guard(shared.lock);
            if (shared.recordingOpen)
                shared.writer.append(bytes.constData(), bytes.size());
        }
        shared.pending += bytes;
        constexpr qsizetype stepBytes = kStepFrames * 2;
        // A step is 1600 bytes: 4000 pending bytes give two readings, and 800 bytes wait for more
        // sound.
        while (shared.pending.size() >= stepBytes) {
            const float db = levelDb(reinterpret_cast<const qint16 *>(shared.pending.constData()), kStepFrames);
            shared.pending.remove(0, stepBytes);
            const double ms = double(kStepFrames) * 1000.0 / kRate;
            // Each queued call carries its own copy of the callback. Readings are dropped once the
            // context object is gone.
            if (shared.context && shared.level)
                QMetaObject::invokeMethod(
                    shared.context.data(), [level = shared.level, db, ms] { level(db, ms); }, Qt::QueuedConnection);
        }
    }

    AudioThread m_thread;
    std::shared_ptr<CaptureShared> m_shared;
    // The outer pointer is shared with the posted work, which fills and clears the inner one on
    // the audio thread.
    std::shared_ptr<std::unique_ptr<SoundStreams::Input>> m_source
        = std::make_shared<std::unique_ptr<SoundStreams::Input>>();
    SoundStreams::System *m_sound = nullptr;
    std::optional<SoundStreams::Device> m_device;
    bool m_echoCancelled = false;
    bool m_running = false;
};

} // namespace

float levelDb(const float *samples, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return dbOfMeanSquare(count > 0 ? sum / double(count) : 0.0);
}

float levelDb(const qint16 *samples, qsizetype count)
{
    double sum = 0;
    for (qsizetype i = 0; i < count; ++i) {
        // Scales to the same range as the float version, so both give comparable levels: a steady
        // 3277 is about 0.1, or -20 dB.
        const double s = samples[i] / 32768.0;
        sum += s * s;
    }
    return dbOfMeanSquare(count > 0 ? sum / double(count) : 0.0);
}

std::unique_ptr<Microphone> makeMicrophone(QObject *context, bool echoCancelAllowed)
{
    return std::make_unique<SourceMicrophone>(context, echoCancelAllowed);
}
