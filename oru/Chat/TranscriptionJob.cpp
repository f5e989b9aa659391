/*
 * Turns transcription jobs into JSON and back, and keeps the whole set as one value in the user
 * defaults. Loading parses that value, rebuilds each job through fromJson and, in loadAll, drops
 * the expired ones from the returned map only. Saving replaces the whole value, so a caller that
 * changes one job loads the map, edits it and saves it while holding storeLock() throughout. The
 * load functions do not take the lock themselves.
 */
#include "oru/Chat/TranscriptionJob.h"

#include "oru/Chat/AttachmentTranscription.h"
#include "oru/Chat/ConversationText.h"
#include "oru/Platform/UserDefaults.h"

#include <QTimeZone>

#include <cmath>

namespace {

// Milliseconds survive as the fraction: 1.5 seconds after the reference date is 978307201500 ms
// since 1970, which gives 978307201.5 - 978307200 = 1.5.
double secondsSinceReferenceDate(const QDateTime &date)
{
    return double(date.toMSecsSinceEpoch()) / 1000.0 - double(TranscriptionJob::kReferenceDateOffsetSeconds);
}

QDateTime dateFromReferenceSeconds(double seconds)
{
    // The range is tested while the value is still a double, because converting a NaN or an
    // oversized number to an integer has no dependable result.
    const double ms = (seconds + double(TranscriptionJob::kReferenceDateOffsetSeconds)) * 1000.0;
    // Far outside any date the store could hold: unreadable.
    if (!std::isfinite(ms) || std::fabs(ms) > 8.0e15)
        throw Json::TypeError("startedAt", "not a usable date");
    // Rounds instead of truncating, since a fraction held in a double can land just below the
    // intended millisecond.
    return QDateTime::fromMSecsSinceEpoch(qint64(std::llround(ms)), Qt::UTC);
}

} // namespace

QString TranscriptionJob::uuidString(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// With the conversation in the key, the same localKey in two conversations gives two separate
// entries.
QString TranscriptionJob::key(const QString &localKey, const QUuid &conversationID)
{
    return localKey + QLatin1Char('|') + uuidString(conversationID);
}

QString TranscriptionJob::key() const
{
    return key(localKey, conversationID);
}

Json::Value TranscriptionJob::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["localKey"] = Json::fromQString(localKey);
    obj["clientJobId"] = Json::fromQString(clientJobId);
    if (jobId)
        obj["jobId"] = Json::fromQString(*jobId);
    obj["conversationID"] = Json::fromQString(uuidString(conversationID));
    obj["name"] = Json::fromQString(name);
    obj["startedAt"] = secondsSinceReferenceDate(startedAt);
    obj["collected"] = collected;
    if (fromVideo)
        obj["fromVideo"] = *fromVideo;
    return obj;
}

TranscriptionJob TranscriptionJob::fromJson(const Json::Value &value)
{
    if (!value.is_object())
        throw Json::TypeError({}, "expected an object");
    TranscriptionJob job;
    job.localKey = Json::reqString(value, "localKey");
    job.clientJobId = Json::reqString(value, "clientJobId");
    job.jobId = Json::optString(value, "jobId");
    const auto conversation = CurrentConversation::parseUUIDText(Json::reqString(value, "conversationID"));
    if (!conversation)
        throw Json::TypeError("conversationID", "not a UUID");
    job.conversationID = *conversation;
    job.name = Json::reqString(value, "name");
    job.startedAt = dateFromReferenceSeconds(Json::reqDouble(value, "startedAt"));
    job.collected = Json::reqBool(value, "collected");
    job.fromVideo = Json::optBool(value, "fromVideo");
    return job;
}

QMap<QString, TranscriptionJob> TranscriptionJob::loadEverything()
{
    const std::optional<QByteArray> data = UserDefaults::standard().dataValue(QString::fromLatin1(kStoreKey));
    if (!data)
        return {};
    const std::optional<Json::Value> value = Json::tryParse(*data);
    if (!value || !value->is_object())
        return {};
    QMap<QString, TranscriptionJob> jobs;
    // All or nothing: a single entry that fromJson rejects makes the whole result empty, including
    // jobs already inserted.
    try {
        for (auto it = value->begin(); it != value->end(); ++it)
            jobs.insert(QString::fromStdString(it.key()), fromJson(it.value()));
    } catch (const std::exception &) {
        return {};
    }
    return jobs;
}

QMap<QString, TranscriptionJob> TranscriptionJob::loadAll()
{
    return loadAll(AttachmentTranscription::now());
}

QMap<QString, TranscriptionJob> TranscriptionJob::loadAll(const QDateTime &now)
{
    QMap<QString, TranscriptionJob> jobs = loadEverything();
    for (auto it = jobs.begin(); it != jobs.end();) {
        // A job exactly 172800000 ms old is dropped, one a millisecond younger stays. A start
        // later than `now` gives a negative age and is kept.
        if (it->startedAt.msecsTo(now) >= kLifetimeSeconds * 1000)
            it = jobs.erase(it);
        else
            ++it;
    }
    return jobs;
}

void TranscriptionJob::saveAll(const QMap<QString, TranscriptionJob> &jobs)
{
    // The lock is recursive, so a caller already holding it for its own load and edit can call
    // this without deadlock.
    std::lock_guard lock(storeLock());
    UserDefaults &defaults = UserDefaults::standard();
    if (jobs.isEmpty()) {
        defaults.remove(QString::fromLatin1(kStoreKey));
        return;
    }
    // Encoding finishes before the defaults are touched, so an exception leaves the previously
    // stored value in place.
    QByteArray data;
    try {
        Json::Value obj = Json::Value::object();
        for (auto it = jobs.begin(); it != jobs.end(); ++it)
            obj[it.key().toStdString()] = it->toJson();
        data = Json::write(obj);
    } catch (const std::exception &) {
        return;
    }
    defaults.set(QString::fromLatin1(kStoreKey), data);
}

// `collected` is not consulted, so a job whose transcript is already cached still answers true.
bool TranscriptionJob::isAwaitingService(const TranscriptionJob &job, const QUuid &conversationID)
{
    return job.conversationID == conversationID && job.jobId.has_value();
}

std::recursive_mutex &TranscriptionJob::storeLock()
{
    static std::recursive_mutex lock;
    return lock;
}
