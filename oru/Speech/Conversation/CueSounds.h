#pragma once
// The short sounds of a voice conversation: "hello" when listening starts,
// "drop" when listening resumes after an answer, and the tone that marks the
// end of a spoken turn. They are made here, in memory, as sounds of our own
// (soft sine notes with a quick rise and a long fall), rather than taken from
// the desktop's sound theme, which a computer may not have.
//
// Playing one replaces the sound playing before it; a computer without a
// sound device plays nothing and says nothing. Interface thread.
#include <QByteArray>
#include <QObject>
#include <QPointer>

#include <optional>

namespace CueSounds {

enum class Sound { hello, drop, turnEnd };

// The sound as a complete mono 16-bit WAV file.
QByteArray wav(Sound sound);

// Plays cues on the default output, one at a time: a new one replaces the
// one before. Each plays to its end before its stream is closed.
class Player : public QObject
{
public:
    explicit Player(QObject *parent = nullptr);
    ~Player() override;
    // Plays `sound` at `volume` (0 to 1); false when there is no output.
    bool play(Sound sound, float volume = 1.0f);
    // The sound last asked for and its volume.
    std::optional<Sound> lastSound() const { return m_lastSound; }
    float lastVolume() const { return m_lastVolume; }

private:
    QPointer<QObject> m_playing; // the cue playing now, with its stream
    std::optional<Sound> m_lastSound;
    float m_lastVolume = 0;
};

// Plays the sound at full volume through the application's one player.
void play(Sound sound);

} // namespace CueSounds
