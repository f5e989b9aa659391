#pragma once
// Audio and video files decoded to what the speech engine reads: mono
// 32-bit float samples at 16,000 per second, the file's channels mixed down
// and resampled by FFmpeg. The first audio stream is used; a video's picture
// is never decoded.
//
// Reads the file by path (the caller checks what kind of file it is first).
// Blocking and thread-safe: run it off the interface thread.
#include <QString>

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

namespace MediaDecoder {

inline constexpr int kSampleRate = 16000;

// The file cannot be read as media, holds no audio stream, or its audio
// does not decode.
class Undecodable : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The duration in seconds as the container states it; 0 when it states none.
// Throws Undecodable.
double duration(const QString &path);

// The samples from `start` to `end` seconds (the whole file with
// end < 0). `keepGoing` is asked between packets; when it answers false the
// decoding stops with Cancelled. `maxSeconds` caps what one call returns.
// Throws Undecodable, Cancelled.
std::vector<float> samples(const QString &path, double start = 0, double end = -1,
                           const std::function<bool()> &keepGoing = {}, double maxSeconds = 4 * 3600);

} // namespace MediaDecoder
