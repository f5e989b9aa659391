#include "oru/Link/LinkCoding.h"

#include <cmath>
#include <limits>

OruLinkDate OruLinkDate::fromDateTime(const QDateTime &date)
{
    return fromMilliseconds(static_cast<double>(date.toMSecsSinceEpoch()));
}

OruLinkDate OruLinkDate::now()
{
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

qint64 OruLinkDate::wholeMilliseconds() const
{
    const double ms = std::trunc(milliseconds());
    if (!(ms == ms))
        return 0;
    // 2^63 as a double; anything at or past it saturates.
    constexpr double limit = 9223372036854775808.0;
    if (ms >= limit)
        return std::numeric_limits<qint64>::max();
    if (ms < -limit)
        return std::numeric_limits<qint64>::min();
    return static_cast<qint64>(ms);
}

QDateTime OruLinkDate::toDateTime() const
{
    return QDateTime::fromMSecsSinceEpoch(wholeMilliseconds(), Qt::UTC);
}

namespace OruLinkCoding {

QByteArray encode(const Json::Value &value)
{
    Json::WriteOptions options;
    options.sortedKeys = true;
    options.escapeSlashes = false;
    return Json::write(value, options);
}

Json::Value parse(const QByteArray &bytes)
{
    return Json::parse(bytes);
}

Json::Value dateValue(OruLinkDate date)
{
    const double ms = date.milliseconds();
    // A whole millisecond count is written as an integer (1500, not 1500.0).
    if (std::isfinite(ms) && std::trunc(ms) == ms && std::fabs(ms) < 9.0e15)
        return Json::Value(static_cast<qint64>(ms));
    return Json::Value(ms);
}

OruLinkDate dateFrom(const Json::Value &value)
{
    if (value.is_number_integer() || value.is_number_unsigned() || value.is_number_float())
        return OruLinkDate::fromMilliseconds(value.get<double>());
    throw Json::TypeError({}, "a time in milliseconds since 1970");
}

OruLinkDate reqDate(const Json::Value &obj, std::string_view key)
{
    const double ms = Json::reqDouble(obj, key);
    return OruLinkDate::fromMilliseconds(ms);
}

std::optional<OruLinkDate> optDate(const Json::Value &obj, std::string_view key)
{
    if (const auto ms = Json::optDouble(obj, key))
        return OruLinkDate::fromMilliseconds(*ms);
    return std::nullopt;
}

QByteArray reqBytes(const Json::Value &obj, std::string_view key)
{
    const Json::Value *member = Json::member(obj, key);
    if (!member)
        throw Json::TypeError(std::string(key), "missing");
    return Json::nested(key, [&] { return Json::base64Bytes(*member); });
}

std::optional<QByteArray> optBytes(const Json::Value &obj, std::string_view key)
{
    if (!obj.is_object())
        throw Json::TypeError({}, "an object");
    const Json::Value *member = Json::member(obj, key);
    if (!member)
        return std::nullopt;
    return Json::nested(key, [&] { return Json::base64Bytes(*member); });
}

QStringList reqStrings(const Json::Value &obj, std::string_view key)
{
    const Json::Value &array = Json::reqArray(obj, key);
    return Json::nested(key, [&] { return Json::toStringList(array); });
}

QByteArray encodeFile(const Json::Value &value)
{
    Json::WriteOptions options;
    options.pretty = true;
    options.sortedKeys = true;
    options.escapeSlashes = false;
    return Json::write(value, options);
}

Json::Value fileDateValue(OruLinkDate date)
{
    // Fractions of a second are dropped, toward the earlier second.
    const qint64 seconds = static_cast<qint64>(std::floor(date.secondsSince1970));
    return Json::dateValue(QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC), Json::DateFormat::Seconds);
}

OruLinkDate reqFileDate(const Json::Value &obj, std::string_view key)
{
    return OruLinkDate::fromDateTime(Json::reqDate(obj, key, false));
}

std::optional<OruLinkDate> optFileDate(const Json::Value &obj, std::string_view key)
{
    if (const auto date = Json::optDate(obj, key, false))
        return OruLinkDate::fromDateTime(*date);
    return std::nullopt;
}

qsizetype utf8Length(const QString &text)
{
    return text.toUtf8().size();
}

} // namespace OruLinkCoding
