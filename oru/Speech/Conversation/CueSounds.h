#pragma once
// The short sounds of a voice conversation: "hello" when listening starts,
// "drop" when listening resumes after an answer, and the tone that marks the
// end of a spoken turn. They are made here, as small WAV files of our own
// (soft sine notes with a quick rise and a long fall), rather than taken from
// the desktop's sound theme, which a computer may not have.
//
// Playing one replaces the sound playing before it; a computer without a
// sound device plays nothing and says nothing. Interface thread.
#include <QByteArray>
#include <QString>

namespace CueSounds {

enum class Sound { hello, drop, turnEnd };

// The sound as a complete mono 16-bit WAV file.
QByteArray wav(Sound sound);
// The file name the sound is kept under: "hello.wav", "drop.wav", "turn-end.wav".
QString fileName(Sound sound);
// The sound's file in `folder`, written there the first time; empty when it
// cannot be written.
QString fileIn(const QString &folder, Sound sound);
// The sound's file in the application's cache folder; empty when it cannot
// be written.
QString file(Sound sound);
// Plays the sound from that file.
void play(Sound sound);

} // namespace CueSounds
