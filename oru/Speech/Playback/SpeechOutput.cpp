#include "oru/Speech/Playback/SpeechOutput.h"

#include "oru/Platform/Log.h"
#include "oru/Speech/Playback/AudioThread.h"
#include "oru/Speech/Playback/SoundStreams.h"
#include "oru/Speech/Playback/SpeechDecoder.h"

#include <QIODevice>
#include <QMetaObject>
#include <QPointer>
#include <QThread>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

const QLoggingCategory &outputLog()
{
    return ORU_LOG_APP("voice");
}

constexpr SoundStreams::Format kPlaybackFormat{SpeechDecoder::kPlaybackRate, 1, SoundStreams::Sample::float32};

// The samples the sound server pulls: the scheduled clips one after the
// other, silence when none is left. Read on the output's thread; clips are
// added and dropped from the interface thread under the lock.
class ClipFeed final : public QIODevice
{
public:
    struct Clip
    {
        QByteArray samples;
        qint64 offset = 0;  // bytes already fed
        qint64 end = 0;     // stream position (frames) just past its last sample
        quint64 generation = 0;
        std::function<void()> played;
    };

    explicit ClipFeed(QPointer<QObject> context) : m_context(std::move(context)) {}

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override { return 4096 * qint64(sizeof(float)) + QIODevice::bytesAvailable(); }

    void add(QByteArray samples, std::function<void()> played)
    {
        const std::lock_guard guard(m_lock);
        const qint64 start = std::max(m_queuedEnd, m_position);
        const qint64 end = start + SpeechDecoder::frameCount(samples);
        m_queuedEnd = end;
        m_clips.push_back(Clip{std::move(samples), 0, end, m_generation, std::move(played)});
    }

    void clear()
    {
        const std::lock_guard guard(m_lock);
        m_generation += 1;
        m_clips.clear();
        m_fed.clear();
        m_queuedEnd = m_position;
    }

    void setLatencyFrames(qint64 frames) { m_latency = frames; }

protected:
    qint64 readData(char *data, qint64 maxSize) override
    {
        const qint64 frames = maxSize / qint64(sizeof(float));
        const qint64 bytes = frames * qint64(sizeof(float));
        std::vector<std::function<void()>> heard;
        {
            const std::lock_guard guard(m_lock);
            qint64 filled = 0;
            while (filled < bytes && !m_clips.empty()) {
                Clip &clip = m_clips.front();
                const qint64 n = std::min(bytes - filled, qint64(clip.samples.size()) - clip.offset);
                std::memcpy(data + filled, clip.samples.constData() + clip.offset, size_t(n));
                filled += n;
                clip.offset += n;
                if (clip.offset >= clip.samples.size()) {
                    m_fed.push_back(std::move(clip));
                    m_clips.pop_front();
                }
            }
            std::memset(data + filled, 0, size_t(bytes - filled));
            m_position += frames;
            // A clip is heard once the server's buffer before it has played too.
            while (!m_fed.empty() && m_position - m_latency >= m_fed.front().end) {
                heard.push_back(std::move(m_fed.front().played));
                m_fed.pop_front();
            }
        }
        for (auto &played : heard) {
            if (played && m_context)
                QMetaObject::invokeMethod(m_context.data(), std::move(played), Qt::QueuedConnection);
        }
        return bytes;
    }

    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QPointer<QObject> m_context;
    std::mutex m_lock;
    std::deque<Clip> m_clips; // not yet fed whole
    std::deque<Clip> m_fed;   // fed whole, not yet heard
    qint64 m_position = 0;    // frames fed so far
    qint64 m_queuedEnd = 0;
    quint64 m_generation = 0;
    std::atomic<qint64> m_latency{0};
};

class SinkSpeechOutput final : public SpeechOutput
{
public:
    explicit SinkSpeechOutput(QObject *context)
        : m_thread(QStringLiteral("oru-voice-out"))
        , m_feed(std::make_shared<ClipFeed>(QPointer<QObject>(context)))
    {
        m_feed->moveToThread(m_thread.thread());
        // The feed goes after the sink that reads it.
        m_thread.setFinally([sink = m_sink, feed = m_feed] {
            if (*sink) {
                (*sink)->stop();
                sink->reset();
            }
        });
    }

    bool ensureRunning() override
    {
        if (m_started)
            return true;
        // The device is looked for when something is first played, not when
        // the output is made: that loads the sound module, which a launch
        // that says nothing never needs.
        SoundStreams::System *sound = SoundStreams::system();
        const std::optional<SoundStreams::Device> device = sound ? sound->defaultOutput() : std::nullopt;
        if (!device)
            return false;
        m_started = true;
        m_thread.post([sound, device = *device, feed = m_feed, sink = m_sink] {
                std::unique_ptr<SoundStreams::Output> made = sound->openOutput(device, kPlaybackFormat);
                if (!made) {
                    qCWarning(outputLog()) << "the speech output did not start: its device is gone";
                    return;
                }
                // A short buffer: the clip's end is reported close to when it is heard.
                made->setBufferSize(SpeechDecoder::kPlaybackRate / 10 * int(sizeof(float)));
                if (!feed->isOpen())
                    feed->open(QIODevice::ReadOnly);
                if (!made->start(feed.get()))
                    qCWarning(outputLog()) << "the speech output did not start:" << made->problem();
                feed->setLatencyFrames(made->bufferSize() / qint64(sizeof(float)));
                *sink = std::move(made);
            });
        return true;
    }

    void schedule(QByteArray samples, std::function<void()> played) override
    {
        m_feed->add(std::move(samples), std::move(played));
    }

    void stop() override { m_feed->clear(); }

private:
    AudioThread m_thread;
    std::shared_ptr<ClipFeed> m_feed;
    std::shared_ptr<std::unique_ptr<SoundStreams::Output>> m_sink
        = std::make_shared<std::unique_ptr<SoundStreams::Output>>();
    bool m_started = false;
};

} // namespace

std::unique_ptr<SpeechOutput> makeSpeechOutput(QObject *context)
{
    return std::make_unique<SinkSpeechOutput>(context);
}
