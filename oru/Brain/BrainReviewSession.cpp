/*
 * Turns the review records into JSON and back and holds the observable state of a review. Writing
 * nests: a session writes its questions, and each question writes its candidates and accepted
 * evidence through listToJson. Reading mirrors this through listFromJson, and the first bad value
 * throws out of the whole chain, so a caller gets a complete record or none. decode() turns such a
 * failure into an empty result, while the fromJson methods let it pass through. The model's
 * setters share one pattern: ignore an equal value, store a new one, then signal.
 */
#include "oru/Brain/BrainReviewSession.h"

#include "oru/Brain/BrainLog.h"
#include "oru/Platform/Log.h"

#include <cmath>
#include <limits>

namespace {

// Optional values are left out when absent. JSON cannot hold a time that is
// not a finite number, so such a time is left out too rather than failing the
// whole document.
void putTime(Json::Value &obj, const char *key, const std::optional<double> &time)
{
    // A NaN time therefore reads back as absent after a round trip. Scores do not pass through
    // here, so a NaN score reaches the writer and makes encode() throw.
    if (time && std::isfinite(*time))
        obj[key] = *time;
}

void putInt(Json::Value &obj, const char *key, const std::optional<qint64> &value)
{
    if (value)
        obj[key] = *value;
}

template<class T>
Json::Value listToJson(const QList<T> &items)
{
    // Starting from an explicit array makes an empty list come out as []. A default value would
    // stay null when nothing is pushed, and the required-array read in listFromJson would then
    // reject the document.
    Json::Value array = Json::Value::array();
    for (const T &item : items)
        array.push_back(item.toJson());
    return array;
}

// Reads a required array by handing each element to T::fromJson, in stored order. The reads run
// inside two nested scopes, the key and then the index, so an error can be placed at an element
// rather than only at a field name. One bad element ends the whole list; elements are not skipped.
template<class T>
QList<T> listFromJson(const Json::Value &obj, const char *key)
{
    return Json::nested(key, [&] {
        const Json::Value &array = Json::reqArray(obj, key);
        QList<T> items;
        items.reserve(qsizetype(array.size()));
        for (std::size_t i = 0; i < array.size(); ++i)
            items.append(Json::nested(i, [&] { return T::fromJson(array[i]); }));
        return items;
    });
}

QList<qint64> pagesFromJson(const Json::Value &obj)
{
    const Json::Value &array = Json::reqArray(obj, "pages");
    QList<qint64> pages;
    for (std::size_t i = 0; i < array.size(); ++i) {
        // Checked before the conversion, because get would quietly turn 3.5 into 3. A page written
        // as 3.0 is refused as well, since JSON numbers with a fraction part are not held as
        // integers.
        if (!array[i].is_number_integer())
            throw Json::TypeError("pages[" + std::to_string(i) + "]", "expected an integer");
        pages.append(array[i].get<qint64>());
    }
    return pages;
}

void requireObject(const Json::Value &value)
{
    // Each fromJson calls this before it looks up a key, so an array or a plain string in place of
    // a record is reported as that and not as a missing field. The path is empty because this
    // function does not know where the value sits; the nested scopes of the caller do.
    if (!value.is_object())
        throw Json::TypeError({}, "expected an object");
}

} // namespace

// ---------------------------------------------------------------- candidate

Json::Value BrainReviewCandidate::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["id"] = Json::fromQString(id);
    obj["connectionKey"] = Json::fromQString(connectionKey);
    obj["connectionName"] = Json::fromQString(connectionName);
    obj["path"] = Json::fromQString(path);
    // An absent page leaves its key out instead of writing null or 0, so page 0 stays distinct
    // from no page.
    putInt(obj, "pageStart", pageStart);
    putInt(obj, "pageEnd", pageEnd);
    obj["excerpt"] = Json::fromQString(excerpt);
    obj["score"] = score;
    obj["rank"] = rank;
    putTime(obj, "timeStart", timeStart);
    putTime(obj, "timeEnd", timeEnd);
    return obj;
}

BrainReviewCandidate BrainReviewCandidate::fromJson(const Json::Value &value)
{
    requireObject(value);
    BrainReviewCandidate c;
    c.id = Json::reqString(value, "id");
    c.connectionKey = Json::reqString(value, "connectionKey");
    c.connectionName = Json::reqString(value, "connectionName");
    c.path = Json::reqString(value, "path");
    c.pageStart = Json::optInt64(value, "pageStart");
    c.pageEnd = Json::optInt64(value, "pageEnd");
    c.excerpt = Json::reqString(value, "excerpt");
    c.score = Json::reqDouble(value, "score");
    c.rank = Json::reqInt64(value, "rank");
    c.timeStart = Json::optDouble(value, "timeStart");
    c.timeEnd = Json::optDouble(value, "timeEnd");
    return c;
}

// ---------------------------------------------------------------- evidence

QString BrainReviewEvidence::id() const
{
    // Pages are joined in stored order, neither sorted nor freed of duplicates: pages 3,4 and
    // pages 4,3 give different ids.
    QStringList pageTexts;
    for (const qint64 page : pages)
        pageTexts << QString::number(page);
    QString seconds;
    // Whole seconds towards zero; a time with no whole-second form (not
    // finite, or beyond 64-bit seconds) leaves the part empty.
    constexpr double kLimit = 9.2e18;
    // Converting a double outside the 64-bit range to an integer is undefined behaviour, so the
    // limit lies just under 2^63 (about 9.223e18). Within it, 12.9 gives "12" and -0.5 gives "0".
    if (timeStart && std::isfinite(*timeStart) && std::fabs(*timeStart) < kLimit)
        seconds = QString::number(static_cast<qint64>(std::trunc(*timeStart)));
    // The separators are written even around empty parts: key k, path a.md, no pages and no time
    // give "k|a.md||".
    return connectionKey + QLatin1Char('|') + path + QLatin1Char('|') + pageTexts.join(QLatin1Char(','))
        + QLatin1Char('|') + seconds;
}

Json::Value BrainReviewEvidence::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["connectionKey"] = Json::fromQString(connectionKey);
    obj["connectionName"] = Json::fromQString(connectionName);
    obj["path"] = Json::fromQString(path);
    // Evidence without pages writes [] here, which pagesFromJson needs: it requires the key and an
    // array under it.
    Json::Value pageArray = Json::Value::array();
    for (const qint64 page : pages)
        pageArray.push_back(page);
    obj["pages"] = pageArray;
    putTime(obj, "timeStart", timeStart);
    putTime(obj, "timeEnd", timeEnd);
    return obj;
}

BrainReviewEvidence BrainReviewEvidence::fromJson(const Json::Value &value)
{
    requireObject(value);
    BrainReviewEvidence e;
    e.connectionKey = Json::reqString(value, "connectionKey");
    e.connectionName = Json::reqString(value, "connectionName");
    e.path = Json::reqString(value, "path");
    e.pages = pagesFromJson(value);
    e.timeStart = Json::optDouble(value, "timeStart");
    e.timeEnd = Json::optDouble(value, "timeEnd");
    return e;
}

size_t qHash(const BrainReviewEvidence &e, size_t seed) noexcept
{
    // Covers the same members as the defaulted operator==, including the name and end time that
    // id() leaves out. A member added to the struct can be mixed in here too; one that equality
    // ignores must not be, or equal values would hash differently.
    QtPrivate::QHashCombine combine;
    seed = combine(seed, e.connectionKey);
    seed = combine(seed, e.connectionName);
    seed = combine(seed, e.path);
    for (const qint64 page : e.pages)
        seed = combine(seed, page);
    // The count marks where the page list ends and the time flags begin.
    seed = combine(seed, e.pages.size());
    // An absent time hashes apart from every present one.
    for (const auto &time : {e.timeStart, e.timeEnd}) {
        seed = combine(seed, time.has_value());
        if (time)
            seed = combine(seed, *time);
    }
    return seed;
}

// ---------------------------------------------------------------- question

Json::Value BrainReviewQuestion::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["id"] = Json::fromQString(id);
    obj["question"] = Json::fromQString(question);
    obj["candidates"] = listToJson(candidates);
    obj["accepted"] = listToJson(accepted);
    obj["reviewed"] = reviewed;
    return obj;
}

BrainReviewQuestion BrainReviewQuestion::fromJson(const Json::Value &value)
{
    requireObject(value);
    BrainReviewQuestion q;
    q.id = Json::reqString(value, "id");
    q.question = Json::reqString(value, "question");
    // Accepted evidence is read on its own and not matched against the candidates, so a source
    // that no candidate names loads as well.
    q.candidates = listFromJson<BrainReviewCandidate>(value, "candidates");
    q.accepted = listFromJson<BrainReviewEvidence>(value, "accepted");
    q.reviewed = Json::reqBool(value, "reviewed");
    return q;
}

// ---------------------------------------------------------------- session

Json::Value BrainReviewSession::toJson() const
{
    Json::Value obj = Json::Value::object();
    obj["schemaVersion"] = schemaVersion;
    obj["suite"] = Json::fromQString(suite);
    obj["provider"] = Json::fromQString(provider);
    obj["connectionKeys"] = Json::fromStringList(connectionKeys);
    obj["createdAt"] = Json::dateValue(createdAt, Json::DateFormat::Milliseconds);
    obj["updatedAt"] = Json::dateValue(updatedAt, Json::DateFormat::Milliseconds);
    obj["questions"] = listToJson(questions);
    obj["retired"] = listToJson(retired);
    return obj;
}

BrainReviewSession BrainReviewSession::fromJson(const Json::Value &value)
{
    requireObject(value);
    BrainReviewSession s;
    s.schemaVersion = Json::reqInt64(value, "schemaVersion");
    s.suite = Json::reqString(value, "suite");
    s.provider = Json::reqString(value, "provider");
    s.connectionKeys = Json::nested("connectionKeys", [&] { return Json::toStringList(Json::reqArray(value, "connectionKeys")); });
    s.createdAt = Json::reqDate(value, "createdAt", true);
    s.updatedAt = Json::reqDate(value, "updatedAt", true);
    s.questions = listFromJson<BrainReviewQuestion>(value, "questions");
    // A document without this key still loads, with an empty list. When the key is there, its
    // elements are read as strictly as those under "questions".
    if (Json::optArray(value, "retired"))
        s.retired = listFromJson<BrainReviewQuestion>(value, "retired");
    return s;
}

QByteArray BrainReviewSession::encode() const
{
    return Json::write(toJson(), Json::WriteOptions{.pretty = true});
}

std::optional<BrainReviewSession> BrainReviewSession::decode(const QByteArray &data)
{
    // The try block spans both the parse and the field reads, so malformed JSON and a missing key
    // end the same way. The session is built in a local value, so no half-read one can escape.
    try {
        return fromJson(Json::parse(data));
    } catch (const std::exception &e) {
        qCWarning(BrainLog::log()) << "a review session could not be read:" << Log::masked(QString::fromUtf8(e.what()))
                                   << "- it is left as it is and not opened";
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- model

BrainReviewModel::BrainReviewModel(BrainReviewStore store, CandidateLoader loadCandidates, QObject *parent)
    : QObject(parent)
    , m_store(std::move(store))
    , m_loadCandidates(std::move(loadCandidates))
{
}

void BrainReviewModel::setSession(const std::optional<BrainReviewSession> &session)
{
    // Compares the whole session by value, questions and excerpts included. The current index, the
    // running flag and the completed count keep their values when the session changes.
    if (m_session == session)
        return;
    m_session = session;
    emit sessionChanged();
}

void BrainReviewModel::setCurrentIndex(int index)
{
    if (m_currentIndex == index)
        return;
    // Stored before the signal, so a directly connected slot that reads the property sees the new
    // value. The index is not compared with the number of questions.
    m_currentIndex = index;
    emit currentIndexChanged();
}

void BrainReviewModel::setIsRunning(bool running)
{
    // Setting the same value again stays silent, which keeps a two-way property binding from
    // signalling in circles.
    if (m_isRunning == running)
        return;
    m_isRunning = running;
    emit isRunningChanged();
}

void BrainReviewModel::setCompletedQueries(int count)
{
    if (m_completedQueries == count)
        return;
    m_completedQueries = count;
    emit completedQueriesChanged();
}

void BrainReviewModel::setMessage(const std::optional<QString> &message)
{
    // No message and an empty message differ here, so going from one to the other signals even
    // though messageText() returns an empty string for both.
    if (m_message == message)
        return;
    m_message = message;
    emit messageChanged();
}
