/*
 * Records a meeting, cuts it into WAV files, has each one transcribed and joins the answers into a
 * document. Samples pass from takeSamples() through cutChunk() to upload(), whose result
 * takeOutcome() files under the chunk's index, so answers may come back in any order. An entry is
 * in m_chunks while its upload runs and moves to m_heldForCredit when credit runs out, from where
 * resume() sends it again. m_phase decides which calls take effect, and an upload that outlives
 * the object learns of it from m_alive.
 */
#include "oru/Speech/Meeting/MeetingTranscriber.h"

#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruVoice.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Speech/Conversation/AudioClaims.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QUrl>
#include <QUuid>
#include <QtEndian>

namespace MeetingTranscriberDetail {

const QLoggingCategory &log()
{
    return ORU_LOG_APP("meeting");
}

constexpr const char *kNoConsent =
    "O.ru needs your permission to send the meeting for transcription. Allow AI processing, then start again.";

// Writes a chunk file, 0600 and new; false (and nothing left behind) when it
// cannot be written.
bool writeChunk(const QString &path, const QByteArray &bytes)
{
    if (!PrivateFiles::createFile(path))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush()) {
        file.close();
        QFile::remove(path);
        return false;
    }
    return true;
}

} // namespace MeetingTranscriberDetail

using namespace MeetingTranscriberDetail;

MeetingTranscriber::Services MeetingTranscriber::Services::live()
{
    Services services;
    services.capture = [] { return makeLiveMeetingCapture(); };
    // This lambda is a coroutine: path and token come by value, so they live in its frame across
    // the co_await, and it captures nothing that could go away meanwhile.
    services.transcribe = [](QString path, CancelToken token) -> QCoro::Task<QString> {
        const OruAPI::Transcript answer = co_await OruAPI::transcribeVoice(QUrl::fromLocalFile(path), token);
        co_return answer.text;
    };
    services.consentGiven = [] { return AIDataConsentStore::current() == AIDataConsent::allowed; };
    services.chunkFolder = [] { return AppPaths::privateTemp(); };
    return services;
}

MeetingTranscriber::MeetingTranscriber(Services services, QObject *parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    m_ticker.setInterval(1000);
    connect(&m_ticker, &QTimer::timeout, this, &MeetingTranscriber::tick);
}

// m_alive turns false first: cancelling in dropChunks() may let an upload go on at once, and it
// must not call back into an object being destroyed.
MeetingTranscriber::~MeetingTranscriber()
{
    *m_alive = false;
    stopCapture();
    dropChunks();
    AudioClaims::shared().release(this);
}

QStringList MeetingTranscriber::chunkFiles() const
{
    QStringList files;
    for (const Chunk &chunk : m_chunks) {
        if (!chunk.path.isEmpty())
            files << chunk.path;
    }
    for (const QString &path : m_heldForCredit)
        files << path;
    return files;
}

void MeetingTranscriber::setPhase(Phase phase)
{
    if (m_phase == phase)
        return;
    m_phase = phase;
    emit phaseChanged();
}

void MeetingTranscriber::setError(std::optional<QString> message)
{
    if (m_errorMessage == message)
        return;
    m_errorMessage = std::move(message);
    emit errorMessageChanged();
}

// Works from idle only, so once a meeting has ended in done, the next one needs a new object.
// beginCapture() tells of success only through the phase, so the audio claim is given back when
// that is not recording.
void MeetingTranscriber::start()
{
    if (m_phase != Phase::idle)
        return;
    setError(std::nullopt);
    // Recorded minutes go to the service; without the person's consent
    // every one would fail, so nothing is recorded at all.
    if (m_services.consentGiven && !m_services.consentGiven()) {
        setError(QString::fromUtf8(kNoConsent));
        return;
    }
    AudioClaims::shared().claim(this);
    beginCapture();
    if (m_phase != Phase::recording)
        AudioClaims::shared().release(this);
}

void MeetingTranscriber::beginCapture()
{
    std::unique_ptr<MeetingCapture> capture = m_services.capture ? m_services.capture() : nullptr;
    if (!capture) {
        setError(QStringLiteral("Microphone format unavailable."));
        return;
    }
    QPointer<MeetingTranscriber> self(this);
    // The capture keeps this callback, and the QPointer turns it into a no-op once the transcriber
    // is gone.
    const std::optional<QString> problem = capture->start([self](QByteArray samples) {
        if (self)
            self->takeSamples(samples);
    });
    if (problem) {
        setError(*problem);
        return;
    }
    // Stored only after a good start. A capture that failed is destroyed on return and the phase
    // stays idle, so start() can be tried again.
    m_capture = std::move(capture);
    m_startedAt = QDateTime::currentDateTime();
    m_chunkStartElapsed = 0;
    setPhase(Phase::recording);
    m_ticker.start();
    qCInfo(log()) << "meeting recording started";
}

void MeetingTranscriber::stopCapture()
{
    m_ticker.stop();
    if (m_capture) {
        m_capture->stop();
        m_capture.reset();
    }
}

// The ticker keeps firing through a pause; the phase check is what keeps paused time out of
// m_elapsed.
void MeetingTranscriber::tick()
{
    if (m_phase != Phase::recording)
        return;
    m_elapsed += 1;
    emit elapsedChanged();
}

void MeetingTranscriber::takeSamples(const QByteArray &samples)
{
    if (m_phase != Phase::recording)
        return;
    m_pcm.append(samples);
    // A full chunk is 16000 * 2 * 60 = 1,920,000 bytes. The whole buffer goes into it, so a chunk
    // can run over the minute by part of the last delivery.
    if (m_pcm.size() >= kChunkBytes)
        cutChunk();
}

void MeetingTranscriber::cutChunk()
{
    // Less than 2 seconds of sound (64,000 bytes) is dropped and uses up no index. Only the last
    // partial minute, cut by finish(), can be this short.
    if (m_pcm.size() < kShortestChunkBytes) {
        m_pcm.clear();
        return;
    }
    const QByteArray bytes = wavFile(m_pcm);
    m_pcm.clear();
    const int index = m_chunkIndex++;
    Chunk chunk;
    // The label is the recorded time at which the chunk began: 0:00 for the first, 1:00 for one
    // begun after 60 ticks. m_labels keeps it after the chunk's entry is removed, because send()
    // needs it again.
    chunk.label = clockText(m_chunkStartElapsed);
    m_labels.insert(index, chunk.label);
    m_chunkStartElapsed = m_elapsed;
    m_chunks.insert(index, chunk);
    const QString folder = m_services.chunkFolder ? m_services.chunkFolder() : AppPaths::privateTemp();
    const QString path =
        QDir(folder).filePath(QStringLiteral("oru-meeting-%1.wav").arg(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper()));
    Chunk &stored = m_chunks[index];
    // Both are set before the upload begins: finish() waits on done, and dropChunks() cancels
    // through cancel.
    stored.done.emplace();
    stored.cancel.emplace();
    upload(index, bytes, path, stored.cancel->token(), *stored.done);
}

// Sends a held minute again under its old index, so the new answer replaces the out-of-credits
// marker in its place. The empty bytes tell upload() that the file exists; a new chunk is never
// empty, as its WAV header alone takes 44 bytes.
void MeetingTranscriber::send(int index)
{
    const QString path = m_heldForCredit.take(index);
    Chunk &chunk = m_chunks[index];
    chunk.label = m_labels.value(index);
    chunk.path = path;
    chunk.done.emplace();
    chunk.cancel.emplace();
    upload(index, {}, path, chunk.cancel->token(), *chunk.done);
}

// Writes the chunk if it is new, tries the transcription at most twice and hands the result to
// takeOutcome(). The arguments are values because the coroutine outlives its caller's frame, and
// m_alive is copied before the first wait because the object may be gone after it. When the write
// fails, the answer keeps its default, failed.
QCoro::Task<void> MeetingTranscriber::upload(int index, QByteArray bytes, QString path, CancelToken token,
                                             OnceBox<void> done)
{
    const std::shared_ptr<bool> alive = m_alive;
    ChunkAnswer answer;
    bool written = bytes.isEmpty(); // a resend uses the file that is already there
    if (!written) {
        auto write = [path, bytes] { return writeChunk(path, bytes); };
        written = co_await onWorker(write);
        // During the write the object may have been destroyed or the chunk dropped. *alive is
        // tested first, since m_chunks may be read only while the object exists.
        if (written && *alive && m_chunks.contains(index))
            m_chunks[index].path = path;
    }
    if (written) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                const QString text = co_await m_services.transcribe(path, token);
                answer = {Outcome::text, text.trimmed()};
                break;
            } catch (const OruAPI::APIError &error) {
                // Lack of credit is not retried here; takeOutcome() keeps the file until the
                // person resumes.
                if (error.kind() == OruAPI::APIError::Kind::quotaExhausted) {
                    answer = {Outcome::outOfCredit, {}};
                    break;
                }
                qCInfo(log()) << "a meeting minute was not transcribed:" << error.what();
            } catch (const std::exception &error) {
                qCInfo(log()) << "a meeting minute was not transcribed:" << error.what();
            }
            // Both handlers that allow a retry end up here. The wait stands after them because C++
            // permits no co_await inside a catch block.
            answer = {Outcome::failed, {}};
            if (attempt == 0 && !token.isCancelled()) {
                try {
                    co_await ContinuousClock::standard().sleep(m_services.retryPause, token);
                } catch (const Cancelled &) {
                    // A wait cut short counts as waited.
                }
            }
            if (token.isCancelled())
                break;
        }
    }
    if (*alive) {
        takeOutcome(index, answer);
    } else if (answer.outcome != Outcome::outOfCredit && !path.isEmpty()) {
        QFile::remove(path);
    }
    // Settled last, after takeOutcome(), so that whoever waits in finish() finds the segment
    // already in place. The box is the coroutine's own copy and is fulfilled even when the object
    // is gone.
    done.fulfil();
}

void MeetingTranscriber::removeChunkFile(int index)
{
    const auto found = m_chunks.constFind(index);
    if (found != m_chunks.cend() && !found->path.isEmpty())
        QFile::remove(found->path);
}

// Turns one answer into a segment and closes the chunk's entry. Files are deleted before the entry
// is removed, because the entry holds the path.
void MeetingTranscriber::takeOutcome(int index, ChunkAnswer answer)
{
    const auto found = m_chunks.constFind(index);
    if (found == m_chunks.cend())
        return; // discarded meanwhile: its file is already gone
    const QString label = found->label;
    switch (answer.outcome) {
    case Outcome::text:
        // A minute without words leaves no segment; on a resend this also takes away its
        // out-of-credits marker.
        if (answer.text.isEmpty())
            m_segments.remove(index);
        else
            m_segments.insert(index, QStringLiteral("[%1] %2").arg(label, answer.text));
        removeChunkFile(index);
        m_chunks.remove(index);
        break;
    case Outcome::failed:
        m_segments.insert(index, QStringLiteral("[%1] [one minute could not be transcribed]").arg(label));
        removeChunkFile(index);
        m_chunks.remove(index);
        break;
    case Outcome::outOfCredit: {
        m_segments.insert(index, QStringLiteral("[%1] [paused \u2014 out of credits]").arg(label));
        // The minute's audio waits for the credit, and goes again on resume.
        const QString path = found->path;
        // The path was copied out first, since removing the entry invalidates found.
        m_chunks.remove(index);
        if (!path.isEmpty())
            m_heldForCredit.insert(index, path);
        // pause() acts only while recording, so it has to run before the phase becomes
        // needsCredit. A refusal that arrives while paused or finishing leaves the phase alone.
        if (m_phase == Phase::recording) {
            pause();
            setPhase(Phase::needsCredit);
        }
        break;
    }
    }
    rebuildTranscript();
}

// QMap gives its values in key order, so chunk 0 stands before chunk 1 even when chunk 1 was
// answered first.
void MeetingTranscriber::rebuildTranscript()
{
    const QString joined = QStringList(m_segments.values()).join(QStringLiteral("\n\n"));
    if (joined == m_transcript)
        return;
    m_transcript = joined;
    emit transcriptChanged();
}

// m_pcm is kept, so the minute under way continues after resume(). Uploads in flight are not
// stopped.
void MeetingTranscriber::pause()
{
    if (m_phase != Phase::recording)
        return;
    if (m_capture)
        m_capture->pause();
    setPhase(Phase::paused);
}

void MeetingTranscriber::resume()
{
    if (m_phase != Phase::paused && m_phase != Phase::needsCredit)
        return;
    // When the input does not restart, the phase stays as it was, held minutes stay held, and
    // resume() can be called again.
    if (m_capture && !m_capture->resume()) {
        setError(QStringLiteral("Recording could not resume."));
        return;
    }
    // The phase changes before the resends, so another refusal finds recording and pauses the
    // meeting again. The loop runs over a copy of the keys, as send() takes entries out of the
    // map.
    setPhase(Phase::recording);
    // Minutes that ran out of credit go again now that the person resumed.
    for (const int index : m_heldForCredit.keys())
        send(index);
}

QCoro::Task<std::optional<DocumentText::Doc>> MeetingTranscriber::finish()
{
    ++m_generation;
    if (m_phase == Phase::idle || m_phase == Phase::done)
        co_return std::nullopt;
    const std::shared_ptr<bool> alive = m_alive;
    // Leaving recording first makes takeSamples() ignore late samples and keeps a refusal from
    // pausing. cutChunk() does not look at the phase, so the last partial minute still goes out.
    setPhase(Phase::finishing);
    stopCapture();
    cutChunk();
    // The boxes are copied out because takeOutcome() removes entries from m_chunks while this
    // coroutine waits.
    QList<OnceBox<void>> waiting;
    for (const Chunk &chunk : std::as_const(m_chunks)) {
        if (chunk.done && !chunk.done->isSettled())
            waiting.append(*chunk.done);
    }
    for (const OnceBox<void> &box : std::as_const(waiting))
        co_await box;
    // The object may have been destroyed during the waits, so no member may be touched before this
    // check.
    if (!*alive)
        co_return std::nullopt;
    // Minutes still refused for want of credit keep their marker; their
    // audio goes with the meeting.
    for (const QString &path : std::as_const(m_heldForCredit))
        QFile::remove(path);
    m_heldForCredit.clear();
    m_chunks.clear();
    AudioClaims::shared().release(this);
    rebuildTranscript();
    setPhase(Phase::done);
    if (m_transcript.isEmpty())
        co_return std::nullopt;

    const QDateTime started = m_startedAt.value_or(QDateTime::currentDateTime());
    const QLocale locale;
    const QString body = QStringList{QStringLiteral("Meeting transcribed by O.ru"),
                                     QStringLiteral("Started: ") + locale.toString(started, QLocale::LongFormat),
                                     QStringLiteral("Duration: ") + clockText(m_elapsed), QString(), m_transcript}
                             .join(QLatin1Char('\n'));
    DocumentText::Doc doc;
    doc.id = QUuid::createUuid();
    doc.name = QStringLiteral("Meeting transcript \u2014 ") + locale.toString(started.date(), QLocale::ShortFormat)
             + QLatin1Char(' ') + locale.toString(started.time(), QLocale::ShortFormat);
    // The sizes describe the whole text, while the body is cut: with 70,000 characters,
    // originalChars is 70,000 and body holds the first 60,000.
    doc.originalChars = body.size();
    doc.byteSize = body.toUtf8().size();
    doc.body = body.left(kBodyLimit);
    doc.metadata = QStringLiteral("transcript");
    co_return doc;
}

void MeetingTranscriber::dropChunks()
{
    // The local map also keeps the cancel sources alive until each has been cancelled, whatever
    // the uploads do to m_chunks meanwhile.
    QMap<int, Chunk> chunks = std::exchange(m_chunks, {});
    for (const Chunk &chunk : chunks) {
        if (!chunk.path.isEmpty())
            QFile::remove(chunk.path);
    }
    for (Chunk &chunk : chunks) {
        if (chunk.cancel)
            chunk.cancel->cancel();
    }
    for (const QString &path : std::as_const(m_heldForCredit))
        QFile::remove(path);
}

// Ends the meeting without a document. The capture stops before the chunks are dropped and m_pcm
// is emptied, so no new chunk can be cut; a transcript already built stays readable.
void MeetingTranscriber::discard()
{
    ++m_generation;
    stopCapture();
    // A cancelled upload may report back at once; it finds no chunk left.
    dropChunks();
    m_heldForCredit.clear();
    m_pcm.clear();
    AudioClaims::shared().release(this);
    setPhase(Phase::done);
}

// Fractions are cut off and negative values count as 0: 75.9 gives 1:15, and 3725 gives 1:02:05.
QString MeetingTranscriber::clockText(double seconds)
{
    const qint64 s = qint64(std::max(0.0, seconds));
    if (s < 3600)
        return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s / 60) % 60, s % 60);
}

// Only the header numbers are turned to little-endian; the samples are appended as they come and
// must already be 16-bit mono in that order.
QByteArray MeetingTranscriber::wavFile(const QByteArray &samples, quint32 sampleRate)
{
    QByteArray out;
    out.reserve(44 + samples.size());
    const auto u32 = [&out](quint32 value) {
        const quint32 le = qToLittleEndian(value);
        out.append(reinterpret_cast<const char *>(&le), 4);
    };
    const auto u16 = [&out](quint16 value) {
        const quint16 le = qToLittleEndian(value);
        out.append(reinterpret_cast<const char *>(&le), 2);
    };
    out.append("RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 44 - 8 = 36 plus the samples, so 1,920,036
    // for an exact minute.
    u32(36 + quint32(samples.size()));
    out.append("WAVE", 4);
    out.append("fmt ", 4);
    u32(16);
    u16(1);
    u16(1);
    u32(sampleRate);
    // Bytes per second: one channel of 2 bytes, so 32,000 at 16 kHz.
    u32(sampleRate * 2);
    u16(2);
    u16(16);
    out.append("data", 4);
    u32(quint32(samples.size()));
    out.append(samples);
    return out;
}
