#pragma once
// The microphone of a voice conversation: the level of every short buffer,
// and the recording of the turn being spoken.
//
// The live microphone reads the sound server's input on a thread of its own;
// it measures each buffer there and hands only (dB, milliseconds) to the
// interface thread. The recording is written on that thread too, as AAC in
// an .m4a file, under a lock that the interface thread takes to open, close or
// delete it, so a buffer is never written to a file that is being swapped.
//
// Where the sound server offers an echo-cancelled input (PulseAudio's or
// PipeWire's echo-cancel source), it is used, so the person can talk over
// the answer; elsewhere the answer is never interrupted by sound.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class Microphone
{
public:
    // One buffer's level on the interface thread: dB (full scale) and its length.
    using Level = std::function<void(float db, double ms)>;

    virtual ~Microphone() = default;
    // Opens the input; false when it cannot run.
    virtual bool start(Level level) = 0;
    virtual void stop() = 0;
    // Whether the input is echo-cancelled (talking over the answer works).
    virtual bool echoCancelled() const = 0;

    // Starts recording into a new file at `path`; false when it cannot be made.
    virtual bool beginRecording(const QString &path) = 0;
    // Closes the recording and gives its path; nothing when none was open.
    virtual std::optional<QString> endRecording() = 0;
    virtual bool recording() const = 0;
};

// The live microphone (Qt Multimedia). `echoCancelAllowed` false takes the
// default input even where an echo-cancelled one exists. `context` lives on
// the interface thread; levels are dropped once it is gone.
std::unique_ptr<Microphone> makeMicrophone(QObject *context, bool echoCancelAllowed);

// dB full scale of the root mean square of `count` samples, never below the
// level of the smallest positive float.
float levelDb(const float *samples, qsizetype count);
float levelDb(const qint16 *samples, qsizetype count);
