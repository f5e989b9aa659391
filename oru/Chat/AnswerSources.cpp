/*
 * Gives a cited excerpt its identity, its page and time labels, its JSON form and its hash. Stored
 * lists pass through the same per-record conversion in both directions, and decoding throws inside
 * until the outermost byte decoder turns failure into no value. Duplicate removal rests on the
 * identity string, which covers fewer fields than equality and the hash do.
 */
#include "oru/Chat/AnswerSources.h"

#include <QSet>

#include <cmath>

namespace {

// A time in seconds that can be turned into a whole number of seconds.
bool isUsableTime(double seconds)
{
    // The bounds sit just inside the 64-bit range (about 9.22e18), since converting a larger
    // double to qint64 is undefined behaviour.
    return std::isfinite(seconds) && seconds > -9.0e18 && seconds < 9.0e18;
}

template<class T>
void combine(size_t &seed, const T &value)
{
    seed = QtPrivate::QHashCombine()(seed, value);
}

// Hashing the presence flag first keeps an absent page distinct from page 0, which would otherwise
// differ only by a skipped step.
template<class T>
void combineOptional(size_t &seed, const std::optional<T> &value)
{
    combine(seed, value.has_value());
    if (value)
        combine(seed, *value);
}

} // namespace

QString OruLocalSource::id() const
{
    // With no host, key "k", path "a.pdf", page 3 and time 75.9 this gives "local:k:a.pdf:3:75".
    // An unusable time leaves its place empty, just like an absent one.
    QString out = hostID.value_or(QStringLiteral("local"));
    out += QLatin1Char(':');
    out += connectionKey;
    out += QLatin1Char(':');
    out += relativePath;
    out += QLatin1Char(':');
    if (pageStart)
        out += QString::number(*pageStart);
    out += QLatin1Char(':');
    if (timeStart && isUsableTime(*timeStart))
        out += QString::number(qint64(std::trunc(*timeStart)));
    return out;
}

std::optional<QString> OruLocalSource::pageLabel() const
{
    if (!pageStart)
        return std::nullopt;
    if (!pageEnd || *pageEnd == *pageStart)
        return QStringLiteral("p. ") + QString::number(*pageStart);
    return QStringLiteral("pp. ") + QString::number(*pageStart) + QChar(0x2013) + QString::number(*pageEnd);
}

std::optional<QString> OruLocalSource::timeLabel() const
{
    if (!timeStart)
        return std::nullopt;
    double t = *timeStart;
    // This runs before the range check, so NaN and even negative infinity become "0:00"; only
    // times too large, positive infinity included, give no label.
    if (std::isnan(t) || t < 0)
        t = 0;
    if (!isUsableTime(t))
        return std::nullopt;
    // Rounding comes before the split into units so that carries work: 59.6 becomes 60 and reads
    // "1:00", and 3599.5 becomes 3600 and reads "1:00:00".
    const qint64 s = qint64(std::round(t));
    const qint64 minutes = (s % 3600) / 60;
    const qint64 seconds = s % 60;
    if (s < 3600)
        return QStringLiteral("%1:%2").arg(minutes).arg(seconds, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3")
        .arg(s / 3600)
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

Json::Value OruLocalSource::toJson() const
{
    Json::Value obj = Json::Value::object();
    if (hostID)
        obj["hostID"] = Json::fromQString(*hostID);
    if (hostName)
        obj["hostName"] = Json::fromQString(*hostName);
    obj["connectionKey"] = Json::fromQString(connectionKey);
    obj["connectionName"] = Json::fromQString(connectionName);
    obj["relativePath"] = Json::fromQString(relativePath);
    if (relation)
        obj["relation"] = Json::fromQString(*relation);
    if (pageStart)
        obj["pageStart"] = *pageStart;
    if (pageEnd)
        obj["pageEnd"] = *pageEnd;
    // JSON has no form for a time that is not a finite number: it is left out.
    if (timeStart && std::isfinite(*timeStart))
        obj["timeStart"] = *timeStart;
    if (timeEnd && std::isfinite(*timeEnd))
        obj["timeEnd"] = *timeEnd;
    return obj;
}

OruLocalSource OruLocalSource::fromJson(const Json::Value &value)
{
    OruLocalSource source;
    source.hostID = Json::optString(value, "hostID");
    source.hostName = Json::optString(value, "hostName");
    source.connectionKey = Json::reqString(value, "connectionKey");
    source.connectionName = Json::reqString(value, "connectionName");
    source.relativePath = Json::reqString(value, "relativePath");
    source.relation = Json::optString(value, "relation");
    source.pageStart = Json::optInt64(value, "pageStart");
    source.pageEnd = Json::optInt64(value, "pageEnd");
    source.timeStart = Json::optDouble(value, "timeStart");
    source.timeEnd = Json::optDouble(value, "timeEnd");
    return source;
}

Json::Value OruLocalSource::listToJson(const QList<OruLocalSource> &sources)
{
    Json::Value array = Json::Value::array();
    for (const auto &source : sources)
        array.push_back(source.toJson());
    return array;
}

QList<OruLocalSource> OruLocalSource::listFromJson(const Json::Value &value)
{
    if (!value.is_array())
        throw Json::TypeError({}, "expected an array of local sources");
    QList<OruLocalSource> sources;
    sources.reserve(qsizetype(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i)
        sources.append(Json::nested(i, [&] { return fromJson(value[i]); }));
    return sources;
}

QByteArray OruLocalSource::encodeList(const QList<OruLocalSource> &sources)
{
    return Json::write(listToJson(sources));
}

std::optional<QList<OruLocalSource>> OruLocalSource::decodeList(const QByteArray &data)
{
    // Malformed bytes and records of the wrong shape both end as no value, which callers can tell
    // from "[]", an empty list.
    try {
        return listFromJson(Json::parse(data));
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// Sources that differ only in names, relation, end page, end time or a fraction of a second share
// an identity. Starts at 75.2 and 75.9 in one file collapse into the first, whose other fields
// survive.
QList<OruLocalSource> OruLocalSource::droppingDuplicates(const QList<OruLocalSource> &sources)
{
    QList<OruLocalSource> out;
    QSet<QString> seen;
    for (const auto &source : sources) {
        const QString key = source.id();
        if (seen.contains(key))
            continue;
        seen.insert(key);
        out.append(source);
    }
    return out;
}

// Equal sources must hash alike, so only fields that equality compares may be mixed in here.
size_t qHash(const OruLocalSource &source, size_t seed) noexcept
{
    combineOptional(seed, source.hostID);
    combineOptional(seed, source.hostName);
    combine(seed, source.connectionKey);
    combine(seed, source.connectionName);
    combine(seed, source.relativePath);
    combineOptional(seed, source.relation);
    combineOptional(seed, source.pageStart);
    combineOptional(seed, source.pageEnd);
    combineOptional(seed, source.timeStart);
    combineOptional(seed, source.timeEnd);
    return seed;
}
