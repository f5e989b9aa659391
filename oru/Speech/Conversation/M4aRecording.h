#pragma once
// A recording written as AAC in an .m4a file while the sound comes in, so a
// finished turn is small enough to upload at once and the service reads the
// format it expects.
//
// The file is made private (owner only) before anything is written, and it is
// written through our own I/O callbacks: the path is never handed to FFmpeg,
// so a colon or a protocol-like prefix in it cannot make FFmpeg open anything
// else. Not thread-safe: one thread at a time (callers lock).
#include <QString>

#include <memory>

class M4aRecording
{
public:
    M4aRecording();
    ~M4aRecording();
    M4aRecording(const M4aRecording &) = delete;
    M4aRecording &operator=(const M4aRecording &) = delete;

    // Creates the file at `path` (it must not exist yet) for 16-bit samples
    // at `sampleRate` with `channels` interleaved channels, compressed at
    // `bitRate` bits per second. False, with nothing left on disk, when the
    // file or the encoder cannot be made.
    bool open(const QString &path, int sampleRate, int channels, int bitRate);
    // Adds interleaved samples; a part frame is kept for the next call.
    // False once writing has failed (the recording is then cut there).
    bool append(const char *bytes, qint64 size);
    // Flushes the encoder, completes the file and gives its path (empty when
    // none was open). A recording whose completion failed is deleted and the
    // path is still given, so the caller's "no file" handling applies.
    QString close();
    bool isOpen() const;
    // Milliseconds of sound taken so far.
    qint64 durationMs() const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};
