/*
 * Feeds the default microphone's samples to a callback as 16 kHz mono 16-bit audio. start() looks
 * up the device, opens it and joins its readyRead signal to the callback; pause(), resume() and
 * stop() then act on that same open input, held in m_source. Without an open input, resume() gives
 * false and the other two do nothing.
 */
#include "oru/Speech/Meeting/MeetingTranscriber.h"

#include "oru/Platform/Log.h"
#include "oru/Speech/Playback/SoundStreams.h"

#include <QIODevice>

namespace MeetingCaptureDetail {

// The default input through the sound module, asked for the chunk format
// itself so nothing is converted here: the sound server resamples.
class LiveMeetingCapture final : public MeetingCapture
{
public:
    std::optional<QString> start(std::function<void(QByteArray)> samples) override
    {
        SoundStreams::System *sound = SoundStreams::system();
        const std::optional<SoundStreams::Device> device = sound ? sound->defaultInput() : std::nullopt;
        const SoundStreams::Format format{MeetingTranscriber::kSampleRate, 1, SoundStreams::Sample::int16};
        if (!device || !sound->inputSupports(*device, format))
            return QStringLiteral("Microphone format unavailable.");
        m_source = sound->openInput(*device, format);
        if (!m_source)
            return QStringLiteral("Microphone format unavailable.");
        // 16000 / 5 gives 3200 samples, times 2 bytes each is 6400. Qt takes the size into account
        // only when it is set before start().
        m_source->setBufferSize(MeetingTranscriber::kSampleRate / 5 * 2); // 200 ms
        QIODevice *input = m_source->start();
        if (!input) {
            m_source.reset();
            return QStringLiteral("Recording could not start.");
        }
        // With input as the context too, the connection ends with the device, so the raw pointer
        // in the lambda is not used after that.
        QObject::connect(input, &QIODevice::readyRead, input, [input, samples = std::move(samples)] {
            const QByteArray bytes = input->readAll();
            if (!bytes.isEmpty())
                samples(bytes);
        });
        return std::nullopt;
    }

    void pause() override
    {
        if (m_source)
            m_source->suspend();
    }

    bool resume() override
    {
        if (!m_source)
            return false;
        return m_source->resume();
    }

    void stop() override
    {
        if (m_source) {
            m_source->stop();
            m_source.reset();
        }
    }

private:
    std::unique_ptr<SoundStreams::Input> m_source;
};

} // namespace MeetingCaptureDetail

std::unique_ptr<MeetingCapture> makeLiveMeetingCapture()
{
    return std::make_unique<MeetingCaptureDetail::LiveMeetingCapture>();
}
