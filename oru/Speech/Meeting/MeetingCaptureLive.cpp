#include "oru/Speech/Meeting/MeetingTranscriber.h"

#include "oru/Platform/Log.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSource>
#include <QIODevice>
#include <QMediaDevices>

namespace MeetingCaptureDetail {

// The default input through Qt Multimedia, asked for the chunk format
// itself so nothing is converted here: the sound server resamples.
class LiveMeetingCapture final : public MeetingCapture
{
public:
    std::optional<QString> start(std::function<void(QByteArray)> samples) override
    {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        QAudioFormat format;
        format.setSampleRate(MeetingTranscriber::kSampleRate);
        format.setChannelCount(1);
        format.setSampleFormat(QAudioFormat::Int16);
        if (device.isNull() || !device.isFormatSupported(format))
            return QStringLiteral("Microphone format unavailable.");
        m_source = std::make_unique<QAudioSource>(device, format);
        m_source->setBufferSize(MeetingTranscriber::kSampleRate / 5 * 2); // 200 ms
        QIODevice *input = m_source->start();
        if (!input || m_source->error() != QAudio::NoError) {
            m_source.reset();
            return QStringLiteral("Recording could not start.");
        }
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
        m_source->resume();
        return m_source->error() == QAudio::NoError;
    }

    void stop() override
    {
        if (m_source) {
            m_source->stop();
            m_source.reset();
        }
    }

private:
    std::unique_ptr<QAudioSource> m_source;
};

} // namespace MeetingCaptureDetail

std::unique_ptr<MeetingCapture> makeLiveMeetingCapture()
{
    return std::make_unique<MeetingCaptureDetail::LiveMeetingCapture>();
}
