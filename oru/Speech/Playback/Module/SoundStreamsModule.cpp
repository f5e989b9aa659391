// Sound to and from the sound server (SoundStreams.h), built as the
// program's module "oru-sound": only this file of the speech area uses Qt
// Multimedia.
#include "oru/Speech/Playback/SoundStreams.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QAudioSource>
#include <QDebug>
#include <QMediaDevices>

namespace {

using namespace SoundStreams;

// Any sample kind other than float32 is opened as 16-bit integers.
QAudioFormat audioFormat(Format format)
{
    QAudioFormat made;
    made.setSampleRate(format.rate);
    made.setChannelCount(format.channels);
    made.setSampleFormat(format.sample == Sample::float32 ? QAudioFormat::Float : QAudioFormat::Int16);
    return made;
}

// Only the id and the description leave this module. Later calls pass the id back, and find()
// looks up the Qt device anew.
Device deviceOf(const QAudioDevice &device)
{
    return Device{device.id(), device.description()};
}

// Qt reports a missing default device as a null QAudioDevice; here that becomes an empty optional,
// so callers need no Qt Multimedia type.
std::optional<Device> present(const QAudioDevice &device)
{
    if (device.isNull())
        return std::nullopt;
    return deviceOf(device);
}

// The device of that id now; a null device once it is gone.
QAudioDevice find(const QList<QAudioDevice> &devices, const Device &wanted)
{
    for (const QAudioDevice &device : devices) {
        if (device.id() == wanted.id)
            return device;
    }
    return {};
}

// No error gives an empty string; otherwise the text is what QDebug prints for the enum value. The
// temporary QDebug ends with its statement, so words is complete when it is returned.
QString problemOf(QAudio::Error error)
{
    if (error == QAudio::NoError)
        return {};
    QString words;
    QDebug(&words).noquote().nospace() << error;
    return words;
}

class SinkOutput final : public Output
{
public:
    SinkOutput(const QAudioDevice &device, Format format) : m_sink(device, audioFormat(format)) {}
    ~SinkOutput() override { m_sink.stop(); }

    void setBufferSize(qsizetype bytes) override { m_sink.setBufferSize(bytes); }
    qsizetype bufferSize() const override { return m_sink.bufferSize(); }
    qsizetype bytesFree() const override { return m_sink.bytesFree(); }
    void setVolume(double volume) override { m_sink.setVolume(volume); }
    // The sink pulls its data from feed and does not own it, so feed must live until the sink is
    // stopped. QAudioSink::start() returns nothing here, which leaves error() as the sign of
    // failure.
    bool start(QIODevice *feed) override
    {
        m_sink.start(feed);
        return m_sink.error() == QAudio::NoError;
    }
    void stop() override { m_sink.stop(); }
    // The stopped case leaves the switch for the last return, which also covers a value not
    // listed.
    State state() const override
    {
        switch (m_sink.state()) {
        case QAudio::ActiveState:
            return State::active;
        case QAudio::SuspendedState:
            return State::suspended;
        case QAudio::IdleState:
            return State::idle;
        case QAudio::StoppedState:
            break;
        }
        return State::stopped;
    }
    QString problem() const override { return problemOf(m_sink.error()); }

private:
    QAudioSink m_sink;
};

class SourceInput final : public Input
{
public:
    SourceInput(const QAudioDevice &device, Format format) : m_source(device, audioFormat(format)) {}
    ~SourceInput() override { m_source.stop(); }

    void setBufferSize(qsizetype bytes) override { m_source.setBufferSize(bytes); }
    // The returned device belongs to m_source and goes away with it, so the caller must not delete
    // it. An error turns into null even if Qt handed out a device.
    QIODevice *start() override
    {
        QIODevice *input = m_source.start();
        return input && m_source.error() == QAudio::NoError ? input : nullptr;
    }
    void suspend() override { m_source.suspend(); }
    // QAudioSource::resume() returns nothing, so success is read from error() afterwards.
    bool resume() override
    {
        m_source.resume();
        return m_source.error() == QAudio::NoError;
    }
    void stop() override { m_source.stop(); }
    QString problem() const override { return problemOf(m_source.error()); }

private:
    QAudioSource m_source;
};

class MediaSystem final : public System
{
public:
    std::optional<Device> defaultOutput() override { return present(QMediaDevices::defaultAudioOutput()); }
    std::optional<Device> defaultInput() override { return present(QMediaDevices::defaultAudioInput()); }

    std::vector<Device> inputs() override
    {
        std::vector<Device> all;
        for (const QAudioDevice &device : QMediaDevices::audioInputs())
            all.push_back(deviceOf(device));
        return all;
    }

    // False both when the format is not supported and when the device has been unplugged since it
    // was listed.
    bool inputSupports(const Device &device, Format format) override
    {
        const QAudioDevice found = find(QMediaDevices::audioInputs(), device);
        return !found.isNull() && found.isFormatSupported(audioFormat(format));
    }

    std::unique_ptr<Output> openOutput(const Device &device, Format format) override
    {
        const QAudioDevice found = find(QMediaDevices::audioOutputs(), device);
        if (found.isNull())
            return nullptr;
        return std::make_unique<SinkOutput>(found, format);
    }

    // Gives null when the device has gone since the caller picked it, even if inputSupports() said
    // yes just before. The caller owns the input, whose destructor stops the recording.
    std::unique_ptr<Input> openInput(const Device &device, Format format) override
    {
        const QAudioDevice found = find(QMediaDevices::audioInputs(), device);
        if (found.isNull())
            return nullptr;
        return std::make_unique<SourceInput>(found, format);
    }
};

} // namespace

// The C linkage gives the symbol a plain, unmangled name, and the visibility attribute exports it
// even in a build that hides symbols. The system is made on the first call and shared by later
// ones; callers must not delete it.
extern "C" __attribute__((visibility("default"))) SoundStreams::System *oru_sound_system()
{
    static MediaSystem system;
    return &system;
}
