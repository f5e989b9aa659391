/*
 * Checks that encoded audio comes out of SpeechDecoder as float samples at the playback rate, with
 * its length and loudness kept, and that bytes which are not sound give no result. The input is
 * either a silent MP3 from the fake service or speech made on the spot by espeak-ng. Expected
 * lengths are worked out from the input's own format, then compared with the decoded frame count.
 */
#include "oru/Speech/Playback/SpeechDecoder.h"

#include "support/FakeService.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace SpeechDecoderTests {

namespace {

// Silence in the shape the loopback service answers with.
QByteArray silentMp3()
{
    return FakeService::silentMp3();
}

// Speech made by espeak-ng, as a WAV file's bytes; empty when it is not installed.
QByteArray spokenFixture(const QString &text)
{
    const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
    if (espeak.isEmpty())
        return {};
    // Deletes the directory when the function returns, so the file's bytes are read into memory
    // before that.
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fixture.wav"));
    QProcess process;
    process.start(espeak, {QStringLiteral("-w"), path, text});
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(SpeechDecoder, Mp3IsResampledToTheOutputRate)
{
    const std::optional<QByteArray> samples = SpeechDecoder::decodeToPlayback(silentMp3());
    // Stops the test here, because the next check dereferences the result.
    ASSERT_TRUE(samples);
    // 20 frames of 1152 samples at 44,100 Hz, give or take the decoder's priming.
    const double expected = 20.0 * 1152 * SpeechDecoder::kPlaybackRate / 44100.0;
    EXPECT_NEAR(double(SpeechDecoder::frameCount(*samples)), expected, 1200.0);
}

TEST(SpeechDecoder, SpokenFixtureKeepsItsLengthAndSound)
{
    const QByteArray wav = spokenFixture(QStringLiteral("Good morning, this is a test of the voice."));
    // Without espeak-ng this test fails; it is not skipped.
    ASSERT_FALSE(wav.isEmpty()) << "espeak-ng makes the fixture speech";
    // espeak-ng writes 16-bit mono at 22,050 Hz after a 44-byte header.
    const double seconds = double(wav.size() - 44) / (22050.0 * 2);
    const std::optional<QByteArray> samples = SpeechDecoder::decodeToPlayback(wav);
    ASSERT_TRUE(samples);
    EXPECT_NEAR(double(SpeechDecoder::frameCount(*samples)) / SpeechDecoder::kPlaybackRate, seconds, 0.01);
    const auto *data = reinterpret_cast<const float *>(samples->constData());
    float loudest = 0;
    // Reads one float per frame, looking for the largest swing in either direction.
    for (qint64 i = 0; i < SpeechDecoder::frameCount(*samples); ++i)
        loudest = std::max(loudest, std::abs(data[i]));
    EXPECT_GT(loudest, 0.05f) << "the speech is heard, not silence";
    EXPECT_LE(loudest, 1.0f);
}

TEST(SpeechDecoder, WhatIsNotSoundGivesNothing)
{
    // An empty input, plain text, zeros and an MP3 cut to three bytes. The printed size tells them
    // apart.
    const QByteArray cases[] = {QByteArray(), QByteArray("not audio at all"), QByteArray(4096, '\0'),
                                silentMp3().left(3)};
    for (const QByteArray &bytes : cases)
        EXPECT_EQ(SpeechDecoder::decodeToPlayback(bytes), std::nullopt) << bytes.size();
}

} // namespace

} // namespace SpeechDecoderTests
