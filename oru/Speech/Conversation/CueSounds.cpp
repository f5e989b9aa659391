#include "oru/Speech/Conversation/CueSounds.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Log.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSaveFile>
#include <QSoundEffect>
#include <QUrl>
#include <QtEndian>

#include <cmath>
#include <numbers>
#include <vector>

namespace CueSounds {

namespace {

constexpr int kRate = 24000;

struct Note
{
    double hertz;
    double startMs;
    double lengthMs;
    double loudness; // peak, as a share of full scale
};

std::vector<Note> notesOf(Sound sound)
{
    switch (sound) {
    case Sound::hello: // two notes rising: listening starts
        return {{659.25, 0, 140, 0.35}, {880.0, 90, 220, 0.35}};
    case Sound::drop: // one note falling away: your turn again
        return {{783.99, 0, 110, 0.3}, {587.33, 70, 220, 0.3}};
    case Sound::turnEnd: // one short low note: the turn was taken
        return {{523.25, 0, 200, 0.3}};
    }
    return {};
}

void putLe16(QByteArray &out, quint16 value)
{
    char bytes[2];
    qToLittleEndian(value, bytes);
    out.append(bytes, 2);
}

void putLe32(QByteArray &out, quint32 value)
{
    char bytes[4];
    qToLittleEndian(value, bytes);
    out.append(bytes, 4);
}

} // namespace

QByteArray wav(Sound sound)
{
    const std::vector<Note> notes = notesOf(sound);
    double endMs = 0;
    for (const Note &note : notes)
        endMs = std::max(endMs, note.startMs + note.lengthMs);
    const int count = int(std::ceil(endMs * kRate / 1000.0));
    std::vector<double> mix(size_t(count), 0.0);
    for (const Note &note : notes) {
        const int first = int(note.startMs * kRate / 1000.0);
        const int length = int(note.lengthMs * kRate / 1000.0);
        const int rise = kRate / 200; // 5 ms, so the note starts without a click
        for (int i = 0; i < length && first + i < count; ++i) {
            const double t = double(i) / kRate;
            const double envelope = std::min(1.0, double(i) / rise) * std::exp(-5.0 * i / length)
                * std::min(1.0, double(length - i) / rise);
            mix[size_t(first + i)] += note.loudness * envelope * std::sin(2 * std::numbers::pi * note.hertz * t);
        }
    }
    QByteArray out;
    const quint32 dataBytes = quint32(count) * 2;
    out.append("RIFF", 4);
    putLe32(out, 36 + dataBytes);
    out.append("WAVEfmt ", 8);
    putLe32(out, 16);
    putLe16(out, 1); // PCM
    putLe16(out, 1); // mono
    putLe32(out, kRate);
    putLe32(out, kRate * 2);
    putLe16(out, 2);
    putLe16(out, 16);
    out.append("data", 4);
    putLe32(out, dataBytes);
    for (const double sample : mix)
        putLe16(out, quint16(qint16(std::lround(std::clamp(sample, -1.0, 1.0) * 32767))));
    return out;
}

QString fileName(Sound sound)
{
    switch (sound) {
    case Sound::hello:
        return QStringLiteral("hello.wav");
    case Sound::drop:
        return QStringLiteral("drop.wav");
    case Sound::turnEnd:
        return QStringLiteral("turn-end.wav");
    }
    return {};
}

QString fileIn(const QString &folder, Sound sound)
{
    const QString path = QDir(folder).filePath(fileName(sound));
    const QByteArray bytes = wav(sound);
    // A file another version left, or one cut short, is written again.
    if (QFileInfo(path).size() == bytes.size())
        return path;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit())
        return {};
    return path;
}

QString file(Sound sound)
{
    try {
        const QString folder = AppPaths::caches() + QStringLiteral("/Sounds");
        AppPaths::ensurePrivateFolder(folder);
        return fileIn(folder, sound);
    } catch (const std::exception &e) {
        qCDebug(ORU_LOG_APP("voice")) << "no folder for the cue sounds:" << e.what();
        return {};
    }
}

void play(Sound sound)
{
    const QString path = file(sound);
    if (path.isEmpty())
        return;
    // One sound at a time: a new one replaces the one before.
    static QPointer<QSoundEffect> playing;
    if (playing)
        playing->deleteLater();
    auto *effect = new QSoundEffect(QCoreApplication::instance());
    effect->setSource(QUrl::fromLocalFile(path));
    effect->setVolume(1.0);
    playing = effect;
    effect->play();
}

} // namespace CueSounds
