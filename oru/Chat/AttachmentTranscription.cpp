/*
 * Collects finished transcriptions from the service and keeps what the app must remember about
 * them: the pending jobs, a text cache on disk, and a record of results already delivered.
 * pollUntilDone drives the flow: it asks the service again and again until a state is final, then
 * either caches the text and marks the job collected, or removes the job and throws a
 * FailureError. Jobs and delivered results each have their own lock, held over a whole load,
 * change and save. The service is told to let go of job ids only after the local records have been
 * changed and the lock released.
 */
#include "oru/Chat/AttachmentTranscription.h"

#include "oru/Chat/ChatSessionLog.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>

#include <algorithm>
#include <exception>
#include <mutex>

namespace {
const QLoggingCategory &transcriptionLog()
{
    return oruLog(Log::kAppSubsystem, "attachment-transcription");
}

} // namespace

// ---------------------------------------------------------------- hashing

QStringList digestHexPairs(const QByteArray &digest)
{
    QStringList pairs;
    pairs.reserve(digest.size());
    // The uchar cast keeps bytes above 0x7f from being sign-extended: 0xe2 gives "e2", and the
    // zero padding turns 0x0a into "0a", so each byte yields exactly two digits.
    for (const char byte : digest)
        pairs.append(QStringLiteral("%1").arg(uint(uchar(byte)), 2, 16, QLatin1Char('0')));
    return pairs;
}

QString sha256HexString(const QString &text)
{
    return digestHexPairs(Crypto::sha256(text.toUtf8())).join(QString());
}

namespace AttachmentTranscription {

namespace {

std::function<QDateTime()> &nowHook()
{
    static std::function<QDateTime()> hook;
    return hook;
}

Poller &installedPoller()
{
    static Poller poller;
    return poller;
}

Acknowledger &installedAcknowledger()
{
    static Acknowledger acknowledger;
    return acknowledger;
}

// Recursive, so a change callback running inside updateDelivered may take it again on the same
// thread. Such a callback must edit the dictionary it was handed, because the outer call saves
// that copy last.
std::recursive_mutex &deliveredLock()
{
    static std::recursive_mutex lock;
    return lock;
}

// Acknowledges service job ids in a task of their own on the main thread;
// failures are the service client's to swallow.
void acknowledge(const QStringList &jobIds, bool batch)
{
    // An empty list must stop here, since the single form below reads the first id.
    if (jobIds.isEmpty())
        return;
    // An installed acknowledger is called at once on the calling thread, without the trip through
    // the main thread.
    if (const Acknowledger &ack = installedAcknowledger()) {
        ack(jobIds);
        return;
    }
    postToMain([jobIds, batch] {
        if (batch)
            OruAPI::ackMessages(jobIds);
        else
            OruAPI::ackMessage(jobIds.first());
    });
}

// Accepts a floating-point or an integer value. Anything else gives nothing, which makes
// saveDeliveredLocked drop the entry.
std::optional<double> numberValue(const DefaultsValue &value)
{
    if (const auto d = value.toDouble())
        return *d;
    if (const auto i = value.toInt64())
        return double(*i);
    return std::nullopt;
}

// Expects the caller to hold deliveredLock. Every save also prunes: entries that are not
// dictionaries, have no numeric "at" or are too old are left out of what is written.
void saveDeliveredLocked(const DefaultsDictionary &delivered, const QDateTime &now)
{
    // Times are seconds since the epoch. If the lifetime were 100 seconds and now were 1000,
    // oldest would be 900: an entry at 900 stays and one at 899.9 goes.
    const double oldest = double(now.toMSecsSinceEpoch()) / 1000.0 - double(kDeliveredLifetimeSeconds);
    DefaultsDictionary kept;
    for (auto it = delivered.cbegin(); it != delivered.cend(); ++it) {
        const auto entry = it->toDictionary();
        if (!entry)
            continue;
        const auto at = entry->contains(QStringLiteral("at")) ? numberValue(entry->value(QStringLiteral("at")))
                                                              : std::nullopt;
        if (!at || *at < oldest)
            continue;
        kept.insert(it.key(), *it);
    }
    UserDefaults::standard().set(QString::fromLatin1(kDeliveredKey), kept);
}

// Waits `duration` on the continuous clock in slices, ending early when the
// continuity hub wakes its waiters. Throws Cancelled when the token is.
QCoro::Task<void> waitOrWake(std::chrono::milliseconds duration, CancelToken token)
{
    ContinuityHub &hub = ContinuityHub::shared();
    // Comparing against the generation read at the start means only wakes after this point end the
    // wait; an earlier one is not mistaken for a new one.
    const int generation = hub.wakeGeneration();
    ContinuousClock &clock = ContinuousClock::standard();
    const auto start = clock.now();
    while (true) {
        token.throwIfCancelled();
        if (hub.wakeGeneration() != generation)
            co_return;
        const auto elapsed = clock.now() - start;
        if (elapsed >= duration)
            co_return;
        const auto remaining = std::chrono::duration_cast<std::chrono::nanoseconds>(duration) - elapsed;
        // The wake generation is looked at only between sleeps, so the slice length bounds how
        // late a wake is noticed. The last sleep is cut to the time remaining.
        co_await clock.sleep(std::min<std::chrono::nanoseconds>(kWaitSlice, remaining), token);
    }
}

} // namespace

QDateTime now()
{
    if (const auto &hook = nowHook())
        return hook().toUTC();
    return QDateTime::currentDateTimeUtc();
}

void setNowForTesting(std::function<QDateTime()> clock)
{
    nowHook() = std::move(clock);
}

QString toRaw(Failure failure)
{
    switch (failure) {
    case Failure::failed:
        return QStringLiteral("failed");
    case Failure::gone:
        return QStringLiteral("gone");
    case Failure::timedOut:
        return QStringLiteral("timedOut");
    case Failure::alreadyDelivered:
        return QStringLiteral("alreadyDelivered");
    }
    // Reached only by a value outside the enumerators. The switch has no default, which lets the
    // compiler warn when a new enumerator is left out.
    return QStringLiteral("failed");
}

const char *FailureError::what() const noexcept
{
    switch (m_failure) {
    case Failure::failed:
        return "transcription failed";
    case Failure::gone:
        return "transcription gone";
    case Failure::timedOut:
        return "transcription timed out";
    case Failure::alreadyDelivered:
        return "transcription already delivered";
    }
    return "transcription failed";
}

// The attempt counts from zero and is clamped to the table: a negative one uses the first delay,
// and one past the end keeps using the last.
std::chrono::milliseconds retryDelay(int attempt)
{
    constexpr int last = int(std::size(kRetryDelays)) - 1;
    return kRetryDelays[std::clamp(attempt, 0, last)];
}

// ---------------------------------------------------------------- cache

std::optional<QString> cacheFolder()
{
    QString support;
    try {
        support = AppPaths::applicationSupport();
    } catch (const AppPathsError &error) {
        qCWarning(transcriptionLog()) << "no application support folder:" << error.what()
                                      << "- transcripts are not cached";
        return std::nullopt;
    }
    const QString folder = support + QLatin1Char('/') + QLatin1String(kCacheFolderName);
    PrivateFiles::makeFolder(folder); // a failure to create is ignored
    return folder;
}

// Hashing gives a fixed-length name of 64 hex digits plus ".txt", whatever characters or length
// the job key has.
QString cacheFileName(const QString &jobKey)
{
    return sha256HexString(jobKey) + QStringLiteral(".txt");
}

// A missing folder or file, a read error and invalid UTF-8 all count as not cached. An empty file
// is different: it returns an empty string, a valid transcript.
std::optional<QString> readCachedText(const QString &jobKey)
{
    const std::optional<QString> folder = cacheFolder();
    if (!folder)
        return std::nullopt;
    QFile file(*folder + QLatin1Char('/') + cacheFileName(jobKey));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray bytes = file.readAll();
    // readAll cannot report a failure in its result, so a partly read file would otherwise pass
    // for the whole transcript.
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    // Stateless makes an incomplete sequence at the end an error instead of something to carry
    // over to a next call, so a text cut off in the middle of a character is rejected.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    // Has meaning only after the assignment above, because the conversion to QString is what runs
    // the decoder.
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool writeCachedText(const QString &jobKey, const QString &text)
{
    const std::optional<QString> folder = cacheFolder();
    if (!folder)
        return false;
    // The atomic write means a reader finds either the old text or the whole new one; mode 0600
    // limits the file to its owner.
    return bool(FileOps::writeAtomically(*folder + QLatin1Char('/') + cacheFileName(jobKey), text.toUtf8(), 0600));
}

void removeCachedText(const QString &jobKey)
{
    const std::optional<QString> folder = cacheFolder();
    if (!folder)
        return;
    QFile::remove(*folder + QLatin1Char('/') + cacheFileName(jobKey));
}

void cacheTranscript(const QString &text, const QString &jobKey)
{
    updateJobs([&](QMap<QString, TranscriptionJob> &jobs) {
        const auto it = jobs.find(jobKey);
        // The job may have been discarded while its poll was under way. Writing nothing then
        // avoids leaving a cached text that no job refers to.
        if (it == jobs.end())
            return false;
        writeCachedText(jobKey, text); // a failed write leaves the job collected all the same
        it->collected = true;
        return true;
    });
}

// ---------------------------------------------------------------- jobs

void updateJobs(const std::function<bool(QMap<QString, TranscriptionJob> &)> &change)
{
    // Held across load, change and save, so two updates cannot overwrite each other's work. The
    // change returns false to skip the save.
    std::lock_guard lock(TranscriptionJob::storeLock());
    QMap<QString, TranscriptionJob> jobs = TranscriptionJob::loadAll();
    if (change(jobs))
        TranscriptionJob::saveAll(jobs);
}

void discardJob(const QString &jobKey)
{
    std::optional<QString> jobId;
    updateJobs([&](QMap<QString, TranscriptionJob> &jobs) {
        const auto it = jobs.find(jobKey);
        if (it == jobs.end())
            return false;
        // Copied out before the erase, which invalidates the iterator, and needed after the lock
        // is released.
        jobId = it->jobId;
        jobs.erase(it);
        removeCachedText(jobKey);
        return true;
    });
    if (jobId)
        acknowledge({*jobId}, false);
}

void forgetJobs(const QSet<QUuid> &conversationIDs)
{
    QStringList jobIds;
    updateJobs([&](QMap<QString, TranscriptionJob> &jobs) {
        for (auto it = jobs.begin(); it != jobs.end();) {
            if (!conversationIDs.contains(it->conversationID)) {
                ++it;
                continue;
            }
            if (it->jobId)
                jobIds.append(*it->jobId);
            // The key must be used before the erase below, which moves the iterator on to the next
            // job.
            removeCachedText(it.key());
            it = jobs.erase(it);
        }
        return true;
    });
    acknowledge(jobIds, true);
}

// Compares everything stored with what loadAll still returns, and deletes the cached texts of the
// difference. With five stored and three kept, two texts go and three jobs are saved. No
// acknowledgement is sent for the dropped jobs.
void pruneExpiredJobs()
{
    std::lock_guard lock(TranscriptionJob::storeLock());
    const QMap<QString, TranscriptionJob> stored = TranscriptionJob::loadEverything();
    const QMap<QString, TranscriptionJob> kept = TranscriptionJob::loadAll();
    // Equal sizes are enough to show that nothing expired, given that loadAll returns a subset of
    // loadEverything.
    if (stored.size() == kept.size())
        return;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        if (!kept.contains(it.key()))
            removeCachedText(it.key());
    TranscriptionJob::saveAll(kept);
}

void clearAll()
{
    QStringList jobIds;
    {
        // The ids must be gathered before the store key is removed. loadEverything is used so that
        // expired jobs are acknowledged too. This lock is released before the delivered one is
        // taken, so the two are not held together here.
        std::lock_guard jobsLock(TranscriptionJob::storeLock());
        for (const TranscriptionJob &job : TranscriptionJob::loadEverything())
            if (job.jobId)
                jobIds.append(*job.jobId);
        UserDefaults::standard().remove(QString::fromLatin1(TranscriptionJob::kStoreKey));
        if (const std::optional<QString> folder = cacheFolder())
            FileOps::removeRecursively(*folder);
    }
    {
        std::lock_guard deliveredGuard(deliveredLock());
        UserDefaults::standard().remove(QString::fromLatin1(kDeliveredKey));
    }
    acknowledge(jobIds, true);
}

// ---------------------------------------------------------------- delivered results

DefaultsDictionary loadDelivered()
{
    const auto stored = UserDefaults::standard().dictionaryValue(QString::fromLatin1(kDeliveredKey));
    if (!stored)
        return {};
    // One value that is not a dictionary makes the whole record count as empty, so callers can
    // rely on every entry being a dictionary.
    for (const DefaultsValue &value : *stored)
        if (!value.toDictionary())
            return {};
    return *stored;
}

// Replaces the whole record instead of merging into it. To change single entries, use
// updateDelivered, which loads and saves under one lock.
void saveDelivered(const DefaultsDictionary &delivered)
{
    std::lock_guard lock(deliveredLock());
    saveDeliveredLocked(delivered, now());
}

void updateDelivered(const std::function<void(DefaultsDictionary &)> &change)
{
    std::lock_guard lock(deliveredLock());
    DefaultsDictionary delivered = loadDelivered();
    change(delivered);
    saveDeliveredLocked(delivered, now());
}

void markDelivered(const QString &jobKey, bool empty)
{
    markDelivered(jobKey, empty, now());
}

void markDelivered(const QString &jobKey, bool empty, const QDateTime &when)
{
    std::lock_guard lock(deliveredLock());
    DefaultsDictionary delivered = loadDelivered();
    // Marking a key again replaces its earlier time and outcome.
    delivered.insert(jobKey, DefaultsDictionary{
                                 {QStringLiteral("at"), double(when.toMSecsSinceEpoch()) / 1000.0},
                                 {QStringLiteral("outcome"),
                                  QString::fromLatin1(empty ? kOutcomeEmpty : kOutcomeDelivered)},
                             });
    // Pruning uses the same time as the new entry, so the entry is not judged too old by a later
    // clock reading.
    saveDeliveredLocked(delivered, when);
}

void forgetDelivered(const QSet<QUuid> &conversationIDs)
{
    QStringList suffixes;
    // Delivered keys end in "|" and the conversation id, so matching on that ending finds every
    // result of a conversation whatever comes before it.
    for (const QUuid &id : conversationIDs)
        suffixes.append(QLatin1Char('|') + TranscriptionJob::uuidString(id));
    updateDelivered([&](DefaultsDictionary &delivered) {
        for (auto it = delivered.begin(); it != delivered.end();) {
            if (hasNoneOfSuffixes(it.key(), suffixes))
                ++it;
            else
                it = delivered.erase(it);
        }
    });
}

// True for an empty suffix list, so forgetDelivered with no conversations removes nothing on their
// account.
bool hasNoneOfSuffixes(const QString &text, const QStringList &suffixes)
{
    return std::none_of(suffixes.cbegin(), suffixes.cend(), [&](const QString &s) { return text.endsWith(s); });
}

// ---------------------------------------------------------------- polling

QCoro::Task<OruAPI::TranscriptionState> pollOnce(QString jobId, CancelToken token)
{
    // A fresh id for each request lets overlapping polls hold and release the activity
    // independently.
    const QUuid holdId = QUuid::createUuid();
    TurnContinuity::shared().hold(holdId, QString::fromLatin1(kActivityReason));
    std::exception_ptr error;
    std::optional<OruAPI::TranscriptionState> state;
    try {
        state = co_await OruAPI::transcription(jobId, token);
    } catch (...) {
        // Held only to release the activity first; the caller logs and judges it.
        error = std::current_exception();
    }
    TurnContinuity::releaseFromAnyThread(holdId);
    if (error)
        std::rethrow_exception(error);
    co_return std::move(*state);
}

// The parameters are taken by value because the coroutine outlives the call expression and still
// needs them after each suspension. Reaching the deadline exactly already counts as timed out.
QCoro::Task<OruAPI::Transcript> poll(QString jobId, QString jobKey, QDateTime deadline, CancelToken token)
{
    while (true) {
        int attempt = 0; // consecutive transient failures
        token.throwIfCancelled();
        if (!(now() < deadline))
            throw FailureError(Failure::timedOut);

        bool again = false;
        // Transient failures repeat this inner loop, so their count grows. A "working" answer
        // leaves it, and the outer loop then resets the count and checks the deadline again.
        while (!again) {
            co_await ContinuityHub::shared().waitUntilReachable(token);
            token.throwIfCancelled();

            std::exception_ptr error;
            std::optional<OruAPI::TranscriptionState> state;
            try {
                state = co_await pollOnce(jobId, token);
            } catch (...) {
                error = std::current_exception();
                qCInfo(transcriptionLog()) << "polling a transcription failed:" << ChatSessionLog::describe(error)
                                           << "- judged below whether to poll again";
            }

            if (state) {
                switch (state->kind) {
                case OruAPI::TranscriptionState::Kind::working:
                    co_await waitOrWake(kWorkingWait, token);
                    again = true;
                    // Continues the while loop, which ends because again is now true. A break
                    // would leave only the switch and run into the error handling below with no
                    // error to rethrow.
                    continue;
                case OruAPI::TranscriptionState::Kind::gone:
                    // The job is removed and its id acknowledged. The caller sees this state as
                    // Failure::failed; Failure::gone is used for notFound below.
                    discardJob(jobKey);
                    throw FailureError(Failure::failed);
                case OruAPI::TranscriptionState::Kind::notFound:
                    // Removes the job and its text without acknowledging, unlike discardJob, as
                    // the service has just said it does not know this id.
                    updateJobs([&](QMap<QString, TranscriptionJob> &jobs) {
                        jobs.remove(jobKey);
                        removeCachedText(jobKey);
                        return true;
                    });
                    throw FailureError(Failure::gone);
                case OruAPI::TranscriptionState::Kind::done: {
                    OruAPI::Transcript transcript = state->transcript.value_or(OruAPI::Transcript{});
                    // Cached before returning, so the text is on disk by the time the caller gets
                    // it. The job stays stored, marked as collected, and is not acknowledged here.
                    cacheTranscript(transcript.text, jobKey);
                    co_return transcript;
                }
                }
            }

            // Only a failed request gets this far. Cancellation is checked first, so that an error
            // raised by cancelling is reported as Cancelled and not judged for a retry.
            if (token.isCancelled())
                throw Cancelled();
            try {
                std::rethrow_exception(error);
            } catch (const FailureError &) {
                throw;
            } catch (const Cancelled &) {
                throw;
            } catch (...) {
                if (!OruAPI::isRetryable(error))
                    throw;
                qCInfo(transcriptionLog()) << "the transcription poll failure is passing; polling again after a wait";
            }
            // The count is raised after the wait, so the first failure uses retryDelay(0), the
            // second retryDelay(1). A wake from the hub cuts the wait short.
            co_await waitOrWake(retryDelay(attempt), token);
            ++attempt;
            token.throwIfCancelled();
            // Needed here because a retry stays in the inner loop and does not pass the check at
            // the top.
            if (!(now() < deadline))
                throw FailureError(Failure::timedOut);
        }
    }
}

QCoro::Task<QString> pollUntilDone(QString jobId, QString jobKey, QDateTime deadline, CancelToken token)
{
    // An installed poller replaces the whole polling loop, including its caching and job updates,
    // and must return the text itself.
    if (const Poller &poller = installedPoller())
        co_return co_await poller(std::move(jobId), std::move(jobKey), std::move(deadline), std::move(token));
    const OruAPI::Transcript transcript = co_await poll(std::move(jobId), std::move(jobKey), std::move(deadline),
                                                        std::move(token));
    co_return transcript.text;
}

// Setting an empty function brings back the built-in polling; the same holds for setAcknowledger
// and the service call.
void setPoller(Poller poller)
{
    installedPoller() = std::move(poller);
}

void setAcknowledger(Acknowledger acknowledger)
{
    installedAcknowledger() = std::move(acknowledger);
}

} // namespace AttachmentTranscription
