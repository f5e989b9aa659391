#include "oru/Link/LinkCoding.h"

#include <algorithm>
#include <cmath>
#include <cstring>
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

namespace {

bool isJsonSpace(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Where a string whose opening quote is at `open` ends (the closing quote),
// or npos when it does not end. `escaped` tells whether it holds a backslash.
std::size_t stringEnd(std::string_view text, std::size_t open, bool &escaped)
{
    // memchr for the quote, then for a backslash before it: both run over
    // the long base64 text at the speed of memory, byte tests would not.
    escaped = false;
    const char *const base = text.data();
    std::size_t at = open + 1;
    while (at < text.size()) {
        const auto *quote = static_cast<const char *>(std::memchr(base + at, '"', text.size() - at));
        if (!quote)
            return std::string_view::npos;
        const auto end = static_cast<std::size_t>(quote - base);
        const auto *backslash = static_cast<const char *>(std::memchr(base + at, '\\', end - at));
        if (!backslash)
            return end;
        escaped = true;
        at = static_cast<std::size_t>(backslash - base) + 2;
    }
    return std::string_view::npos;
}

struct Span
{
    std::size_t begin = 0;
    std::size_t end = 0;
};

// The contents of the one top-level member `key` when its value is a string
// without escapes; nothing when there is none, more than one, or the
// document is no object.
std::optional<Span> liftableMember(std::string_view text, std::string_view key)
{
    std::size_t at = 0;
    while (at < text.size() && isJsonSpace(text[at]))
        ++at;
    if (at == text.size() || text[at] != '{')
        return std::nullopt;
    std::optional<Span> found;
    int depth = 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '{' || c == '[') {
            ++depth;
        } else if (c == '}' || c == ']') {
            --depth;
        } else if (c == '"') {
            bool escaped = false;
            const std::size_t close = stringEnd(text, at, escaped);
            if (close == std::string_view::npos)
                return std::nullopt;
            const std::string_view name = text.substr(at + 1, close - at - 1);
            at = close;
            if (depth != 1)
                continue;
            std::size_t colon = close + 1;
            while (colon < text.size() && isJsonSpace(text[colon]))
                ++colon;
            if (colon == text.size() || text[colon] != ':')
                continue; // a value, not a name
            // An escaped name may spell the key: leave that to the reader.
            if (escaped)
                return std::nullopt;
            if (name != key)
                continue;
            std::size_t value = colon + 1;
            while (value < text.size() && isJsonSpace(text[value]))
                ++value;
            if (value == text.size() || text[value] != '"' || found)
                return std::nullopt;
            bool valueEscaped = false;
            const std::size_t valueClose = stringEnd(text, value, valueEscaped);
            if (valueClose == std::string_view::npos || valueEscaped)
                return std::nullopt;
            found = Span{value + 1, valueClose};
            at = valueClose;
        }
    }
    return found;
}

bool isStandardBase64Character(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

std::optional<QByteArray> strictBase64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=')
        ++padding;
    if (!std::all_of(text.begin(), text.end() - static_cast<std::ptrdiff_t>(padding), isStandardBase64Character))
        return std::nullopt;
    auto decoded = QByteArray::fromBase64Encoding(
        QByteArray::fromRawData(text.data(), static_cast<qsizetype>(text.size())), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return std::move(*decoded);
}

} // namespace

LiftedDocument parseLifting(const QByteArray &bytes, std::string_view key)
{
    const std::string_view text(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    if (const auto span = liftableMember(text, key)) {
        // Decoded in place, no copy of the text: the same strict rule as
        // Json::base64Bytes (padded standard base64, nothing else).
        const std::optional<QByteArray> decoded = strictBase64(text.substr(span->begin, span->end - span->begin));
        if (decoded) {
            // Only base64 characters were taken out of one string, so the
            // rest is JSON exactly when the whole was.
            QByteArray rest;
            rest.reserve(bytes.size() - static_cast<qsizetype>(span->end - span->begin));
            rest.append(bytes.constData(), static_cast<qsizetype>(span->begin));
            rest.append(bytes.constData() + span->end, bytes.size() - static_cast<qsizetype>(span->end));
            return {Json::parse(rest), std::move(decoded)};
        }
    }
    return {Json::parse(bytes), std::nullopt};
}

bool isBase64Text(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return isStandardBase64Character(c) || c == '='; });
}

QByteArray liftedBytes(const LiftedDocument &document, std::string_view key)
{
    if (document.lifted)
        return *document.lifted;
    return reqBytes(document.rest, key);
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
