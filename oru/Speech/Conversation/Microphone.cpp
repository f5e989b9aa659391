#include "oru/Speech/Conversation/Microphone.h"

#include "oru/Platform/Log.h"
#include "oru/Speech/Conversation/M4aRecording.h"
#include "oru/Speech/Playback/AudioThread.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QFile>
#include <QIODevice>
#include <QMediaDevices>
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
        m_device = QMediaDevices::defaultAudioInput();
        if (echoCancelAllowed) {
            const QList<QAudioDevice> inputs = QMediaDevices::audioInputs();
            for (const QAudioDevice &input : inputs) {
                if (QString::fromUtf8(input.id()).contains(QLatin1String("echo-cancel"))
                    || input.description().contains(QLatin1String("echo cancel"), Qt::CaseInsensitive)) {
                    m_device = input;
                    m_echoCancelled = true;
                    break;
                }
            }
        }
    }

    ~SourceMicrophone() override
    {
        stop();
        endRecording();
    }

    bool start(Level level) override
    {
        if (m_device.isNull())
            return false;
        if (m_running)
            return true;
        // Set before the capture starts: the capture thread only reads it.
        m_shared->level = std::move(level);
        m_running = true;
        m_thread.post([worker = m_thread.worker(), device = m_device, shared = m_shared, source = m_source] {
                QAudioFormat format;
                format.setSampleRate(kRate);
                format.setChannelCount(1);
                format.setSampleFormat(QAudioFormat::Int16);
                auto *made = new QAudioSource(device, format, worker);
                made->setBufferSize(kStepFrames * 2 * 4);
                QIODevice *input = made->start();
                if (!input) {
                    qCWarning(micLog()) << "the microphone did not start:" << made->error();
                    delete made;
                    return;
                }
                *source = made;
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
            if (*source) {
                (*source)->stop();
                delete *source;
                *source = nullptr;
            }
        });
    }

    bool echoCancelled() const override { return m_echoCancelled; }

    bool beginRecording(const QString &path) override
    {
        const std::lock_guard guard(m_shared->lock);
        if (m_shared->recordingOpen)
            QFile::remove(m_shared->writer.close());
        m_shared->recordingOpen = m_shared->writer.open(path, kRate, 1, kRecordingBitRate);
        return m_shared->recordingOpen;
    }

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
            const std::lock_guard guard(shared.lock);
            if (shared.recordingOpen)
                shared.writer.append(bytes.constData(), bytes.size());
        }
        shared.pending += bytes;
        constexpr qsizetype stepBytes = kStepFrames * 2;
        while (shared.pending.size() >= stepBytes) {
            const float db = levelDb(reinterpret_cast<const qint16 *>(shared.pending.constData()), kStepFrames);
            shared.pending.remove(0, stepBytes);
            const double ms = double(kStepFrames) * 1000.0 / kRate;
            if (shared.context && shared.level)
                QMetaObject::invokeMethod(
                    shared.context.data(), [level = shared.level, db, ms] { level(db, ms); }, Qt::QueuedConnection);
        }
    }

    AudioThread m_thread;
    std::shared_ptr<CaptureShared> m_shared;
    std::shared_ptr<QAudioSource *> m_source = std::make_shared<QAudioSource *>(nullptr);
    QAudioDevice m_device;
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
        const double s = samples[i] / 32768.0;
        sum += s * s;
    }
    return dbOfMeanSquare(count > 0 ? sum / double(count) : 0.0);
}

std::unique_ptr<Microphone> makeMicrophone(QObject *context, bool echoCancelAllowed)
{
    return std::make_unique<SourceMicrophone>(context, echoCancelAllowed);
}
