/*
 * Plays one short voice sample at a time, and gives way when a newer pick or an audio claim
 * arrives. A pick ends the running sample, finds the file for the id, decodes it in a coroutine
 * and starts an output under the audio claims. The request number ties these steps together: each
 * stop raises it, and the asynchronous steps compare their own copy before they touch the output.
 */
#include "oru/Speech/Playback/VoicePreview.h"

#include "oru/Platform/Async.h"
#include "oru/Speech/Conversation/AudioClaims.h"
#include "oru/Speech/Playback/SpeechDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

namespace {

// A sample is a few seconds; anything much larger is not one.
constexpr qint64 kLargestSample = 4 * 1024 * 1024;

} // namespace

VoicePreview::VoicePreview(Parts parts, QObject *parent)
    : QObject(parent)
    , m_parts(std::move(parts))
{
}

VoicePreview::~VoicePreview()
{
    stopPreview();
}

std::optional<QString> VoicePreview::installedSample(const QString &id)
{
    // Ids are the eight service voices' own; nothing else names a file.
    for (const QChar c : id) {
        // Neither "." nor "/" passes, so an id such as "../x" cannot lead out of the voices
        // folder.
        if (!(c.isLetterOrNumber() || c == u'_' || c == u'-'))
            return std::nullopt;
    }
    if (id.isEmpty())
        return std::nullopt;
    const QString path = QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/../share/oru/voices/")
                                         + id + QStringLiteral(".mp3"));
    if (!QFileInfo(path).isFile())
        return std::nullopt;
    return path;
}

VoicePreview::Parts VoicePreview::liveParts(std::function<bool()> audioBusy)
{
    Parts parts;
    parts.sampleFile = &VoicePreview::installedSample;
    parts.decode = [](QString path) -> QCoro::Task<std::optional<QByteArray>> {
        std::function<std::optional<QByteArray>()> work = [path]() -> std::optional<QByteArray> {
            QFile file(path);
            // A missing file has size 0 and passes the size check; it is open() that then turns it
            // away.
            if (file.size() > kLargestSample || !file.open(QIODevice::ReadOnly))
                return std::nullopt;
            return SpeechDecoder::decodeToPlayback(file.readAll());
        };
        QCoro::Task<std::optional<QByteArray>> decoding = onWorker(std::move(work));
        co_return co_await std::move(decoding);
    };
    parts.output = [] { return makeSpeechOutput(QCoreApplication::instance()); };
    parts.audioBusy = std::move(audioBusy);
    return parts;
}

void VoicePreview::play(const QString &id)
{
    // Comes first, so the old sample ends even when the new one cannot play, and m_request already
    // holds the number load() is given.
    stopPreview();
    if (m_parts.audioBusy && m_parts.audioBusy())
        return;
    const std::optional<QString> path = m_parts.sampleFile ? m_parts.sampleFile(id) : std::nullopt;
    if (!path)
        return;
    load(m_request, *path);
}

QCoro::Task<void> VoicePreview::load(quint64 request, QString path)
{
    // The preview may be deleted while the decoding is awaited, so self is tested before any
    // member is read again.
    QPointer<VoicePreview> self(this);
    QCoro::Task<std::optional<QByteArray>> decoding = m_parts.decode(path);
    const std::optional<QByteArray> samples = co_await std::move(decoding);
    // A newer pick or a stop came first: this sample is no longer wanted.
    if (!self || request != m_request || !samples)
        co_return;
    // Busy again while the sample was being read: still silent.
    if (m_parts.audioBusy && m_parts.audioBusy())
        co_return;
    std::unique_ptr<SpeechOutput> output = m_parts.output();
    if (!output)
        co_return;
    // Starts only while no claim is held, atomically with the claims; a
    // claim made later stops it.
    const bool started = AudioClaims::shared().startPreview(
        [&] {
            // On failure m_output stays empty and the local output is destroyed when the coroutine
            // ends, which is why m_output is checked below as well as started.
            if (!output->ensureRunning())
                return;
            output->schedule(*samples, [self, request] {
                if (self && request == self->m_request)
                    self->stopOutput();
            });
            m_output = std::move(output);
        },
        [self, request] {
            // By the time this runs a newer sample may be playing; the request check keeps an old
            // claim from stopping it.
            postToMain([self, request] {
                if (self && request == self->m_request)
                    self->stopPreview();
            });
        });
    if (started && m_output)
        emit playingChanged();
}

void VoicePreview::stopOutput()
{
    if (!m_output)
        return;
    m_output->stop();
    // Reset before the signal, so that listeners asking playing() already get false.
    m_output.reset();
    emit playingChanged();
}

void VoicePreview::stopPreview()
{
    // Raised even when nothing plays yet: a sample still being decoded then finds its number
    // outdated and never starts.
    m_request += 1;
    AudioClaims::shared().stopPreview();
    stopOutput();
}
