#pragma once
// Cloud transcription jobs of attached audio and video: the stored job
// records, the poll that waits for a job's transcript, the transcript cache,
// the record of results already handed to a chat, and the tidy-ups called at
// launch, when conversations go away and when everything is cleared. Nothing
// here creates a job: the store holds only jobs already recorded under its key.
//
// Storage:
//   * job store: user default "oru.transcriptionJobs", the bytes of one JSON
//     object from job key (TranscriptionJob::id) to job; jobs 48 hours old or
//     older are dropped whenever it is read;
//   * transcript cache: AppPaths::applicationSupport() + "/oru-transcripts",
//     one file "<sha256HexString(job key)>.txt" (UTF-8) per fetched transcript;
//   * delivered results: user default "oru-transcriptions-delivered", a
//     dictionary job key -> {"at": seconds since 1970, "outcome": "delivered"
//     or "empty"}; entries older than 48 hours are dropped whenever it is saved.
//
// Every read-modify-write of the job store, and of the delivered map, holds a
// process-wide lock of its own, so updates made at the same time from several
// tasks or threads never overwrite each other. Code that changes the delivered
// map by hand goes through updateDelivered() for the same reason.
#include "oru/Chat/TranscriptionJob.h"
#include "oru/Client/OruAPI.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/UserDefaults.h"

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <QCoroTask>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>

// The lower-case hexadecimal form of every content hash and hashed file name:
// one two-digit text ("%02x") per digest byte, in order.
QStringList digestHexPairs(const QByteArray &digest);
// SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits.
QString sha256HexString(const QString &text);

namespace AttachmentTranscription {

inline constexpr const char *kJobsKey = "oru.transcriptionJobs";
inline constexpr const char *kDeliveredKey = "oru-transcriptions-delivered";
inline constexpr const char *kCacheFolderName = "oru-transcripts";
inline constexpr const char *kOutcomeDelivered = "delivered";
inline constexpr const char *kOutcomeEmpty = "empty";
inline constexpr qint64 kJobLifetimeSeconds = 172800;
inline constexpr qint64 kDeliveredLifetimeSeconds = 172800;
inline constexpr std::chrono::milliseconds kWorkingWait{2000};
inline constexpr std::chrono::milliseconds kWaitSlice{200};
// The pause after the 1st, 2nd, 3rd, 4th, and 5th and later consecutive transient failures.
inline constexpr std::chrono::milliseconds kRetryDelays[] = {std::chrono::milliseconds(1000),
                                                            std::chrono::milliseconds(2000),
                                                            std::chrono::milliseconds(4000),
                                                            std::chrono::milliseconds(8000),
                                                            std::chrono::milliseconds(15000)};
inline constexpr const char *kActivityReason = "O.ru answer in flight";

// Why a poll ended without a transcript (in this order).
enum class Failure {
    failed,           // the service ended the job without a transcript (410)
    gone,             // the service no longer knows the job (404)
    timedOut,         // the job's 48 hours ran out while waiting
    alreadyDelivered, // the tray had handed the result over already
};

// "failed", "gone", "timedOut", "alreadyDelivered".
QString toRaw(Failure failure);

class FailureError : public std::exception
{
public:
    explicit FailureError(Failure failure) : m_failure(failure) {}
    Failure failure() const noexcept { return m_failure; }
    const char *what() const noexcept override;

private:
    Failure m_failure;
};

// The delay after `attempt` consecutive transient failures (0 -> 1 s ... 4+ -> 15 s).
std::chrono::milliseconds retryDelay(int attempt);

// ---- transcript cache

// The cache folder, created with its parents when missing (a failure to
// create is ignored); nothing only when the application-support folder
// cannot be had.
std::optional<QString> cacheFolder();
// "<sha256HexString(jobKey)>.txt"
QString cacheFileName(const QString &jobKey);
// With a stored job under jobKey: writes the text to its cache file (whole,
// atomically; a failed write is ignored), marks the job collected and saves.
void cacheTranscript(const QString &text, const QString &jobKey);
// The cached transcript of a job key (UTF-8); nothing when there is none or
// it cannot be read.
std::optional<QString> readCachedText(const QString &jobKey);
// Writes the transcript to the job key's cache file (whole, atomically,
// mode 0600); false on failure. Touches no job.
bool writeCachedText(const QString &jobKey, const QString &text);
// Deletes the job key's cache file; failures are ignored.
void removeCachedText(const QString &jobKey);

// ---- job removal

// Removes the job, deletes its cache file, saves, and acknowledges its
// service job id in a separate task (failures ignored). No job: nothing.
void discardJob(const QString &jobKey);
// Removes every job of the conversations with its cache file, saves, and
// acknowledges their service job ids in one batch in a separate task.
void forgetJobs(const QSet<QUuid> &conversationIDs);
// Launch: deletes the cache files of the stored jobs that have expired and
// saves the store without them; changes nothing when none expired.
void pruneExpiredJobs();
// Removes both defaults and the whole cache folder, and acknowledges every
// stored service job id in a separate task.
void clearAll();

// Serialised read-modify-write of the job store (TranscriptionJob::storeLock):
// `change` gets the loaded (age-filtered) map, and the map is saved when it
// returns true.
void updateJobs(const std::function<bool(QMap<QString, TranscriptionJob> &)> &change);

// ---- delivered results

// The map; empty when missing or when any value is not a dictionary.
DefaultsDictionary loadDelivered();
// Drops entries whose "at" is missing, not a number or older than 48 hours,
// then stores the rest.
void saveDelivered(const DefaultsDictionary &delivered);
// Records the job key as delivered at `now` (default AttachmentTranscription::now();
// "empty" when the transcript had no text) and saves the map, dropping
// entries more than 48 hours older than that moment.
void markDelivered(const QString &jobKey, bool empty);
void markDelivered(const QString &jobKey, bool empty, const QDateTime &now);
// Serialised load, change and save of the delivered map.
void updateDelivered(const std::function<void(DefaultsDictionary &)> &change);
// The delivered entries of the conversations go (keys ending with "|" + the
// upper-case UUID text of one of them); saved through saveDelivered.
void forgetDelivered(const QSet<QUuid> &conversationIDs);
// True when the text ends with none of the suffixes.
bool hasNoneOfSuffixes(const QString &text, const QStringList &suffixes);

// ---- polling (main thread)

// One request for the job's state, holding the process activity "O.ru answer
// in flight" under a fresh id while it is out. Throws what the request throws.
QCoro::Task<OruAPI::TranscriptionState> pollOnce(QString jobId, CancelToken token = {});
// Waits for one job to end: the transcript (also cached, the job marked
// collected), or throws FailureError (failed for 410 after discarding the
// job, gone for 404 after removing it unacknowledged, timedOut once
// `deadline` passes), Cancelled when `token` is cancelled, or the request's
// error when it is not transient. Working replies wait 2 s, transient
// failures 1, 2, 4, 8, 15 s; every wait ends early when the continuity hub
// wakes its waiters. Waits use the continuous clock; the deadline is a date.
QCoro::Task<OruAPI::Transcript> poll(QString jobId, QString jobKey, QDateTime deadline, CancelToken token = {});
// poll() giving the transcript's text (or what an installed poller gives).
QCoro::Task<QString> pollUntilDone(QString jobId, QString jobKey, QDateTime deadline, CancelToken token = {});

// Test seams of the callers (the tray delivery): a poller that stands in for
// pollUntilDone, and an acknowledger that receives the service job ids that
// discardJob, forgetJobs and clearAll would acknowledge. Empty functions
// restore the service calls.
using Poller = std::function<QCoro::Task<QString>(QString jobId, QString jobKey, QDateTime deadline, CancelToken token)>;
using Acknowledger = std::function<void(const QStringList &jobIds)>;
void setPoller(Poller poller);
void setAcknowledger(Acknowledger acknowledger);

// The wall clock used for job ages, delivered dates and the poll's deadline;
// tests install their own (an empty function restores the system clock).
QDateTime now();
void setNowForTesting(std::function<QDateTime()> clock);

} // namespace AttachmentTranscription
