#pragma once

// The one JSON layer of the application.
//
// Values are nlohmann::ordered_json: object keys keep the order they were
// inserted or parsed in, 64-bit integers stay exact (signed as
// number_integer, values above INT64_MAX as number_unsigned), floats stay
// floats ("3" reads as an integer, "3.0" as a float and writes back as "3.0")
// and booleans are never numbers.
//
// Records decode through the typed readers below, which tell an absent key
// (or null) apart from a present value of the wrong type.
//
// One writer stands beside it: TaskJSON (Errands/Contract), which the errand
// tools answer the model with. Those answers are kept in stored transcripts
// and sent again as they were, so their text form is fixed and writing them
// must never fail: objects may repeat a key, numbers have one form each, a
// raw fragment goes in unchanged and a lone surrogate still gives valid text.
// This layer cannot promise that (its objects hold a key once and its writer
// throws on text that is not valid UTF-8), so TaskJSON only writes and never
// parses; everything read goes through here.

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace Json {

using Value = nlohmann::ordered_json;

// ---------------------------------------------------------------- errors

// Text that is not one complete JSON document in valid UTF-8.
class ParseError : public std::runtime_error
{
public:
    ParseError(const std::string &message, std::size_t byteOffset);
    // Byte offset into the input where the fault was found.
    std::size_t byteOffset() const noexcept { return m_byteOffset; }

private:
    std::size_t m_byteOffset = 0;
};

// A value of the wrong type (or a required key missing) while decoding.
// what() reads `key "a.b[2]": <detail>` (or `value: <detail>` without a path).
class TypeError : public std::runtime_error
{
public:
    TypeError(const std::string &keyPath, const std::string &detail);
    // The key (or key path such as "plan.steps[2].title") that was being
    // read; empty for a bare value.
    const std::string &keyPath() const noexcept { return m_keyPath; }
    const std::string &detail() const noexcept { return m_detail; }
    // The same error seen from one level up: "title" inside "steps[2]".
    TypeError nestedIn(std::string_view outerKey) const;
    TypeError nestedIn(std::size_t outerIndex) const;

private:
    std::string m_keyPath;
    std::string m_detail;
};

// Runs `decode` and prefixes the key path of any TypeError it throws with
// `key` (or "[index]"), so errors from nested records name their full path:
//   auto plan = Json::nested("plan", [&] { return Plan::fromJson(Json::reqObject(obj, "plan")); });
template<typename Decode>
auto nested(std::string_view key, Decode &&decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (const TypeError &e) {
        throw e.nestedIn(key);
    }
}
template<typename Decode>
auto nested(std::size_t index, Decode &&decode) -> decltype(decode())
{
    try {
        return decode();
    } catch (const TypeError &e) {
        throw e.nestedIn(index);
    }
}

// A value that cannot be written as JSON (e.g. a non-finite number).
class WriteError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// ---------------------------------------------------------------- parse / write

// Parses exactly one JSON document (surrounding whitespace allowed).
// Throws ParseError on malformed JSON, invalid UTF-8 or trailing garbage.
Value parse(const QByteArray &utf8);
Value parse(std::string_view utf8);
Value parse(const char *utf8);
std::optional<Value> tryParse(const QByteArray &utf8);

struct WriteOptions
{
    bool pretty = false;        // newlines, `indent` spaces per level, ": " between key and value
    bool sortedKeys = false;    // object keys sorted recursively by UTF-8 byte order
    bool escapeSlashes = false; // "/" inside strings written as "\/"
    int indent = 2;
};

// Compact output has no spaces: {"a":1,"b":[1,2]}. Non-ASCII is written as
// UTF-8. Integral floats print with ".0". Throws WriteError on non-finite
// numbers and on strings that are not valid UTF-8.
QByteArray write(const Value &value, const WriteOptions &options = {});
std::string writeString(const Value &value, const WriteOptions &options = {});

// Structural equality that ignores object key order (Value's own == compares
// objects in key order). Integers and floats are never equal to each other
// (3 vs 3.0); signed and unsigned integers compare by value.
bool equivalent(const Value &a, const Value &b);

// ---------------------------------------------------------------- Qt conversions

Value fromQString(const QString &text);
// Throws TypeError when the value is not a string.
QString toQString(const Value &value);

// Bytes as a standard base64 (RFC 4648, padded) string.
Value fromBase64(const QByteArray &bytes);
// Throws TypeError when the value is not a string or not valid base64.
QByteArray base64Bytes(const Value &value);

Value fromStringList(const QStringList &list);
// Throws TypeError when the value is not an array of strings.
QStringList toStringList(const Value &value);

// ---------------------------------------------------------------- typed readers
//
// `obj` must be an object (TypeError otherwise). opt* return nullopt when the
// key is absent or null and throw TypeError on a present value of another
// type; req* throw TypeError when the key is absent or null as well.

std::optional<QString> optString(const Value &obj, std::string_view key);
QString reqString(const Value &obj, std::string_view key);

// Integer values only: floats (even 3.0) and unsigned values above INT64_MAX are TypeErrors.
std::optional<qint64> optInt64(const Value &obj, std::string_view key);
qint64 reqInt64(const Value &obj, std::string_view key);

// Non-negative integer values only.
std::optional<quint64> optUInt64(const Value &obj, std::string_view key);
quint64 reqUInt64(const Value &obj, std::string_view key);

// Integers and floats.
std::optional<double> optDouble(const Value &obj, std::string_view key);
double reqDouble(const Value &obj, std::string_view key);

// true/false only; numbers are not booleans.
std::optional<bool> optBool(const Value &obj, std::string_view key);
bool reqBool(const Value &obj, std::string_view key);

std::optional<Value> optArray(const Value &obj, std::string_view key);
const Value &reqArray(const Value &obj, std::string_view key);
std::optional<Value> optObject(const Value &obj, std::string_view key);
const Value &reqObject(const Value &obj, std::string_view key);

// Array of strings.
std::optional<QStringList> optStringList(const Value &obj, std::string_view key);

// Lenient readers: the fallback when the key is absent, null or of another
// type (or `obj` is not an object).
QString stringOr(const Value &obj, std::string_view key, const QString &fallback);
qint64 int64Or(const Value &obj, std::string_view key, qint64 fallback);
bool boolOr(const Value &obj, std::string_view key, bool fallback);
double doubleOr(const Value &obj, std::string_view key, double fallback);

// Lenient lookups for replies read field by field: the member `key` of `obj`,
// or null when `obj` is not an object or the key is absent or null.
const Value *member(const Value &obj, std::string_view key);
// The member `key` when it is a string; nullopt otherwise.
std::optional<QString> stringMember(const Value &obj, std::string_view key);
// True for an array whose every element is an object (an empty array too).
bool isArrayOfObjects(const Value &value);

// ---------------------------------------------------------------- dates

enum class DateFormat {
    Seconds,      // 2026-12-14T05:06:01Z
    Milliseconds, // 2026-12-14T05:06:01.123Z
};

// ISO-8601 in UTC. An invalid date writes as an empty string.
QString writeDate(const QDateTime &date, DateFormat format = DateFormat::Seconds);

// Strict ISO-8601: "YYYY-MM-DDTHH:MM:SS" followed by "Z" or "+HH:MM"/"-HH:MM"
// (converted to UTC). Fractional seconds (".d+", truncated to milliseconds)
// only when allowFractional. Anything else, including out-of-range fields,
// gives nullopt. The result is always in UTC.
std::optional<QDateTime> readDate(const QString &text, bool allowFractional = false);

Value dateValue(const QDateTime &date, DateFormat format = DateFormat::Seconds);
// nullopt when absent or null; TypeError on a non-string or unparseable string.
std::optional<QDateTime> optDate(const Value &obj, std::string_view key, bool allowFractional = false);
QDateTime reqDate(const Value &obj, std::string_view key, bool allowFractional = false);

// Milliseconds since 1970-01-01T00:00:00Z.
qint64 toEpochMs(const QDateTime &date);
QDateTime fromEpochMs(qint64 ms);

} // namespace Json
