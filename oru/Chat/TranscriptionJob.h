#pragma once
// The stored record of one cloud transcription of an attached audio or video
// file, and the store that keeps them: the bytes of one JSON object under
// "oru.transcriptionJobs" in the standard user defaults, job key -> job.
//
// JSON form of a job, keys in this order: {"localKey", "clientJobId",
// "jobId"?, "conversationID" (upper-case UUID text), "name", "startedAt"
// (a number: seconds since 2001-01-01 00:00:00 UTC, fractional), "collected",
// "fromVideo"?}; optional keys are left out when absent and read as absent
// when missing. Every other key is required.
//
// Every read-modify-write of the store holds storeLock() (a process-wide
// recursive lock), so updates from several tasks or threads never overwrite
// each other; saveAll() takes it too.
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QUuid>

#include <mutex>
#include <optional>

struct TranscriptionJob
{
    // The settings key of the store.
    static constexpr const char *kStoreKey = "oru.transcriptionJobs";
    // Jobs started this long ago or longer are no longer loaded (48 hours).
    static constexpr qint64 kLifetimeSeconds = 172800;
    // Seconds from 1970-01-01 to 2001-01-01 (the reference date of "startedAt").
    static constexpr qint64 kReferenceDateOffsetSeconds = 978307200;

    QString localKey;               // the attachment's own key
    QString clientJobId;            // the id this computer gave the upload
    std::optional<QString> jobId;   // the service's job id; a job without one is never polled
    QUuid conversationID;           // the conversation the file was attached to
    QString name;                   // the attached file's name
    QDateTime startedAt;            // UTC; the job expires 48 hours later
    bool collected = false;         // the transcript text is cached on this computer
    std::optional<bool> fromVideo;  // the source was a video

    // The job's key everywhere (store, delivered map, cache file name):
    // localKey + "|" + the conversation's 36-character upper-case UUID text.
    QString id() const { return key(); }
    QString key() const;
    static QString key(const QString &localKey, const QUuid &conversationID);
    // The 36-character upper-case hyphenated form of a UUID.
    static QString uuidString(const QUuid &id);

    Json::Value toJson() const;
    // Throws Json::TypeError when a required key is missing or mistyped.
    static TranscriptionJob fromJson(const Json::Value &value);

    // The stored jobs started less than 48 hours before `now` (default:
    // AttachmentTranscription::now()); empty when the key is missing or its
    // data does not decode. Never writes the store.
    static QMap<QString, TranscriptionJob> loadAll();
    static QMap<QString, TranscriptionJob> loadAll(const QDateTime &now);
    // Every stored job, expired or not (empty when the data does not decode).
    static QMap<QString, TranscriptionJob> loadEverything();
    // Writes the map as JSON; an empty map removes the key; an encoding
    // failure writes nothing.
    static void saveAll(const QMap<QString, TranscriptionJob> &jobs);
    // The job belongs to the conversation and has a service job id.
    static bool isAwaitingService(const TranscriptionJob &job, const QUuid &conversationID);

    // Held around every read-modify-write of the store.
    static std::recursive_mutex &storeLock();

    bool operator==(const TranscriptionJob &) const = default;
};
