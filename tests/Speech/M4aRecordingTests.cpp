#include "oru/Speech/Conversation/M4aRecording.h"
#include "oru/Speech/Playback/SpeechDecoder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace M4aRecordingTests {

namespace {

constexpr int kRate = 16000;

// A tone as 16-bit mono samples.
std::vector<qint16> tone(int frames, double amplitude)
{
    std::vector<qint16> samples(size_t(frames), 0);
    for (int i = 0; i < frames; ++i)
        samples[size_t(i)] = qint16(std::lround(amplitude * 32767.0 * std::sin(2 * std::numbers::pi * 440.0 * i / kRate)));
    return samples;
}

double rms(const float *samples, qint64 count)
{
    double sum = 0;
    for (qint64 i = 0; i < count; ++i)
        sum += double(samples[i]) * samples[i];
    return count ? std::sqrt(sum / double(count)) : 0.0;
}

QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// The sound comes in pieces of any size, even one that splits a sample; the
// finished file is a private .m4a that decodes to the same length and loudness.
TEST(M4aRecording, PiecesOfAnySizeMakeAPrivateFileThatDecodesToTheSameSound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("oru-turn.m4a"));
    const std::vector<qint16> samples = tone(kRate, 0.5); // one second
    const auto *bytes = reinterpret_cast<const char *>(samples.data());
    const qint64 total = qint64(samples.size() * sizeof(qint16));

    M4aRecording recording;
    ASSERT_TRUE(recording.open(path, kRate, 1, 32000));
    EXPECT_TRUE(recording.isOpen());
    qint64 at = 0;
    for (const qint64 piece : {1, 3, 1000, 4095, 7, 20000}) {
        ASSERT_TRUE(recording.append(bytes + at, piece));
        at += piece;
    }
    ASSERT_TRUE(recording.append(bytes + at, total - at));
    EXPECT_EQ(recording.durationMs(), 1000);
    EXPECT_EQ(recording.close(), path);
    EXPECT_FALSE(recording.isOpen());

    QFile file(path);
    ASSERT_TRUE(file.exists());
    EXPECT_EQ(file.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup
                                    | QFileDevice::WriteOther),
              0);
    const QByteArray encoded = readAll(path);
    EXPECT_EQ(encoded.mid(4, 4), "ftyp") << "an MPEG-4 file";
    EXPECT_LT(encoded.size(), total / 4) << "compressed while written";

    const std::optional<QByteArray> decoded = SpeechDecoder::decodeToPlayback(encoded);
    ASSERT_TRUE(decoded);
    const qint64 frames = SpeechDecoder::frameCount(*decoded);
    // Decoded at the player's rate: one second, give or take the encoder's
    // last frame of padding.
    EXPECT_NEAR(double(frames), double(SpeechDecoder::kPlaybackRate), SpeechDecoder::kPlaybackRate * 0.1);
    const double loudness = rms(reinterpret_cast<const float *>(decoded->constData()), frames);
    EXPECT_NEAR(loudness, 0.5 / std::numbers::sqrt2, 0.06);
}

// The path is only ever a file name: a name that reads as an FFmpeg protocol
// ("pipe:1" writes to standard output) is still a file in the folder.
TEST(M4aRecording, APathThatLooksLikeAProtocolIsStillAFile)
{
    QTemporaryDir dir;
    for (const char *name : {"pipe:1", "file:other.m4a", "concat:a|b"}) {
        SCOPED_TRACE(name);
        const QString path = dir.filePath(QString::fromLatin1(name));
        M4aRecording recording;
        ASSERT_TRUE(recording.open(path, kRate, 1, 32000));
        const std::vector<qint16> samples = tone(kRate / 4, 0.3);
        ASSERT_TRUE(recording.append(reinterpret_cast<const char *>(samples.data()),
                                     qint64(samples.size() * sizeof(qint16))));
        EXPECT_EQ(recording.close(), path);
        EXPECT_TRUE(SpeechDecoder::decodeToPlayback(readAll(path)));
    }
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("other.m4a"))));
}

// Nothing is written over a file that is already there, and settings that
// cannot make a recording leave nothing behind.
TEST(M4aRecording, RefusesWhatItCannotRecordAndLeavesFilesAlone)
{
    QTemporaryDir dir;
    const QString existing = dir.filePath(QStringLiteral("kept.m4a"));
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("the person's own file");
    }
    struct Case
    {
        const char *what;
        QString path;
        int rate;
        int channels;
    };
    const Case cases[] = {
        {"an existing file", existing, kRate, 1},
        {"no rate", dir.filePath(QStringLiteral("a.m4a")), 0, 1},
        {"no channels", dir.filePath(QStringLiteral("b.m4a")), kRate, 0},
        {"no path", QString(), kRate, 1},
        {"a missing folder", dir.filePath(QStringLiteral("missing/c.m4a")), kRate, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        M4aRecording recording;
        EXPECT_FALSE(recording.open(c.path, c.rate, c.channels, 32000));
        EXPECT_FALSE(recording.isOpen());
        EXPECT_FALSE(recording.append("ab", 2));
        EXPECT_EQ(recording.close(), QString());
    }
    EXPECT_EQ(readAll(existing), "the person's own file");
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("kept.m4a")});
}

// A turn that ended before any sound came still closes into a file the
// caller can read (and find empty) or delete.
TEST(M4aRecording, ARecordingWithNoSoundClosesAndHoldsNoSound)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("empty.m4a"));
    M4aRecording recording;
    ASSERT_TRUE(recording.open(path, kRate, 1, 32000));
    EXPECT_EQ(recording.close(), path);
    EXPECT_FALSE(SpeechDecoder::decodeToPlayback(readAll(path)));
}

// Reopening while a recording is open completes the first one first.
TEST(M4aRecording, OpeningAgainCompletesTheRecordingBefore)
{
    QTemporaryDir dir;
    const QString first = dir.filePath(QStringLiteral("first.m4a"));
    const QString second = dir.filePath(QStringLiteral("second.m4a"));
    M4aRecording recording;
    ASSERT_TRUE(recording.open(first, kRate, 1, 32000));
    const std::vector<qint16> samples = tone(kRate / 2, 0.3);
    ASSERT_TRUE(recording.append(reinterpret_cast<const char *>(samples.data()), qint64(samples.size() * sizeof(qint16))));
    ASSERT_TRUE(recording.open(second, kRate, 1, 32000));
    EXPECT_TRUE(SpeechDecoder::decodeToPlayback(readAll(first))) << "the first recording was completed";
    EXPECT_EQ(recording.close(), second);
}

} // namespace M4aRecordingTests
