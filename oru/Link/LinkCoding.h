#pragma once
// The one way the link writes and reads JSON on the wire: frames, their
// payloads and the records sealed in envelopes. Keys sorted, compact,
// "/" unescaped, bytes as padded standard base64, times as a JSON number of
// milliseconds since 1970 (a fraction of a millisecond is kept).
//
// Link times are OruLinkDate: seconds since 1970 as a double, so that two
// instants within one millisecond stay apart (the session checks compare
// whole milliseconds on purpose, and must be able to see the difference).
#include "oru/Platform/Json.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <compare>
#include <optional>
#include <string_view>

struct OruLinkDate
{
    double secondsSince1970 = 0;

    static OruLinkDate fromSeconds(double seconds) { return {seconds}; }
    static OruLinkDate fromMilliseconds(double ms) { return {ms / 1000.0}; }
    static OruLinkDate fromDateTime(const QDateTime &date);
    // The wall clock.
    static OruLinkDate now();

    double milliseconds() const { return secondsSince1970 * 1000.0; }
    // Seconds times 1000, truncated toward zero (saturated at the int64 ends).
    qint64 wholeMilliseconds() const;
    OruLinkDate adding(double seconds) const { return {secondsSince1970 + seconds}; }
    double secondsSince(OruLinkDate other) const { return secondsSince1970 - other.secondsSince1970; }
    // Millisecond precision, UTC.
    QDateTime toDateTime() const;

    auto operator<=>(const OruLinkDate &) const = default;
    bool operator==(const OruLinkDate &) const = default;
};

namespace OruLinkCoding {

// Sorted keys, compact, "/" unescaped. Throws Json::WriteError on a value
// that cannot be written.
QByteArray encode(const Json::Value &value);
// One JSON document; throws Json::ParseError.
Json::Value parse(const QByteArray &bytes);

// One JSON document whose top-level object may hold one large base64 string
// (a frame's "payload", an envelope's "sealed"). The string is found by a
// plain scan and decoded straight from the text, and only the rest of the
// document goes through the JSON reader, with that member left as "".
// Anything unusual (the key twice or escaped, an escape inside the string,
// text that is not strict base64, no object at the top) is read the plain
// way instead, so the outcome is always what parse() and reqBytes() give.
struct LiftedDocument
{
    Json::Value rest;
    std::optional<QByteArray> lifted; // set when the member was lifted out
};
LiftedDocument parseLifting(const QByteArray &bytes, std::string_view key);
// The member as bytes: the lifted ones, else read from `rest` by reqBytes.
QByteArray liftedBytes(const LiftedDocument &document, std::string_view key);
// Only characters of the standard base64 alphabet and "=": text that a JSON
// string holds without any escape.
bool isBase64Text(std::string_view text);

// Link times on the wire.
Json::Value dateValue(OruLinkDate date);
OruLinkDate dateFrom(const Json::Value &value); // throws Json::TypeError
OruLinkDate reqDate(const Json::Value &obj, std::string_view key);
std::optional<OruLinkDate> optDate(const Json::Value &obj, std::string_view key);

// Padded standard base64 bytes.
QByteArray reqBytes(const Json::Value &obj, std::string_view key);
std::optional<QByteArray> optBytes(const Json::Value &obj, std::string_view key);
// An array of strings (required).
QStringList reqStrings(const Json::Value &obj, std::string_view key);

// Link files ("peers.json", "audit.json"): pretty-printed, keys sorted,
// "/" unescaped; times are whole-second ISO-8601 UTC with a trailing "Z".
QByteArray encodeFile(const Json::Value &value);
Json::Value fileDateValue(OruLinkDate date);
// A fraction of a second does not decode.
OruLinkDate reqFileDate(const Json::Value &obj, std::string_view key);
std::optional<OruLinkDate> optFileDate(const Json::Value &obj, std::string_view key);

// The number of UTF-8 bytes of a text.
qsizetype utf8Length(const QString &text);

} // namespace OruLinkCoding
