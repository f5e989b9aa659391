#pragma once
// Sound to and from the sound server (through Qt Multimedia), as the speech
// output, the conversation's microphone, its cue sounds and meeting capture
// use it.
//
// It is built as the program's module "oru-sound"
// (Module/SoundStreamsModule.cpp), so Qt Multimedia and the sound server's
// client libraries are loaded when sound is first played or recorded, not at
// every launch. Only Qt and the standard library here: the module includes
// this and nothing else of the program.
//
// A stream belongs to the thread that opened it, which must run an event
// loop: every call and every read of its sound is on that thread.
#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace SoundStreams {

enum class Sample { int16, float32 };

struct Format
{
    int rate = 0;
    int channels = 1;
    Sample sample = Sample::int16;
};

// A device as the sound server names it.
struct Device
{
    QByteArray id;
    QString description;
};

// A stream to an output device; the sound is pulled from a feed.
class Output
{
public:
    enum class State { active, suspended, stopped, idle };

    virtual ~Output() = default;
    virtual void setBufferSize(qsizetype bytes) = 0;
    virtual qsizetype bufferSize() const = 0;
    virtual qsizetype bytesFree() const = 0;
    // 0 to 1.
    virtual void setVolume(double volume) = 0;
    // Plays what `feed` (open for reading, kept alive by the caller until the
    // stream stops) gives; false when the stream could not start.
    virtual bool start(QIODevice *feed) = 0;
    virtual void stop() = 0;
    virtual State state() const = 0;
    // The stream's own words for its fault; empty when it has none.
    virtual QString problem() const = 0;
};

// A stream from an input device.
class Input
{
public:
    virtual ~Input() = default;
    virtual void setBufferSize(qsizetype bytes) = 0;
    // Starts the capture; the sound is read from the device given, which the
    // stream owns. nullptr when it could not start.
    virtual QIODevice *start() = 0;
    virtual void suspend() = 0;
    // False when the stream has a fault.
    virtual bool resume() = 0;
    virtual void stop() = 0;
    virtual QString problem() const = 0;
};

// The sound server's devices and streams: the module's entry.
class System
{
public:
    virtual ~System() = default;
    // The default devices; none when the computer has no such device.
    virtual std::optional<Device> defaultOutput() = 0;
    virtual std::optional<Device> defaultInput() = 0;
    virtual std::vector<Device> inputs() = 0;
    virtual bool inputSupports(const Device &device, Format format) = 0;
    // A stream on `device` for the calling thread; nullptr when the device is
    // gone.
    virtual std::unique_ptr<Output> openOutput(const Device &device, Format format) = 0;
    virtual std::unique_ptr<Input> openInput(const Device &device, Format format) = 0;
};

// The sound system, loading its module on the first call; nullptr (with a
// warning) when the module cannot be loaded, as for a computer without
// sound. Any thread.
System *system();

// The module's one entry:
// extern "C" SoundStreams::System *oru_sound_system(): the module's own
// system, which lives as long as the process.
inline constexpr const char *kModuleName = "oru-sound";
inline constexpr const char *kSystemEntry = "oru_sound_system";
using SystemEntry = System *(*)();

} // namespace SoundStreams
