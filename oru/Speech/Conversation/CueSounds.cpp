#include "oru/Speech/Conversation/CueSounds.h"

#include "oru/Speech/Playback/SoundStreams.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTimer>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <vector>

namespace CueSounds {

namespace {

constexpr int kRate = 24000;
// A plain PCM WAV file's header: the samples follow it.
constexpr int kWavHeaderBytes = 44;
// How often a playing cue checks whether the sound server has played it out,
// and how long past its length it may take before its stream is closed anyway.
constexpr int kWatchMs = 25;
constexpr int kGiveUpAfterMs = 10'000;

struct Note
{
    double hertz;
    double startMs;
    double lengthMs;
    double loudness; // peak, as a share of full scale
};

std::vector<Note> notesOf(Sound sound)
{
    switch (sound) {
    case Sound::hello: // two notes rising: listening starts
        return {{659.25, 0, 140, 0.35}, {880.0, 90, 220, 0.35}};
    case Sound::drop: // one note falling away: your turn again
        return {{783.99, 0, 110, 0.3}, {587.33, 70, 220, 0.3}};
    case Sound::turnEnd: // one short low note: the turn was taken
        return {{523.25, 0, 200, 0.3}};
    }
    return {};
}

void putLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

// One cue being played: its stream and the samples it reads. The stream is
// closed before the samples it reads go.
class PlayingCue final : public QObject
{
public:
    PlayingCue(std::unique_ptr<SoundStreams::Output> output, QObject *parent)
        : QObject(parent), output(std::move(output)), samples(new QBuffer(this))
    {
    }
    ~PlayingCue() override
    {
        output->stop();
        output.reset();
    }

    std::unique_ptr<SoundStreams::Output> output;
    QBuffer *samples;
};

} // namespace

QByteArray wav(Sound sound)
{
    const std::vector<Note> notes = notesOf(sound);
    double endMs = 0;
    for (const Note &note : notes)
        endMs = std::max(endMs, note.startMs + note.lengthMs);
    const int count = int(std::ceil(endMs * kRate / 1000.0));
    std::vector<double> mix(size_t(count), 0.0);
    for (const Note &note : notes) {
        const int first = int(note.startMs * kRate / 1000.0);
        const int length = int(note.lengthMs * kRate / 1000.0);
        const int rise = kRate / 200; // 5 ms, so the note starts without a click
        for (int i = 0; i < length && first + i < count; ++i) {
            const double t = double(i) / kRate;
            const double envelope = std::min(1.0, double(i) / rise) * std::exp(-5.0 * i / length)
                * std::min(1.0, double(length - i) / rise);
            mix[size_t(first + i)] += note.loudness * envelope * std::sin(2 * std::numbers::pi * note.hertz * t);
        }
    }
    QByteArray out;
    const quint32 dataBytes = quint32(count) * 2;
    out.append("RIFF", 4);
    putLe32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    putLe32(out, 16);
    putLe16(out, 1); // PCM
    putLe16(out, 1); // mono
    putLe32(out, kRate);
    putLe32(out, kRate * 2);
    putLe16(out, 2);
    putLe16(out, 16);
    out.append("data", 4);
    putLe32(out, dataBytes);
    for (const double sample : mix)
        putLe16(out, quint16(qint16(std::lround(std::clamp(sample, -1.0, 1.0) * 32767))));
    return out;
}

Player::Player(QObject *parent)
    : QObject(parent)
{
}

Player::~Player()
{
    // Every stream still here (the one playing, and one replaced whose
    // deletion is still queued) is closed and deleted while the player is
    // whole. Left to the player's own teardown of its children, the sound
    // system's stream crashed in its destructor when a cue had just replaced
    // another, reliably with no sound server running.
    for (QObject *child : children()) {
        if (auto *cue = dynamic_cast<PlayingCue *>(child))
            delete cue;
    }
}

bool Player::play(Sound sound, float volume)
{
    m_lastSound = sound;
    m_lastVolume = volume;
    if (m_playing) {
        static_cast<PlayingCue *>(m_playing.data())->output->stop();
        m_playing->deleteLater();
    }
    SoundStreams::System *system = SoundStreams::system();
    const std::optional<SoundStreams::Device> device = system ? system->defaultOutput() : std::nullopt;
    if (!device)
        return false;
    std::unique_ptr<SoundStreams::Output> output = system->openOutput(*device, {kRate, 1, SoundStreams::Sample::int16});
    if (!output)
        return false;
    auto *cue = new PlayingCue(std::move(output), this);
    SoundStreams::Output *sink = cue->output.get();
    QBuffer *samples = cue->samples;
    samples->setData(wav(sound).mid(kWavHeaderBytes));
    samples->open(QIODevice::ReadOnly);
    sink->setVolume(volume);
    // The stream is closed once the sound server has taken everything it was
    // given, not when the sink has handed over its last samples (it goes idle
    // then): closing it there drops what the server still holds, which cut a
    // cue to its first few milliseconds, or to nothing when the computer was
    // busy. A server that stalls gets a while before the stream is closed
    // anyway.
    const qint64 lengthMs = samples->size() * 1000 / (kRate * 2);
    auto *watch = new QTimer(cue);
    watch->setInterval(kWatchMs);
    QElapsedTimer started;
    started.start();
    connect(watch, &QTimer::timeout, cue, [cue, sink, started, lengthMs, playedOut = 0]() mutable {
        using State = SoundStreams::Output::State;
        const bool empty = sink->state() == State::idle && sink->bytesFree() >= sink->bufferSize();
        playedOut = empty ? playedOut + 1 : 0;
        // Twice in a row: what the server took last has been played out too.
        if (playedOut >= 2 || sink->state() == State::stopped || started.elapsed() > lengthMs + kGiveUpAfterMs) {
            sink->stop();
            cue->deleteLater();
        }
    });
    watch->start();
    m_playing = cue;
    sink->start(samples);
    return true;
}

void play(Sound sound)
{
    static QPointer<Player> player;
    if (!player)
        player = new Player(QCoreApplication::instance());
    player->play(sound);
}

} // namespace CueSounds
