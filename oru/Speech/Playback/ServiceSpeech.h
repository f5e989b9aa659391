#pragma once
// The service's speech of one sentence, through a disk cache, and the one
// value in which a fetch's result travels through the voice: the audio, or
// the kind of failure.
//
// A sentence already spoken in the same voice and language (a repeated
// notice, a confirmation question, a sentence heard again) is played from
// the cache without a request, and without asking for the AI-data consent
// again: it left the computer when it was first fetched. The cache lives in
// the caches folder ("oru-tts"), which the wash of local data removes; it is
// kept under a size bound, the oldest files going first.
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QMap>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

struct SpeechOutcome
{
    enum class Kind { audio, serverError, busy, outOfCredit, consentRequired, unreachable, undecodable, cancelled,
                      notFetched };
    Kind kind = Kind::notFetched;
    QByteArray audio;  // with audio: the MP3 bytes
    qint64 status = 0; // with serverError: the HTTP status

    static SpeechOutcome ofAudio(QByteArray bytes) { return {Kind::audio, std::move(bytes), 0}; }
    static SpeechOutcome ofStatus(qint64 status) { return {Kind::serverError, {}, status}; }
    static SpeechOutcome of(Kind kind) { return {kind, {}, 0}; }

    // The failure kind of an error thrown by fetchServiceSpeech.
    static SpeechOutcome fromError(const std::exception_ptr &error);
    // "audio", "http-503", "busy", "out-of-credit", "consent", "unreachable",
    // "undecodable", "cancelled", "not-fetched".
    QString label() const;

    bool operator==(const SpeechOutcome &) const = default;
};

// The failed fetches of one voice conversation, by label.
struct SpeechFailureTally
{
    QMap<QString, qint64> counts;

    // Counts a failure; audio and notFetched are not failures.
    void record(const SpeechOutcome &outcome);
    qint64 total() const;
    // "busy 2, http-500 1" (by label); empty when nothing failed.
    QString summary() const;
    bool operator==(const SpeechFailureTally &) const = default;
};

// The speech cache on disk. Thread-safe: each call works on the files alone.
class SpeechCache
{
public:
    // The cache stops growing past this; the oldest files make room.
    static constexpr qint64 kDefaultLimitBytes = 64LL * 1024 * 1024;

    explicit SpeechCache(QString folder, qint64 limitBytes = kDefaultLimitBytes);

    // The caches folder's "oru-tts", the one the wash removes.
    static QString standardFolder();
    // Lower-case hexadecimal SHA-256 of "voice|language|text" (UTF-8) + ".mp3";
    // no voice and an empty voice name the same file.
    static QString fileName(const QString &text, const QString &language, const std::optional<QString> &voice);

    QString folder() const { return m_folder; }
    // The whole file, or nothing when it cannot be read.
    std::optional<QByteArray> read(const QString &fileName) const;
    // Writes the file atomically (a failure is only logged), then trims the
    // cache to its bound, keeping the file just written.
    void write(const QString &fileName, const QByteArray &bytes) const;
    // Removes the oldest files until the rest fit the bound; `keep` stays.
    void trim(const QString &keep = {}) const;

private:
    QString m_folder;
    qint64 m_limit;
};

// The MP3 of `text` in `voice` and `language`: from `cache` when it holds it
// (read off the interface thread), else from the service, then stored. Throws
// the request's errors unchanged; the cache's own failures are silent.
QCoro::Task<QByteArray> fetchServiceSpeech(QString text, QString language, std::optional<QString> voice,
                                           CancelToken token = {});
QCoro::Task<QByteArray> fetchServiceSpeech(SpeechCache cache, QString text, QString language,
                                           std::optional<QString> voice, CancelToken token = {});
