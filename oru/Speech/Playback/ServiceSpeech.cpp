/*
 * Fetches the MP3 of a text, first from a folder of cached files and then from the service, and
 * sorts what can go wrong into kinds. The file name is derived from voice, language and text, so
 * the folder needs no index; sizes and ages are read from disk after each write. During a fetch
 * the file work runs on a worker, and a failed write is logged while the speech is still returned.
 * Request errors reach the caller as thrown; fromError turns them into outcomes, whose labels are
 * the keys of the failure tally.
 */
#include "oru/Speech/Playback/ServiceSpeech.h"

#include "oru/Client/OruAPI.h"
#include "oru/Client/OruVoice.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Platform/UrlSession.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace {
const QLoggingCategory &speechLog()
{
    return ORU_LOG_APP("voice");
}
} // namespace

SpeechOutcome SpeechOutcome::fromError(const std::exception_ptr &error)
{
    try {
        // Rethrowing lets the catch clauses sort the error by type; the last one takes every
        // unknown type, so nothing escapes.
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return of(Kind::cancelled);
    } catch (const UrlError &e) {
        // A cancelled request can also arrive as a UrlError. Told apart here, it silences one
        // part, where unreachable would move the rest of the answer to the system voice.
        return of(e.code() == UrlError::Code::cancelled ? Kind::cancelled : Kind::unreachable);
    } catch (const OruAPI::APIError &e) {
        switch (e.kind()) {
        case OruAPI::APIError::Kind::http:
            // Status 402, Payment Required, counts as out of credit; another status, such as 503,
            // is kept as a number in the outcome.
            return e.status() == 402 ? of(Kind::outOfCredit) : ofStatus(e.status());
        case OruAPI::APIError::Kind::quotaExhausted:
        case OruAPI::APIError::Kind::insufficientForResearch:
            return of(Kind::outOfCredit);
        case OruAPI::APIError::Kind::aiDataConsentRequired:
            return of(Kind::consentRequired);
        case OruAPI::APIError::Kind::accountBusy:
        case OruAPI::APIError::Kind::tooManyRequests:
            return of(Kind::busy);
        }
        return of(Kind::unreachable);
    } catch (...) {
        return of(Kind::unreachable);
    }
}

QString SpeechOutcome::label() const
{
    switch (kind) {
    case Kind::audio: return QStringLiteral("audio");
    case Kind::serverError: return QStringLiteral("http-") + QString::number(status);
    case Kind::busy: return QStringLiteral("busy");
    case Kind::outOfCredit: return QStringLiteral("out-of-credit");
    case Kind::consentRequired: return QStringLiteral("consent");
    case Kind::unreachable: return QStringLiteral("unreachable");
    case Kind::undecodable: return QStringLiteral("undecodable");
    case Kind::cancelled: return QStringLiteral("cancelled");
    case Kind::notFetched: return QStringLiteral("not-fetched");
    }
    return {};
}

void SpeechFailureTally::record(const SpeechOutcome &outcome)
{
    if (outcome.kind == SpeechOutcome::Kind::audio || outcome.kind == SpeechOutcome::Kind::notFetched)
        return;
    // A new label starts from 0, so its first failure gives 1. Server errors count per status,
    // http-500 apart from http-503, and cancelled fetches count too.
    counts[outcome.label()] += 1;
}

qint64 SpeechFailureTally::total() const
{
    qint64 sum = 0;
    for (const qint64 count : counts)
        sum += count;
    return sum;
}

QString SpeechFailureTally::summary() const
{
    // QMap keeps its keys in ascending order.
    QStringList entries;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it)
        entries.append(it.key() + QLatin1Char(' ') + QString::number(it.value()));
    return entries.join(QStringLiteral(", "));
}

// ---------------------------------------------------------------------------
// The cache

SpeechCache::SpeechCache(QString folder, qint64 limitBytes)
    : m_folder(std::move(folder))
    , m_limit(limitBytes)
{
}

QString SpeechCache::standardFolder()
{
    return AppPaths::caches() + QStringLiteral("/oru-tts");
}

QString SpeechCache::fileName(const QString &text, const QString &language, const std::optional<QString> &voice)
{
    // Without a voice, "Hi" in "en" gives the key "|en|Hi". Hashing makes a valid name of fixed
    // length from any text. A change to this format leaves the files already stored unfindable.
    const QString key = voice.value_or(QString()) + QLatin1Char('|') + language + QLatin1Char('|') + text;
    return Crypto::sha256Hex(key.toUtf8()) + QStringLiteral(".mp3");
}

std::optional<QByteArray> SpeechCache::read(const QString &fileName) const
{
    QFile file(m_folder + QLatin1Char('/') + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

void SpeechCache::write(const QString &fileName, const QByteArray &bytes) const
{
    if (const FileOps::Result made = PrivateFiles::makeFolder(m_folder); !made) {
        qCInfo(speechLog()) << "the speech cache folder cannot be made; the speech is not kept:" << made.message;
        return;
    }
    if (const FileOps::Result written = FileOps::writeAtomically(m_folder + QLatin1Char('/') + fileName, bytes,
                                                                 PrivateFiles::kFileMode);
        !written) {
        qCInfo(speechLog()) << "the speech is not kept in the cache:" << written.message;
        return;
    }
    // Named so that trimming spares it even when it alone exceeds the limit.
    trim(fileName);
}

void SpeechCache::trim(const QString &keep) const
{
    QDir dir(m_folder);
    QFileInfoList files = dir.entryInfoList({QStringLiteral("*.mp3")}, QDir::Files | QDir::NoSymLinks);
    qint64 total = 0;
    for (const QFileInfo &info : files)
        total += info.size();
    if (total <= m_limit)
        return;
    // Oldest first: the ones heard longest ago go.
    std::sort(files.begin(), files.end(), [](const QFileInfo &a, const QFileInfo &b) {
        // Age is the time of the last write; reading a file does not renew it.
        return a.lastModified() < b.lastModified();
    });
    for (const QFileInfo &info : files) {
        // With a limit of 64 MB and 70 MB on disk, removing the oldest files of 4 and 3 MB gives
        // 66, then 63, and the loop ends.
        if (total <= m_limit)
            break;
        if (info.fileName() == keep)
            continue;
        // A file that could not be removed still counts, so the next oldest goes as well.
        if (QFile::remove(info.filePath()))
            total -= info.size();
    }
}

// ---------------------------------------------------------------------------
// Fetching

QCoro::Task<QByteArray> fetchServiceSpeech(SpeechCache cache, QString text, QString language,
                                           std::optional<QString> voice, CancelToken token)
{
    // Tasks are named before they are awaited: the compiler mishandles
    // temporaries inside an awaited expression.
    const QString name = SpeechCache::fileName(text, language, voice);
    std::function<std::optional<QByteArray>()> read = [cache, name] { return cache.read(name); };
    QCoro::Task<std::optional<QByteArray>> reading = onWorker(std::move(read));
    const std::optional<QByteArray> cached = co_await std::move(reading);
    // A hit is returned without looking at the token; on a miss, a cancel that came during the
    // read prevents the request.
    if (cached)
        co_return *cached;
    token.throwIfCancelled();
    QCoro::Task<QByteArray> asking = OruAPI::speak(text, language, voice, token);
    const QByteArray bytes = co_await std::move(asking);
    std::function<bool()> write = [cache, name, bytes] {
        cache.write(name, bytes);
        return true;
    };
    QCoro::Task<bool> writing = onWorker(std::move(write));
    // Awaited, so a successful write is in place when the caller gets the bytes, and the same
    // request made next can be a hit.
    co_await std::move(writing);
    co_return bytes;
}

QCoro::Task<QByteArray> fetchServiceSpeech(QString text, QString language, std::optional<QString> voice,
                                           CancelToken token)
{
    return fetchServiceSpeech(SpeechCache(SpeechCache::standardFolder()), std::move(text), std::move(language),
                              std::move(voice), std::move(token));
}
