/*
 * Parses, writes, compares and reads JSON values on top of nlohmann::json, turning that library's
 * errors into ParseError, TypeError and WriteError. Text passes a depth check and then a builder
 * that settles how integers are stored; the integer readers and equivalent() still accept both
 * signed and unsigned storage, since values can also be built in code. The opt and req readers
 * share lookup() and throw on a wrong type, while the Or readers, member() and stringMember() go
 * through lookupLenient() and never throw for a wrong type. Dates travel as strings through
 * writeDate() and readDate().
 */
#include "oru/Platform/Json.h"

#include <QDate>
#include <QTime>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace Json {

namespace {

// "[3]". Appended piece by piece: GCC 12 misreads a chained operator+ on
// temporary strings as an overlapping copy (-Wrestrict) in optimised builds.
std::string indexPath(std::size_t index)
{
    std::string path;
    path += '[';
    path += std::to_string(index);
    path += ']';
    return path;
}

// Deepest nesting of arrays/objects accepted from outside. Deeper documents
// are refused up front: copying, comparing and writing values recurse per
// level, so an unbounded depth would let a hostile document exhaust the stack.
constexpr int kMaxDepth = 512;

// Held as unsigned, so comparing it with a quint64 involves no signed conversion.
constexpr quint64 kInt64Max = static_cast<quint64>(std::numeric_limits<qint64>::max());

// Text without a leading bracketed tag comes back unchanged.
std::string stripLibraryPrefix(const char *what)
{
    // "[json.exception.parse_error.101] parse error at ..." -> "parse error at ..."
    std::string text(what);
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find("] ");
        if (close != std::string::npos)
            text.erase(0, close + 2);
    }
    return text;
}

// Builds the value like the library's own DOM parser, but keeps every
// integer that fits in int64 as a signed integer (the library reads all
// non-negative integers as unsigned) and reports errors as ParseError.
class Builder : public nlohmann::detail::json_sax_dom_parser<Value>
{
    using Base = nlohmann::detail::json_sax_dom_parser<Value>;

public:
    // The true lets the base class throw its own errors, such as a number out of range; parse()
    // turns those into ParseError as well.
    explicit Builder(Value &root) : Base(root, true) {}

    // The library's parser is a template over the handler's type, so this hides the base method
    // without being virtual. 5 is stored as signed 5, while 9223372036854775808, one past the
    // int64 maximum, stays unsigned.
    bool number_unsigned(number_unsigned_t value)
    {
        if (value <= kInt64Max)
            return Base::number_integer(static_cast<number_integer_t>(value));
        return Base::number_unsigned(value);
    }

    // Throws instead of returning false, so a syntax error leaves the parser at once and no
    // half-built value reaches the caller.
    template<class Exception>
    bool parse_error(std::size_t position, const std::string & /*lastToken*/, const Exception &ex)
    {
        // The library counts the offending byte 1-based.
        throw ParseError(stripLibraryPrefix(ex.what()), position > 0 ? position - 1 : 0);
    }
};

// Counts open brackets in one pass without recursion and without judging the syntax, which is the
// parser's work. 512 nested arrays pass; the 513th opening bracket throws with its own 0-based
// offset.
void checkDepth(std::string_view text)
{
    int depth = 0;
    bool inString = false;
    bool escaped = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (inString) {
            // The character after a backslash is skipped, so an escaped quote does not end the
            // string. Otherwise brackets later in that string would be counted as nesting.
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        switch (c) {
        case '"':
            inString = true;
            break;
        case '[':
        case '{':
            if (++depth > kMaxDepth)
                throw ParseError("nesting deeper than " + std::to_string(kMaxDepth) + " levels", i);
            break;
        case ']':
        case '}':
            // A stray closing bracket must not push the count below zero, or later openings would
            // be undercounted. The parser reports the stray bracket itself.
            if (depth > 0)
                --depth;
            break;
        default:
            break;
        }
    }
}

const char *typeName(const Value &v)
{
    switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::object: return "object";
    case Value::value_t::array: return "array";
    case Value::value_t::string: return "string";
    case Value::value_t::boolean: return "boolean";
    // Signed and unsigned share one name, because the difference is only how the number is stored,
    // not what the document said.
    case Value::value_t::number_integer:
    case Value::value_t::number_unsigned: return "integer";
    case Value::value_t::number_float: return "float";
    case Value::value_t::binary: return "binary";
    case Value::value_t::discarded: return "discarded";
    }
    return "unknown";
}

[[noreturn]] void throwType(std::string_view key, const char *expected, const Value &found)
{
    throw TypeError(std::string(key), std::string("expected ") + expected + ", found " + typeName(found));
}

// The value under `key`, or nullptr when absent or null. Throws when `obj`
// is not an object.
const Value *lookup(const Value &obj, std::string_view key)
{
    if (!obj.is_object())
        throwType(key, "an object holding the key", obj);
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

// Like lookup, but never throws (lenient readers).
const Value *lookupLenient(const Value &obj, std::string_view key)
{
    if (!obj.is_object())
        return nullptr;
    const auto it = obj.find(key);
    if (it == obj.end() || it->is_null())
        return nullptr;
    return &*it;
}

[[noreturn]] void throwMissing(std::string_view key)
{
    throw TypeError(std::string(key), "required value is missing");
}

// Turns an opt reader's empty answer into the missing-value error. Because lookup() gives nothing
// for null as well, every req reader treats an explicit null as missing.
template<typename T>
T required(std::optional<T> value, std::string_view key)
{
    if (!value)
        throwMissing(key);
    return std::move(*value);
}

std::optional<qint64> asInt64(const Value &v)
{
    // Unsigned must be tested first: the library's is_number_integer() is true for unsigned values
    // too, and reading a large one as qint64 would give a wrong number.
    if (v.is_number_unsigned()) {
        const auto u = v.get<quint64>();
        if (u > kInt64Max)
            return std::nullopt;
        return static_cast<qint64>(u);
    }
    if (v.is_number_integer())
        return v.get<qint64>();
    return std::nullopt;
}

std::optional<quint64> asUInt64(const Value &v)
{
    if (v.is_number_unsigned())
        return v.get<quint64>();
    // Non-negative numbers from parse() arrive here as signed, so 5 is accepted and -1 gives
    // nothing.
    if (v.is_number_integer()) {
        const auto i = v.get<qint64>();
        if (i < 0)
            return std::nullopt;
        return static_cast<quint64>(i);
    }
    return std::nullopt;
}

// Takes integers as well as floats. Integers beyond 2^53 may be rounded, since a double cannot
// hold all of them.
std::optional<double> asDouble(const Value &v)
{
    if (v.is_number_float())
        return v.get<double>();
    if (v.is_number_unsigned())
        return static_cast<double>(v.get<quint64>());
    if (v.is_number_integer())
        return static_cast<double>(v.get<qint64>());
    return std::nullopt;
}

// Run before writing because the library itself would not fail on these: it writes a non-finite
// number as null, for instance. The walk covers every nested element and recurses once per level.
void checkWritable(const Value &v)
{
    switch (v.type()) {
    case Value::value_t::number_float:
        if (!std::isfinite(v.get<double>()))
            throw WriteError("non-finite number cannot be written as JSON");
        break;
    case Value::value_t::binary:
        throw WriteError("binary value cannot be written as JSON");
    case Value::value_t::discarded:
        throw WriteError("discarded value cannot be written as JSON");
    case Value::value_t::array:
    case Value::value_t::object:
        for (const auto &child : v)
            checkWritable(child);
        break;
    default:
        break;
    }
}

// Rebuilds the value level by level; arrays keep their order, since it carries meaning, and only
// object keys are sorted.
Value sortedCopy(const Value &v)
{
    if (v.is_array()) {
        Value out = Value::array();
        for (const auto &child : v)
            out.push_back(sortedCopy(child));
        return out;
    }
    if (!v.is_object())
        return v;
    // Iterators are sorted rather than the members themselves, so no value is copied before its
    // final place is known. They stay valid because v is not changed meanwhile.
    std::vector<Value::const_iterator> items;
    items.reserve(v.size());
    for (auto it = v.begin(); it != v.end(); ++it)
        items.push_back(it);
    // std::string compares through char_traits<char>, i.e. as unsigned
    // bytes: UTF-8 byte order.
    std::sort(items.begin(), items.end(),
              [](const auto &a, const auto &b) { return a.key() < b.key(); });
    // Members are inserted in sorted order, so an object type that keeps insertion order writes
    // them that way.
    Value out = Value::object();
    for (const auto &it : items)
        out[it.key()] = sortedCopy(it.value());
    return out;
}

bool isBase64Char(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+'
        || c == '/';
}

// Standard, padded base64 with nothing else in it.
bool isStrictBase64(std::string_view s)
{
    // Empty text passes this and the loop below, and so decodes to no bytes.
    if (s.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // At most two padding signs are set aside. In "QQ==" only "QQ" is checked further; in "A==="
    // the third sign is left among the characters to check and is refused.
    while (padding < 2 && padding < s.size() && s[s.size() - 1 - padding] == '=')
        ++padding;
    for (std::size_t i = 0; i < s.size() - padding; ++i) {
        if (!isBase64Char(s[i]))
            return false;
    }
    return true;
}

// ---- dates

int digitsAt(const QString &s, qsizetype pos, int count)
{
    // Callers probe fixed positions without checking the length first, so text that is too short
    // ends here. The -1 cannot be mistaken for a value, as no sign is ever read.
    if (pos + count > s.size())
        return -1;
    int value = 0;
    for (int i = 0; i < count; ++i) {
        // Compared with ASCII digits only, so digits of other scripts are refused.
        const char16_t c = s.at(pos + i).unicode();
        if (c < u'0' || c > u'9')
            return -1;
        value = value * 10 + (c - u'0');
    }
    return value;
}

bool charAt(const QString &s, qsizetype pos, char16_t expected)
{
    return pos < s.size() && s.at(pos).unicode() == expected;
}

// The width is a minimum: pad(7, 2) gives "07", and a longer number is not cut.
QString pad(int value, int width)
{
    return QStringLiteral("%1").arg(value, width, 10, QLatin1Char('0'));
}

} // namespace

// ---------------------------------------------------------------- errors

ParseError::ParseError(const std::string &message, std::size_t byteOffset)
    : std::runtime_error("JSON parse error at byte " + std::to_string(byteOffset) + ": " + message)
    , m_byteOffset(byteOffset)
{
}

// An empty key path means the value itself was wrong, and the message then starts with "value".
// The detail is kept apart from the message so nestedIn() can build a new message around a longer
// path.
TypeError::TypeError(const std::string &keyPath, const std::string &detail)
    : std::runtime_error((keyPath.empty() ? std::string("value") : "key \"" + keyPath + "\"") + ": " + detail)
    , m_keyPath(keyPath)
    , m_detail(detail)
{
}

// Returns a new error with the outer key put in front; this one is unchanged. "items" around
// "[3].id" gives "items[3].id", and "user" around "name" gives "user.name", as an index needs no
// dot before it.
TypeError TypeError::nestedIn(std::string_view outerKey) const
{
    std::string path(outerKey);
    if (!m_keyPath.empty()) {
        if (m_keyPath.front() != '[')
            path += '.';
        path += m_keyPath;
    }
    return TypeError(path, m_detail);
}

// The same for an array element: index 2 around "name" gives "[2].name", and around "[0]" gives
// "[2][0]".
TypeError TypeError::nestedIn(std::size_t outerIndex) const
{
    std::string path = indexPath(outerIndex);
    if (!m_keyPath.empty()) {
        if (m_keyPath.front() != '[')
            path += '.';
        path += m_keyPath;
    }
    return TypeError(path, m_detail);
}

// ---------------------------------------------------------------- parse / write

Value parse(std::string_view utf8)
{
    // Runs over the whole text first, so text nested too deeply is reported as such even when a
    // syntax error stands before that point.
    checkDepth(utf8);
    Value result;
    Builder builder(result);
    try {
        Value::sax_parse(utf8.begin(), utf8.end(), &builder, nlohmann::detail::input_format_t::json,
                         /*strict=*/true, /*ignore_comments=*/false);
    } catch (const ParseError &) {
        throw;
    } catch (const nlohmann::json::exception &e) {
        // Not expected (the builder reports errors itself); keep the promise
        // that parse only ever throws ParseError.
        throw ParseError(stripLibraryPrefix(e.what()), 0);
    }
    return result;
}

// A null pointer is read as empty text, which is not a JSON document and therefore throws
// ParseError.
Value parse(const char *utf8)
{
    return parse(std::string_view(utf8 ? utf8 : ""));
}

Value parse(const QByteArray &utf8)
{
    // The size is passed along, so the array needs no terminating zero.
    return parse(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
}

// Only ParseError becomes nullopt, and its position and message are lost; use parse() where they
// are needed.
std::optional<Value> tryParse(const QByteArray &utf8)
{
    try {
        return parse(utf8);
    } catch (const ParseError &) {
        return std::nullopt;
    }
}

std::string writeString(const Value &value, const WriteOptions &options)
{
    // Checked before the copy and the dump, so a value that cannot be written fails before any
    // text is made.
    checkWritable(value);
    Value sorted;
    // Points at the caller's value unless sorting is asked for, so the deep copy is paid for only
    // then.
    const Value *source = &value;
    if (options.sortedKeys) {
        sorted = sortedCopy(value);
        source = &sorted;
    }
    std::string out;
    try {
        // To the library -1 means compact output on one line, so a negative indent is raised to 0,
        // which still breaks lines. The strict handler makes a string that is not valid UTF-8 an
        // error instead of replacing its bytes.
        out = source->dump(options.pretty ? std::max(0, options.indent) : -1, ' ',
                           /*ensure_ascii=*/false, Value::error_handler_t::strict);
    } catch (const nlohmann::json::exception &e) {
        throw WriteError(stripLibraryPrefix(e.what()));
    }
    if (options.escapeSlashes) {
        // Outside strings the written text holds no '/', and the writer
        // never emits "\/" itself, so every '/' here belongs to a string.
        std::string escaped;
        escaped.reserve(out.size() + out.size() / 8);
        for (const char c : out) {
            if (c == '/')
                escaped += "\\/";
            else
                escaped += c;
        }
        out.swap(escaped);
    }
    return out;
}

// Equality by meaning: how an integer is stored and the order of object keys do not matter, while
// the order of array elements does.
bool equivalent(const Value &a, const Value &b)
{
    if (a.is_number_integer() && b.is_number_integer()) {
        // Both are integers; one may be signed and the other unsigned.
        const auto ai = asInt64(a);
        const auto bi = asInt64(b);
        // If only one of them fits int64, the optionals differ and the answer is false. If neither
        // fits, both are stored unsigned and are compared as such below.
        if (ai || bi)
            return ai == bi;
        return a.get<quint64>() == b.get<quint64>();
    }
    // The library's own comparison would call 1 and 1.0 equal; here an integer and a float differ.
    if (a.is_number_float() != b.is_number_float() || a.is_number_integer() != b.is_number_integer())
        return false;
    if (a.is_object() && b.is_object()) {
        if (a.size() != b.size())
            return false;
        // With equal sizes and unique keys, finding each key of a in b proves that the key sets
        // match, so b need not be walked too.
        for (auto it = a.begin(); it != a.end(); ++it) {
            const auto other = b.find(it.key());
            if (other == b.end() || !equivalent(it.value(), *other))
                return false;
        }
        return true;
    }
    if (a.is_array() && b.is_array()) {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (!equivalent(a[i], b[i]))
                return false;
        }
        return true;
    }
    // Reached by strings, booleans, nulls, two floats and values of different kinds. Arrays and
    // objects were handled above so that their numbers also follow the integer rules.
    return a == b;
}

QByteArray write(const Value &value, const WriteOptions &options)
{
    const std::string text = writeString(value, options);
    return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

// ---------------------------------------------------------------- Qt conversions

Value fromQString(const QString &text)
{
    return Value(text.toStdString());
}

QString toQString(const Value &value)
{
    // There is no key to name here; a caller that knows where the value stood can add it with
    // TypeError::nestedIn().
    if (!value.is_string())
        throwType({}, "string", value);
    return QString::fromStdString(value.get_ref<const std::string &>());
}

Value fromBase64(const QByteArray &bytes)
{
    return Value(bytes.toBase64().toStdString());
}

QByteArray base64Bytes(const Value &value)
{
    if (!value.is_string())
        throwType({}, "base64 string", value);
    const auto &text = value.get_ref<const std::string &>();
    // Requires full padding whatever the decoder would accept: "QQ==" gives the single byte "A",
    // while "QQ" is refused because its length is not a multiple of four.
    if (!isStrictBase64(text))
        throw TypeError({}, "invalid base64 text");
    auto decoded = QByteArray::fromBase64Encoding(QByteArray(text.data(), static_cast<qsizetype>(text.size())),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw TypeError({}, "invalid base64 text");
    return *decoded;
}

Value fromStringList(const QStringList &list)
{
    Value out = Value::array();
    for (const auto &s : list)
        out.push_back(s.toStdString());
    return out;
}

// All or nothing: one element that is not a string, null included, throws and no partial list is
// returned.
QStringList toStringList(const Value &value)
{
    if (!value.is_array())
        throwType({}, "array of strings", value);
    QStringList out;
    out.reserve(static_cast<qsizetype>(value.size()));
    for (std::size_t i = 0; i < value.size(); ++i) {
        const Value &item = value[i];
        // The index serves as the key path, so optStringList() can extend it: a bad fourth element
        // under "tags" is reported as "tags[3]".
        if (!item.is_string())
            throwType(indexPath(i), "string", item);
        out.append(QString::fromStdString(item.get_ref<const std::string &>()));
    }
    return out;
}

// ---------------------------------------------------------------- typed readers

std::optional<QString> optString(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throwType(key, "string", *v);
    return QString::fromStdString(v->get_ref<const std::string &>());
}

QString reqString(const Value &obj, std::string_view key)
{
    return required(optString(obj, key), key);
}

std::optional<qint64> optInt64(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    const auto result = asInt64(*v);
    if (!result) {
        // An unsigned value fails asInt64() only by being too large, so the message names the
        // range rather than the type. A float such as 3.0 gets the type error below.
        if (v->is_number_unsigned())
            throw TypeError(std::string(key), "integer out of int64 range");
        throwType(key, "integer", *v);
    }
    return result;
}

qint64 reqInt64(const Value &obj, std::string_view key)
{
    return required(optInt64(obj, key), key);
}

std::optional<quint64> optUInt64(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    const auto result = asUInt64(*v);
    if (!result) {
        // Unsigned values never fail asUInt64(), so an integer that gets here is negative.
        if (v->is_number_integer())
            throw TypeError(std::string(key), "negative integer where unsigned expected");
        throwType(key, "non-negative integer", *v);
    }
    return result;
}

quint64 reqUInt64(const Value &obj, std::string_view key)
{
    return required(optUInt64(obj, key), key);
}

std::optional<double> optDouble(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    const auto result = asDouble(*v);
    if (!result)
        throwType(key, "number", *v);
    return result;
}

double reqDouble(const Value &obj, std::string_view key)
{
    return required(optDouble(obj, key), key);
}

std::optional<bool> optBool(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_boolean())
        throwType(key, "boolean", *v);
    return v->get<bool>();
}

bool reqBool(const Value &obj, std::string_view key)
{
    return required(optBool(obj, key), key);
}

// Returns a deep copy that outlives obj. For a large array, reqArray() or member() avoids that
// cost.
std::optional<Value> optArray(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_array())
        throwType(key, "array", *v);
    return *v;
}

// The reference points into obj, so it must not be used after obj is destroyed or changed; passing
// a temporary leaves it dangling.
const Value &reqArray(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        throwMissing(key);
    if (!v->is_array())
        throwType(key, "array", *v);
    return *v;
}

std::optional<Value> optObject(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_object())
        throwType(key, "object", *v);
    return *v;
}

// The reference is tied to obj in the same way as the one from reqArray().
const Value &reqObject(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        throwMissing(key);
    if (!v->is_object())
        throwType(key, "object", *v);
    return *v;
}

std::optional<QStringList> optStringList(const Value &obj, std::string_view key)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    try {
        return toStringList(*v);
    } catch (const TypeError &e) {
        // toStringList() knows only the index, so the key is added here before the error goes on.
        throw e.nestedIn(key);
    }
}

QString stringOr(const Value &obj, std::string_view key, const QString &fallback)
{
    const Value *v = lookupLenient(obj, key);
    if (!v || !v->is_string())
        return fallback;
    return QString::fromStdString(v->get_ref<const std::string &>());
}

// Falls back also for floats and for integers above the int64 maximum; nothing is rounded or
// clamped to fit.
qint64 int64Or(const Value &obj, std::string_view key, qint64 fallback)
{
    const Value *v = lookupLenient(obj, key);
    if (!v)
        return fallback;
    return asInt64(*v).value_or(fallback);
}

bool boolOr(const Value &obj, std::string_view key, bool fallback)
{
    const Value *v = lookupLenient(obj, key);
    if (!v || !v->is_boolean())
        return fallback;
    return v->get<bool>();
}

// Integers are accepted and converted, so a document may write 2 for 2.0.
double doubleOr(const Value &obj, std::string_view key, double fallback)
{
    const Value *v = lookupLenient(obj, key);
    if (!v)
        return fallback;
    return asDouble(*v).value_or(fallback);
}

// The pointer leads into obj and shares its lifetime. It is null for an absent key, a null value
// and an obj that is not an object, so these cases cannot be told apart.
const Value *member(const Value &obj, std::string_view key)
{
    return lookupLenient(obj, key);
}

std::optional<QString> stringMember(const Value &obj, std::string_view key)
{
    const Value *v = lookupLenient(obj, key);
    if (!v || !v->is_string())
        return std::nullopt;
    return QString::fromStdString(v->get_ref<const std::string &>());
}

// True for an empty array, as no element breaks the rule.
bool isArrayOfObjects(const Value &value)
{
    if (!value.is_array())
        return false;
    for (const auto &element : value)
        if (!element.is_object())
            return false;
    return true;
}

// ---------------------------------------------------------------- dates

QString writeDate(const QDateTime &date, DateFormat format)
{
    if (!date.isValid())
        return {};
    // Converted first, so the closing Z is right whatever time zone the date was held in.
    const QDateTime utc = date.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    QString out = pad(d.year(), 4) + u'-' + pad(d.month(), 2) + u'-' + pad(d.day(), 2) + u'T'
        + pad(t.hour(), 2) + u':' + pad(t.minute(), 2) + u':' + pad(t.second(), 2);
    // Without this format the milliseconds are dropped, not rounded, so 09:07:02.945 is written as
    // 09:07:02Z.
    if (format == DateFormat::Milliseconds)
        out += u'.' + pad(t.msec(), 3);
    out += u'Z';
    return out;
}

// Accepts one fixed layout: the fields at set positions, then an optional fraction, then a
// required zone. Anything else, including text left over at the end, gives nullopt; the result is
// in UTC.
std::optional<QDateTime> readDate(const QString &text, bool allowFractional)
{
    // YYYY-MM-DDTHH:MM:SS
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    if (year < 0 || month < 0 || day < 0 || hour < 0 || minute < 0 || second < 0)
        return std::nullopt;
    if (!charAt(text, 4, u'-') || !charAt(text, 7, u'-') || !charAt(text, 10, u'T')
        || !charAt(text, 13, u':') || !charAt(text, 16, u':'))
        return std::nullopt;
    // The month is checked before daysInMonth() needs it. The day limit follows the year, so
    // 2024-02-29 passes and 2023-02-29 does not. A second of 60 is refused.
    if (year < 1 || month < 1 || month > 12 || day < 1 || day > QDate(year, month, 1).daysInMonth()
        || hour > 23 || minute > 59 || second > 59)
        return std::nullopt;

    qsizetype pos = 19;
    int msec = 0;
    if (charAt(text, pos, u'.')) {
        if (!allowFractional)
            return std::nullopt;
        ++pos;
        int count = 0;
        while (pos < text.size() && text.at(pos).unicode() >= u'0' && text.at(pos).unicode() <= u'9') {
            // Digits past the third are read over but not used, so ".1239" gives 123; this also
            // keeps a long fraction from overflowing msec.
            if (count < 3)
                msec = msec * 10 + (text.at(pos).unicode() - u'0');
            ++count;
            ++pos;
        }
        if (count == 0)
            return std::nullopt;
        // Scales a short fraction up to milliseconds: ".5" leaves 5 after one digit, and two more
        // steps make it 500.
        for (int i = count; i < 3; ++i)
            msec *= 10;
    }

    int offsetSeconds = 0;
    if (charAt(text, pos, u'Z')) {
        ++pos;
    } else if (charAt(text, pos, u'+') || charAt(text, pos, u'-')) {
        const int sign = text.at(pos).unicode() == u'-' ? -1 : 1;
        const int offHour = digitsAt(text, pos + 1, 2);
        const int offMinute = digitsAt(text, pos + 4, 2);
        if (offHour < 0 || offMinute < 0 || !charAt(text, pos + 3, u':') || offHour > 23 || offMinute > 59)
            return std::nullopt;
        // "+02:30" gives 9000 seconds and "-02:30" gives -9000.
        offsetSeconds = sign * (offHour * 3600 + offMinute * 60);
        // Steps over the sign and the five characters of HH:MM.
        pos += 6;
    } else {
        return std::nullopt;
    }
    if (pos != text.size())
        return std::nullopt;

    const QDate date(year, month, day);
    const QTime time(hour, minute, second, msec);
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    // Local wall time minus its offset is UTC.
    QDateTime result(date, time, Qt::UTC);
    // For 12:00:00+02:30 this takes away 9000 seconds and gives 09:30:00 UTC; a negative offset
    // moves the time later.
    result = result.addSecs(-offsetSeconds);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

Value dateValue(const QDateTime &date, DateFormat format)
{
    // writeDate() returns an empty string for an invalid date, which would end up in the document
    // unnoticed, so it is refused here.
    if (!date.isValid())
        throw WriteError("invalid date cannot be written as JSON");
    return fromQString(writeDate(date, format));
}

std::optional<QDateTime> optDate(const Value &obj, std::string_view key, bool allowFractional)
{
    const Value *v = lookup(obj, key);
    if (!v)
        return std::nullopt;
    if (!v->is_string())
        throwType(key, "date string", *v);
    const auto date = readDate(QString::fromStdString(v->get_ref<const std::string &>()), allowFractional);
    // Text that is present but unreadable is an error, not an absent date; only a missing or null
    // value gives nullopt.
    if (!date)
        throw TypeError(std::string(key), "not an ISO-8601 date");
    return date;
}

QDateTime reqDate(const Value &obj, std::string_view key, bool allowFractional)
{
    return required(optDate(obj, key, allowFractional), key);
}

// Counts from the UTC epoch, so the same moment gives the same number whatever zone the date is
// held in.
qint64 toEpochMs(const QDateTime &date)
{
    return date.toMSecsSinceEpoch();
}

QDateTime fromEpochMs(qint64 ms)
{
    return QDateTime::fromMSecsSinceEpoch(ms, Qt::UTC);
}

} // namespace Json
