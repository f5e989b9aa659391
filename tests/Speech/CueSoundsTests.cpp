// The voice conversation's cue sounds: each a short, soft, click-free WAV of
// its own.
#include "oru/Speech/Conversation/CueSounds.h"
#include "oru/Speech/Playback/SpeechDecoder.h"

#include <QSet>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cmath>
#include <utility>

namespace CueSoundsTests {

namespace {

using CueSounds::Sound;

constexpr std::pair<Sound, const char *> kSounds[] = {
    {Sound::hello, "hello"}, {Sound::drop, "drop"}, {Sound::turnEnd, "turn end"}};

// A default Pcm, with zero channels, stands for bytes that could not be read.
struct Pcm
{
    int channels = 0;
    int rate = 0;
    int bits = 0;
    QList<double> samples; // -1 … 1
};

// Reads fixed offsets, so it accepts only the plain 44-byte header with the data chunk straight
// after the format chunk; an extra chunk in between gives an empty Pcm.
Pcm readWav(const QByteArray &bytes)
{
    Pcm pcm;
    // The size is checked first because the reads below go up to byte 43.
    if (bytes.size() < 44 || !bytes.startsWith("RIFF") || bytes.mid(8, 8) != "WAVEfmt ")
        return pcm;
    pcm.channels = qFromLittleEndian<quint16>(bytes.constData() + 22);
    pcm.rate = int(qFromLittleEndian<quint32>(bytes.constData() + 24));
    pcm.bits = qFromLittleEndian<quint16>(bytes.constData() + 34);
    const quint32 length = qFromLittleEndian<quint32>(bytes.constData() + 40);
    // The stated length must match the bytes exactly. Returning a fresh Pcm drops the fields
    // already filled in, so the caller's channel check fails.
    if (bytes.mid(36, 4) != "data" || 44 + qsizetype(length) != bytes.size())
        return Pcm{};
    // Two bytes a sample, and an odd last byte is skipped. Dividing by 32768 maps -32768 to -1 and
    // 32767 to just under 1.
    for (qsizetype i = 44; i + 1 < bytes.size(); i += 2)
        pcm.samples.append(qFromLittleEndian<qint16>(bytes.constData() + i) / 32768.0);
    return pcm;
}

} // namespace

TEST(CueSounds, EachIsAShortSoftMonoSoundThatStartsAndEndsInSilence)
{
    QSet<QByteArray> different;
    for (const auto &[sound, name] : kSounds) {
        const QByteArray bytes = CueSounds::wav(sound);
        SCOPED_TRACE(name);
        different.insert(bytes);
        const Pcm pcm = readWav(bytes);
        ASSERT_EQ(pcm.channels, 1);
        EXPECT_EQ(pcm.bits, 16);
        ASSERT_GT(pcm.rate, 0);
        // Samples divided by rate give a duration only for one channel, hence the fatal check
        // above. At 24000 Hz, 2400 samples are 100 ms.
        const double ms = 1000.0 * pcm.samples.size() / pcm.rate;
        EXPECT_GE(ms, 80);
        EXPECT_LE(ms, 500) << "a cue never holds up the conversation";
        double peak = 0;
        for (const double s : pcm.samples)
            peak = std::max(peak, std::abs(s));
        EXPECT_GT(peak, 0.1) << "it can be heard";
        EXPECT_LT(peak, 0.6) << "and it is never loud";
        // No click: the first and last quarter milliseconds are near silence.
        const int edge = pcm.rate / 4000;
        for (int i = 0; i < edge; ++i) {
            EXPECT_LT(std::abs(pcm.samples[i]), 0.05) << "start " << i;
            EXPECT_LT(std::abs(pcm.samples[pcm.samples.size() - 1 - i]), 0.05) << "end " << i;
        }
        // The decoder the answers go through reads it too.
        EXPECT_TRUE(SpeechDecoder::decodeToPlayback(bytes).has_value());
    }
    // Identical WAVs would collapse into one entry of the set.
    EXPECT_EQ(different.size(), 3) << "each cue sounds different";
}

} // namespace CueSoundsTests
