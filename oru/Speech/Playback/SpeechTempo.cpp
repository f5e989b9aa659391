/*
 * Runs the samples through the sonic library in slices, reading back what is ready after each one,
 * then flushes to get the remainder.
 */
#include "oru/Speech/Playback/SpeechTempo.h"

#include <sonic.h>

#include <cmath>
#include <memory>

QByteArray SpeechTempo::stretch(const QByteArray &samples, double speed, int sampleRate)
{
    const qsizetype frames = samples.size() / qsizetype(sizeof(float));
    // A speed of exactly 1 skips the library, so normal speech comes back bit for bit.
    if (frames == 0 || !std::isfinite(speed) || speed <= 0 || speed == 1.0 || sampleRate <= 0)
        return samples;
    const std::unique_ptr<sonicStreamStruct, void (*)(sonicStream)> stream(sonicCreateStream(sampleRate, 1),
                                                                           &sonicDestroyStream);
    if (!stream)
        return samples;
    sonicSetSpeed(stream.get(), float(speed));
    // The stream copies what it is given, so the input is only read.
    QByteArray input = samples;
    float *data = reinterpret_cast<float *>(input.data());
    // Fed in slices so the library's own buffers stay small.
    constexpr qsizetype kSlice = 8192;
    QByteArray output;
    // An estimate that avoids repeated growth: 192,000 bytes at speed 2 reserve 96,000 plus 4,096.
    output.reserve(qsizetype(double(samples.size()) / speed) + 4096);
    const auto drain = [&] {
        float buffer[kSlice];
        for (int read = 0; (read = sonicReadFloatFromStream(stream.get(), buffer, int(kSlice))) > 0;)
            output.append(reinterpret_cast<const char *>(buffer), qsizetype(read) * qsizetype(sizeof(float)));
    };
    // The last slice may be short: 20,000 frames go in as 8,192, 8,192 and 3,616.
    for (qsizetype at = 0; at < frames; at += kSlice) {
        const int count = int(std::min(kSlice, frames - at));
        if (!sonicWriteFloatToStream(stream.get(), data + at, count))
            return samples;
        drain();
    }
    // Pushes out the samples sonic keeps while waiting for more input; without it the sentence's
    // end would be cut off.
    sonicFlushStream(stream.get());
    drain();
    return output;
}
