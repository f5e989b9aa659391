#pragma once
// Compressed speech (the service's MP3, AAC in .m4a) decoded whole and
// resampled to the player's one format: mono 32-bit float at 24,000 Hz.
//
// Decoding reads from memory: nothing is written to disk. It takes a few
// milliseconds per sentence, so callers run it off the interface thread.
// Thread-safe.
#include <QByteArray>

#include <optional>

namespace SpeechDecoder {

inline constexpr int kPlaybackRate = 24000;

// The samples (native-endian floats, one channel) of the whole stream, or
// nothing when it cannot be decoded or holds no sound.
std::optional<QByteArray> decodeToPlayback(const QByteArray &encoded);

// The number of frames in samples made by decodeToPlayback.
inline qint64 frameCount(const QByteArray &samples)
{
    return samples.size() / qint64(sizeof(float));
}

} // namespace SpeechDecoder
