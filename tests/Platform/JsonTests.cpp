/*
 * Checks JSON parsing, writing, typed readers and the Qt string, base64 and date conversions
 * against literal texts and values. The helpers at the top parse a literal, write a value to a
 * std::string, name a value's kind and build a UTC date, and the tests feed them from local tables
 * of cases. Where the content of an error matters, such as a key path or byte offset, a test
 * catches the exception itself, with ADD_FAILURE after the call so that a missing exception fails
 * too. The tests share no state, so they can run in any order.
 */
#include "oru/Platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <string>

namespace JsonTests {

namespace {

// A malformed literal throws Json::ParseError out of this helper. The rejection tests rely on
// that, and in any other test a typo in a literal fails the test instead of passing on a wrong
// value.
Json::Value J(const char *text)
{
    return Json::parse(text);
}

// Returns std::string so that a comparison with a char literal compares contents and a failure
// prints as text. With the default options the output is compact and keeps key order.
std::string W(const Json::Value &v, const Json::WriteOptions &o = {})
{
    return Json::write(v, o).toStdString();
}

// The unsigned check stands before the integer check, so a value that answers yes to both is named
// unsigned. Swapping the two could hide the difference that the number table tests between values
// up to 9223372036854775807 and those above it.
std::string kind(const Json::Value &v)
{
    if (v.is_boolean()) return "bool";
    if (v.is_number_unsigned()) return "unsigned";
    if (v.is_number_integer()) return "integer";
    if (v.is_number_float()) return "float";
    if (v.is_string()) return "string";
    if (v.is_null()) return "null";
    if (v.is_array()) return "array";
    if (v.is_object()) return "object";
    return "other";
}

// The milliseconds come last and default to zero, so whole-second cases can leave them out.
QDateTime utc(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

// ---------------------------------------------------------------- numbers and booleans

TEST(JsonNumbers, ParseKeepsIntegerFloatAndBooleanApartAndWritesThemBack)
{
    struct Case { const char *text; const char *kind; };
    // The border between the integer kinds lies at the top of qint64: 9223372036854775807 is still
    // an integer, and one more is unsigned. A fraction makes a float even when it is zero, so 3.0
    // and 100.0 stay apart from 3 and 100. The text serves as both input and expected output, so
    // each entry must already be in the form the writer produces.
    const Case cases[] = {
        {"0", "integer"},
        {"3", "integer"},
        {"-1", "integer"},
        {"9223372036854775807", "integer"},
        {"-9223372036854775808", "integer"},
        {"9223372036854775808", "unsigned"},
        {"18446744073709551615", "unsigned"},
        {"3.0", "float"},
        {"3.5", "float"},
        {"-0.0", "float"},
        {"0.1", "float"},
        {"100.0", "float"},
        {"true", "bool"},
        {"false", "bool"},
        {"[true,1,1.0]", "array"},
    };
    for (const auto &c : cases) {
        const auto v = J(c.text);
        EXPECT_EQ(kind(v), c.kind) << c.text;
        EXPECT_EQ(W(v), c.text) << c.text;
    }
}

TEST(JsonNumbers, ExtremeIntegersHoldTheirExactValue)
{
    // Reading with get and comparing with the numeric limits checks the stored value itself. A
    // round trip through text alone would not show which type holds the number.
    EXPECT_EQ(J("9223372036854775807").get<qint64>(), std::numeric_limits<qint64>::max());
    EXPECT_EQ(J("-9223372036854775808").get<qint64>(), std::numeric_limits<qint64>::min());
    EXPECT_EQ(J("18446744073709551615").get<quint64>(), std::numeric_limits<quint64>::max());
    // Built values write exactly too.
    EXPECT_EQ(W(Json::Value(std::numeric_limits<qint64>::min())), "-9223372036854775808");
    EXPECT_EQ(W(Json::Value(std::numeric_limits<quint64>::max())), "18446744073709551615");
    // 2^53 + 1 is not representable as a double; it must survive unchanged.
    EXPECT_EQ(W(J("9007199254740993")), "9007199254740993");
}

TEST(JsonNumbers, FloatsWriteWithFractionOrExponent)
{
    struct Case { double value; const char *expected; };
    // A whole double keeps its ".0", because "3" would read back as an integer. 1e300 is told
    // apart by its exponent, and negative zero keeps its sign.
    const Case cases[] = {
        {3.0, "3.0"}, {3.5, "3.5"}, {-2.0, "-2.0"}, {0.1, "0.1"}, {1e300, "1e+300"}, {-0.0, "-0.0"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(W(Json::Value(c.value)), c.expected) << c.expected;
    // These guard the comparison that other tests lean on: a boolean does not equal the number 1,
    // and an integer does not equal a float whose whole part matches.
    EXPECT_NE(J("true"), J("1"));
    EXPECT_NE(J("3"), J("3.5"));
}

TEST(JsonNumbers, NonFiniteNumbersCannotBeWritten)
{
    // JSON has no literal for NaN or the infinities, so the writer must throw rather than put out
    // text that cannot be read back.
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double d : bad) {
        EXPECT_THROW(Json::write(Json::Value(d)), Json::WriteError);
        // The null is a placeholder that the loop overwrites with the bad number, two containers
        // deep. This shows that the check reaches nested values, in the compact form as well as in
        // the pretty form with sorted keys.
        Json::Value nested = J(R"({"a":[1,{"b":null}]})");
        nested["a"][1]["b"] = d;
        EXPECT_THROW(Json::write(nested), Json::WriteError);
        EXPECT_THROW(Json::write(nested, {.pretty = true, .sortedKeys = true}), Json::WriteError);
    }
}

// ---------------------------------------------------------------- writing

TEST(JsonWrite, CompactAndPrettyOutputIsByteExact)
{
    const auto value = J(R"( { "a" : 1, "b" : [ 1, 2 ], "c" : { }, "d" : [ ], "e" : { "f" : "g\n\"\\\u0001" } } )");
    struct Case { Json::WriteOptions options; const char *expected; };
    // Byte-exact expectations fix the details of the pretty form: two spaces per level unless
    // indent says otherwise, one space after the colon, no newline at the end, and empty
    // containers kept on one line as {} and [].
    const Case cases[] = {
        {{}, R"({"a":1,"b":[1,2],"c":{},"d":[],"e":{"f":"g\n\"\\\u0001"}})"},
        {{.pretty = true},
         "{\n"
         "  \"a\": 1,\n"
         "  \"b\": [\n"
         "    1,\n"
         "    2\n"
         "  ],\n"
         "  \"c\": {},\n"
         "  \"d\": [],\n"
         "  \"e\": {\n"
         "    \"f\": \"g\\n\\\"\\\\\\u0001\"\n"
         "  }\n"
         "}"},
        {{.pretty = true, .indent = 4},
         "{\n"
         "    \"a\": 1,\n"
         "    \"b\": [\n"
         "        1,\n"
         "        2\n"
         "    ],\n"
         "    \"c\": {},\n"
         "    \"d\": [],\n"
         "    \"e\": {\n"
         "        \"f\": \"g\\n\\\"\\\\\\u0001\"\n"
         "    }\n"
         "}"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(W(value, c.options), c.expected);
    // Pretty printing adds no line break to a top-level value that has no members to lay out.
    EXPECT_EQ(W(J("[]"), {.pretty = true}), "[]");
    EXPECT_EQ(W(J("\"x\""), {.pretty = true}), "\"x\"");
}

TEST(JsonWrite, KeepsKeyOrderUnlessSortedKeysWhichSortsEveryLevelByUtf8Bytes)
{
    // U+FF5E sorts before U+1F600 in UTF-8 (EF.. < F0..) but after it in UTF-16 (FF5E > D83D).
    const auto value = J("{\"b\":1,\"\xf0\x9f\x98\x80\":2,\"\xef\xbd\x9e\":3,\"a\":{\"d\":1,\"c\":2},"
                         "\"Z\":[{\"y\":1,\"x\":{\"q\":0,\"p\":0}}],\"\xc3\xa9\":0}");
    EXPECT_EQ(W(value), "{\"b\":1,\"\xf0\x9f\x98\x80\":2,\"\xef\xbd\x9e\":3,\"a\":{\"d\":1,\"c\":2},"
                        "\"Z\":[{\"y\":1,\"x\":{\"q\":0,\"p\":0}}],\"\xc3\xa9\":0}");
    // Sorting follows the first bytes of the keys: Z is 5A, a is 61, b is 62, then come C3, EF and
    // F0. Capital Z therefore precedes the small letters. The object inside the array is sorted as
    // well, x before y and p before q, while array elements keep their places.
    EXPECT_EQ(W(value, {.sortedKeys = true}),
              "{\"Z\":[{\"x\":{\"p\":0,\"q\":0},\"y\":1}],\"a\":{\"c\":2,\"d\":1},\"b\":1,"
              "\"\xc3\xa9\":0,\"\xef\xbd\x9e\":3,\"\xf0\x9f\x98\x80\":2}");
    // Nine characters cover the opening brace, the newline, two spaces, the quoted Z, the colon
    // and the space, which is enough to see that sorting also works together with pretty printing.
    EXPECT_EQ(W(value, {.pretty = true, .sortedKeys = true}).substr(0, 9), "{\n  \"Z\": ");
    // The caller's value keeps its order.
    EXPECT_EQ(value.begin().key(), "b");

    // Members added by assignment keep the order in which they were added, just like parsed ones,
    // and sorting at write time puts alpha first.
    Json::Value built = Json::Value::object();
    built["zeta"] = 1;
    built["alpha"] = 2;
    EXPECT_EQ(W(built), R"({"zeta":1,"alpha":2})");
    EXPECT_EQ(W(built, {.sortedKeys = true}), R"({"alpha":2,"zeta":1})");
}

TEST(JsonWrite, EscapeSlashesTouchesOnlyStrings)
{
    // Key, value and array element with slashes; a string holding a backslash before a slash.
    const auto value = J(R"({"a/b":"http://x/y","n":[1,"/",2.5],"k":"\\/"})");
    struct Case { Json::WriteOptions options; const char *expected; };
    // The value of k is a backslash followed by a slash. The backslash is written as two
    // characters in either mode, and with the option on the slash becomes two as well, which gives
    // four in all. The option applies to keys too, as a/b shows.
    const Case cases[] = {
        {{}, R"({"a/b":"http://x/y","n":[1,"/",2.5],"k":"\\/"})"},
        {{.escapeSlashes = true}, R"({"a\/b":"http:\/\/x\/y","n":[1,"\/",2.5],"k":"\\\/"})"},
        {{.pretty = true, .sortedKeys = true, .escapeSlashes = true},
         "{\n  \"a\\/b\": \"http:\\/\\/x\\/y\",\n  \"k\": \"\\\\\\/\",\n  \"n\": [\n    1,\n    \"\\/\",\n    2.5\n  ]\n}"},
    };
    for (const auto &c : cases) {
        const auto out = Json::write(value, c.options);
        EXPECT_EQ(out.toStdString(), c.expected);
        // In JSON an escaped slash stands for a plain slash, so the option changes the bytes but
        // not the value.
        EXPECT_TRUE(Json::equivalent(Json::parse(out), value)) << "escaped output reads back to the same value";
    }
}

TEST(JsonWrite, Utf8TextIsWrittenRawAndInvalidUtf8IsRefused)
{
    const QString text = QStringLiteral(u"h\u00e9llo \u2713 \U0001F600");
    const auto value = Json::fromQString(text);
    EXPECT_EQ(Json::write(value), "\"" + text.toUtf8() + "\"");
    EXPECT_EQ(Json::toQString(Json::parse(Json::write(value))), text);
    // \u escapes (including a surrogate pair) read to the same text and write back raw.
    const auto escaped = J(R"("h\u00e9llo \u2713 \ud83d\ude00")");
    EXPECT_EQ(Json::toQString(escaped), text);
    EXPECT_EQ(Json::write(escaped), Json::write(value));

    // The byte FF cannot occur in UTF-8, and C3 alone is a lead byte without its second byte. The
    // key is stored without complaint and refused when writing, so code that builds values from
    // raw bytes must expect the error at the write call.
    EXPECT_THROW(Json::write(Json::Value(std::string("ab\xff"))), Json::WriteError);
    Json::Value badKey = Json::Value::object();
    badKey[std::string("\xc3")] = 1;
    EXPECT_THROW(Json::write(badKey), Json::WriteError);
}

TEST(JsonWrite, EquivalenceIgnoresKeyOrderButKeepsIntegersApartFromFloats)
{
    struct Case { const char *a; const char *b; bool same; };
    const Case cases[] = {
        {R"({"a":1,"b":{"c":[1,{"x":1,"y":2}]}})", R"({"b":{"c":[1,{"y":2,"x":1}]},"a":1})", true},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
        {"[1,2]", "[2,1]", false},
        {"3", "3.0", false},
        {"3.0", "3.0", true},
        {"1", "true", false},
        {"18446744073709551615", "18446744073709551615", true},
        {"null", "null", true},
        {"\"a\"", "\"a\"", true},
        {"\"a\"", "\"b\"", false},
    };
    for (const auto &c : cases) {
        // Each pair is compared both ways round. A comparison that looked up just the left side's
        // keys on the right would accept {"a":1} against {"a":1,"b":2}, and one of the two
        // directions would expose it.
        EXPECT_EQ(Json::equivalent(J(c.a), J(c.b)), c.same) << c.a << " vs " << c.b;
        EXPECT_EQ(Json::equivalent(J(c.b), J(c.a)), c.same) << c.b << " vs " << c.a;
    }
    // The library's own == compares object keys in order.
    EXPECT_NE(J(R"({"a":1,"b":2})"), J(R"({"b":2,"a":1})"));
}

// ---------------------------------------------------------------- parsing

TEST(JsonParse, RejectsMalformedInput)
{
    // These cover input that ends early, text after the value, loose syntax such as comments,
    // single quotes and trailing commas, and bytes that are not valid UTF-8. 01 is refused for its
    // leading zero and 1e400 because it exceeds the range of a double.
    const char *const cases[] = {
        "",
        "   ",
        "{",
        "[1,2",
        "{\"a\":1",
        "\"abc",
        "{\"a\":1} x",
        "[1] [2]",
        "1 2",
        "tru",
        "[1,]",
        "{\"a\" 1}",
        "{a:1}",
        "'a'",
        "NaN",
        "01",
        "1e400",
        "// note\n1",
        "\"\\ud800\"",      // lone surrogate escape
        "\"a\tb\"",         // raw control character
        "\"\xff\"",         // invalid UTF-8 byte
        "\"\xc3\"",         // truncated sequence
        "\"\xc0\xaf\"",     // overlong encoding
        "\"\xed\xa0\x80\"", // encoded surrogate
    };
    for (const char *text : cases) {
        EXPECT_THROW(J(text), Json::ParseError) << text;
        // tryParse must refuse the same inputs as parse, but by returning an empty optional
        // instead of throwing.
        EXPECT_FALSE(Json::tryParse(QByteArray(text)).has_value()) << text;
    }
}

TEST(JsonParse, ReportsTheByteOffsetOfTheFault)
{
    struct Case { const char *text; std::size_t offset; };
    // Offsets count bytes from zero and point at the first byte that does not fit. In "[1] x" the
    // bracket, digit, bracket and space take 0 to 3, so the x is at 4. In the third case the byte
    // FF follows a bracket, a quote and two letters, which is 4 again.
    const Case cases[] = {
        {"[1] x", 4},
        {"{\"a\":1}}", 7},
        {"[\"ab\xff\"]", 4},
        {"[1,?]", 3},
    };
    for (const auto &c : cases) {
        try {
            J(c.text);
            ADD_FAILURE() << "accepted " << c.text;
        } catch (const Json::ParseError &e) {
            EXPECT_EQ(e.byteOffset(), c.offset) << c.text << ": " << e.what();
        }
    }
}

TEST(JsonParse, AcceptsSurroundingWhitespaceAndRefusesExcessiveNesting)
{
    EXPECT_EQ(W(J(" \n\t[1] \r\n")), "[1]");
    EXPECT_EQ(W(Json::parse(std::string("[2]"))), "[2]");
    EXPECT_EQ(W(Json::parse(QByteArray("[3]"))), "[3]");
    const auto optional = Json::tryParse(QByteArray(R"({"a":[]})"));
    ASSERT_TRUE(optional.has_value());
    EXPECT_EQ(W(*optional), R"({"a":[]})");

    // Builds an array nested to the given depth, so nested(2) is [[]]. Its result is valid JSON at
    // any depth from one up, so a refusal can come from the depth limit alone.
    const auto nested = [](int depth) {
        return QByteArray(depth, '[') + QByteArray(depth, ']');
    };
    // 512 levels are the deepest accepted and 513 the first refused. The depth of 100000 must end
    // in the same ParseError and not in an exhausted stack.
    EXPECT_NO_THROW(Json::parse(nested(512)));
    EXPECT_THROW(Json::parse(nested(513)), Json::ParseError);
    EXPECT_THROW(Json::parse(nested(100000)), Json::ParseError);
    // Brackets inside strings do not count.
    const QByteArray inString = "\"" + QByteArray(2000, '[') + "\"";
    EXPECT_EQ(Json::parse(inString).get<std::string>().size(), 2000u);
}

// ---------------------------------------------------------------- typed readers

TEST(JsonReaders, EachReaderAcceptsOnlyItsTypes)
{
    // "!" = TypeError, "-" = nullopt, otherwise the value read.
    using Reader = std::function<std::string(const Json::Value &)>;
    // Turns the optional of any reader into text so that one table can hold all results. The
    // branches are chosen at compile time because a QString cannot be streamed to a
    // std::ostringstream. Booleans are spelled out, since the stream would print 1 and blur them
    // with numbers.
    const auto show = [](const auto &opt) -> std::string {
        if (!opt) return "-";
        if constexpr (std::is_same_v<std::decay_t<decltype(*opt)>, QString>) return opt->toStdString();
        else if constexpr (std::is_same_v<std::decay_t<decltype(*opt)>, bool>) return *opt ? "true" : "false";
        else {
            std::ostringstream s;
            s << *opt;
            return s.str();
        }
    };
    const auto guard = [&](auto read) -> Reader {
        // Captures by copy because the returned function outlives the parameter read; a reference
        // to it would dangle once guard returns.
        return [=](const Json::Value &obj) -> std::string {
            try {
                return show(read(obj));
            } catch (const Json::TypeError &e) {
                // The path is checked here for each refusal in the table, so a wrong key path
                // fails even where the "!" itself is expected.
                EXPECT_EQ(e.keyPath(), "k");
                return "!";
            }
        };
    };
    // The order must match the columns of the table below, because the loop pairs reader r with
    // expected[r].
    const Reader readers[] = {
        guard([](const Json::Value &o) { return Json::optInt64(o, "k"); }),
        guard([](const Json::Value &o) { return Json::optUInt64(o, "k"); }),
        guard([](const Json::Value &o) { return Json::optDouble(o, "k"); }),
        guard([](const Json::Value &o) { return Json::optBool(o, "k"); }),
        guard([](const Json::Value &o) { return Json::optString(o, "k"); }),
    };
    struct Case { const char *value; const char *expected[5]; };
    // An integer is accepted as a double, but 3.0 is not accepted as an integer, and a boolean is
    // never a number. A negative value fails for UInt64, and a value above the qint64 range fails
    // for Int64. The doubles look rounded because the stream prints six significant digits, as in
    // 9.22337e+18; the values read are not cut to that.
    const Case cases[] = {
        //  value                    Int64                   UInt64                  Double   Bool     String
        {"3",                      {"3",                    "3",                    "3",     "!",     "!"}},
        {"-7",                     {"-7",                   "!",                    "-7",    "!",     "!"}},
        {"3.0",                    {"!",                    "!",                    "3",     "!",     "!"}},
        {"3.5",                    {"!",                    "!",                    "3.5",   "!",     "!"}},
        {"9223372036854775807",    {"9223372036854775807",  "9223372036854775807",  "9.22337e+18", "!", "!"}},
        {"-9223372036854775808",   {"-9223372036854775808", "!",                    "-9.22337e+18", "!", "!"}},
        {"9223372036854775808",    {"!",                    "9223372036854775808",  "9.22337e+18", "!", "!"}},
        {"18446744073709551615",   {"!",                    "18446744073709551615", "1.84467e+19", "!", "!"}},
        {"true",                   {"!",                    "!",                    "!",     "true",  "!"}},
        {"false",                  {"!",                    "!",                    "!",     "false", "!"}},
        {"0",                      {"0",                    "0",                    "0",     "!",     "!"}},
        {"\"3\"",                  {"!",                    "!",                    "!",     "!",     "3"}},
        {"\"\"",                   {"!",                    "!",                    "!",     "!",     ""}},
        {"null",                   {"-",                    "-",                    "-",     "-",     "-"}},
        {"[1]",                    {"!",                    "!",                    "!",     "!",     "!"}},
        {"{}",                     {"!",                    "!",                    "!",     "!",     "!"}},
    };
    for (const auto &c : cases) {
        const auto obj = J((std::string(R"({"k":)") + c.value + "}").c_str());
        for (int r = 0; r < 5; ++r)
            EXPECT_EQ(readers[r](obj), c.expected[r]) << c.value << " reader " << r;
    }
    // Absent reads as nullopt for every reader.
    for (const auto &read : readers)
        EXPECT_EQ(read(J(R"({"other":1})")), "-");
}

TEST(JsonReaders, RequiredReadersRefuseAbsentAndNull)
{
    const auto obj = J(R"({"s":"x","i":-5,"u":5,"d":2.5,"b":false,"n":null,"a":[1],"o":{"p":1}})");
    EXPECT_EQ(Json::reqString(obj, "s"), QStringLiteral("x"));
    EXPECT_EQ(Json::reqInt64(obj, "i"), -5);
    EXPECT_EQ(Json::reqUInt64(obj, "u"), 5u);
    EXPECT_EQ(Json::reqDouble(obj, "d"), 2.5);
    EXPECT_EQ(Json::reqBool(obj, "b"), false);
    EXPECT_EQ(W(Json::reqArray(obj, "a")), "[1]");
    EXPECT_EQ(W(Json::reqObject(obj, "o")), R"({"p":1})");
    EXPECT_EQ(W(*Json::optArray(obj, "a")), "[1]");
    EXPECT_EQ(W(*Json::optObject(obj, "o")), R"({"p":1})");

    // A missing key and a null value are treated alike: the required readers throw and name the
    // key, and the optional ones return empty.
    for (const char *key : {"missing", "n"}) {
        const std::function<void()> reads[] = {
            [&] { Json::reqString(obj, key); }, [&] { Json::reqInt64(obj, key); },
            [&] { Json::reqUInt64(obj, key); }, [&] { Json::reqDouble(obj, key); },
            [&] { Json::reqBool(obj, key); },   [&] { Json::reqArray(obj, key); },
            [&] { Json::reqObject(obj, key); }, [&] { Json::reqDate(obj, key); },
        };
        for (const auto &read : reads) {
            // EXPECT_THROW would show just the type of the exception; catching it here also lets
            // the test check which key it names.
            try {
                read();
                ADD_FAILURE() << "no error for " << key;
            } catch (const Json::TypeError &e) {
                EXPECT_EQ(e.keyPath(), key);
            }
        }
        EXPECT_FALSE(Json::optArray(obj, key));
        EXPECT_FALSE(Json::optObject(obj, key));
        EXPECT_FALSE(Json::optStringList(obj, key));
    }
    // Optional covers absence and null, not a wrong type: an object where an array is expected
    // still throws.
    EXPECT_THROW(Json::optArray(obj, "o"), Json::TypeError);
    EXPECT_THROW(Json::optObject(obj, "a"), Json::TypeError);
    EXPECT_THROW(Json::reqArray(obj, "s"), Json::TypeError);
    // Reading keys from something that is not an object is a type error too.
    EXPECT_THROW(Json::optString(J("[1]"), "s"), Json::TypeError);
    EXPECT_THROW(Json::optInt64(J("null"), "i"), Json::TypeError);
}

TEST(JsonReaders, LenientReadersFallBackOnAbsentNullOrWrongType)
{
    const auto obj = J(R"({"s":"x","i":7,"f":3.5,"big":18446744073709551615,"b":true,"one":1,"n":null})");
    struct Case { const char *key; QString str; qint64 i; bool b; double d; };
    // The big value is beyond qint64, so int64Or falls back, while doubleOr reads it; the literal
    // in the table rounds to the same double, so plain equality holds. The number 1 does not count
    // as true, and true does not count as 1. A number with a fraction is not cut down to an
    // integer.
    const Case cases[] = {
        // key     stringOr("fb")          int64Or(-1) boolOr(false) doubleOr(-1)
        {"s",      QStringLiteral("x"),    -1,         false,        -1},
        {"i",      QStringLiteral("fb"),   7,          false,        7},
        {"f",      QStringLiteral("fb"),   -1,         false,        3.5},
        {"big",    QStringLiteral("fb"),   -1,         false,        18446744073709551615.0},
        {"b",      QStringLiteral("fb"),   -1,         true,         -1},
        {"one",    QStringLiteral("fb"),   1,          false,        1},
        {"n",      QStringLiteral("fb"),   -1,         false,        -1},
        {"absent", QStringLiteral("fb"),   -1,         false,        -1},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Json::stringOr(obj, c.key, QStringLiteral("fb")), c.str) << c.key;
        EXPECT_EQ(Json::int64Or(obj, c.key, -1), c.i) << c.key;
        EXPECT_EQ(Json::boolOr(obj, c.key, false), c.b) << c.key;
        EXPECT_EQ(Json::doubleOr(obj, c.key, -1), c.d) << c.key;
    }
    // The fallback also applies when the value searched is not an object at all, where the
    // optional readers would throw.
    EXPECT_EQ(Json::int64Or(J("[]"), "i", 9), 9);
    EXPECT_EQ(Json::stringOr(J("\"s\""), "s", QStringLiteral("fb")), QStringLiteral("fb"));
}

TEST(JsonReaders, LenientLookupsTreatNullAndNonObjectsAsAbsent)
{
    const auto obj = J(R"({"s":"x","e":"","i":7,"o":{"k":1},"n":null})");
    struct Case { const char *key; bool found; std::optional<QString> str; };
    // An empty string is found and returned, which differs from nullopt. A null member counts as
    // absent, and a member of another type is found by member but gives nullopt from stringMember.
    const Case cases[] = {
        {"s", true, QStringLiteral("x")},
        {"e", true, QString()},
        {"i", true, std::nullopt},
        {"o", true, std::nullopt},
        {"n", false, std::nullopt},
        {"absent", false, std::nullopt},
    };
    for (const auto &c : cases) {
        const Json::Value *found = Json::member(obj, c.key);
        EXPECT_EQ(found != nullptr, c.found) << c.key;
        if (found) {
            // Comparing addresses shows that member points into the object itself and makes no
            // copy, so the pointer must not outlive the object. The lookup by index runs just for
            // keys that were found.
            EXPECT_EQ(found, &obj[c.key]) << c.key;
        }
        EXPECT_EQ(Json::stringMember(obj, c.key), c.str) << c.key;
    }
    EXPECT_EQ(Json::member(J("[1]"), "s"), nullptr);
    EXPECT_EQ(Json::stringMember(J("\"s\""), "s"), std::nullopt);

    // An empty array passes because no element breaks the rule, while a single null among the
    // objects is enough to fail.
    EXPECT_TRUE(Json::isArrayOfObjects(J("[]")));
    EXPECT_TRUE(Json::isArrayOfObjects(J(R"([{},{"a":1}])")));
    EXPECT_FALSE(Json::isArrayOfObjects(J(R"([{},null])")));
    EXPECT_FALSE(Json::isArrayOfObjects(J(R"({"a":{}})")));
}

TEST(JsonReaders, NestedDecodingNamesTheFullKeyPath)
{
    const auto obj = J(R"({"plan":{"steps":[{"title":"a"},{"title":7}]}})");
    const auto decodeStep = [](const Json::Value &step) { return Json::reqString(step, "title"); };
    const auto decodePlan = [&](const Json::Value &plan) {
        QStringList titles;
        const auto &steps = Json::reqArray(plan, "steps");
        for (std::size_t i = 0; i < steps.size(); ++i)
            titles << Json::nested("steps", [&] { return Json::nested(i, [&] { return decodeStep(steps[i]); }); });
        return titles;
    };
    try {
        Json::nested("plan", [&] { return decodePlan(Json::reqObject(obj, "plan")); });
        ADD_FAILURE() << "wrong type accepted";
    } catch (const Json::TypeError &e) {
        EXPECT_EQ(e.keyPath(), "plan.steps[1].title");
        EXPECT_EQ(e.detail(), "expected string, found integer");
        EXPECT_STREQ(e.what(), "key \"plan.steps[1].title\": expected string, found integer");
    }
    // No error: the value passes through.
    const auto good = J(R"({"steps":[{"title":"a"}]})");
    EXPECT_EQ(Json::nested("plan", [&] { return decodePlan(good); }), QStringList{QStringLiteral("a")});
    // A bare value error nested in an index.
    try {
        // The explicit std::size_t makes this an index and not a key. toQString knows no key, so
        // the path consists of the index alone.
        Json::nested(std::size_t(3), [&] { return Json::toQString(J("1")); });
        ADD_FAILURE();
    } catch (const Json::TypeError &e) {
        EXPECT_EQ(e.keyPath(), "[3]");
    }
}

// ---------------------------------------------------------------- Qt conversions

TEST(JsonQt, StringsListsAndBase64)
{
    EXPECT_THROW(Json::toQString(J("1")), Json::TypeError);
    EXPECT_THROW(Json::toQString(J("null")), Json::TypeError);

    // The null QString in the middle is written as an empty JSON string and compares equal after
    // reading back, since Qt treats null and empty strings as equal.
    const QStringList list{QStringLiteral("a"), QString(), QStringLiteral(u"\u00e9/\U0001F600")};
    const auto listValue = Json::fromStringList(list);
    EXPECT_EQ(Json::write(listValue), QByteArray("[\"a\",\"\",\"") + QStringLiteral(u"\u00e9/\U0001F600").toUtf8() + "\"]");
    EXPECT_EQ(Json::toStringList(listValue), list);
    EXPECT_EQ(Json::write(Json::fromStringList({})), "[]");
    EXPECT_THROW(Json::toStringList(J(R"(["a",1])")), Json::TypeError);
    EXPECT_THROW(Json::toStringList(J(R"("a")")), Json::TypeError);
    EXPECT_EQ(*Json::optStringList(J(R"({"l":["x"]})"), "l"), QStringList{QStringLiteral("x")});
    // The error names the element as well as the key: the null is at index 1 of l.
    try {
        Json::optStringList(J(R"({"l":["x",null]})"), "l");
        ADD_FAILURE() << "mixed list accepted";
    } catch (const Json::TypeError &e) {
        EXPECT_EQ(e.keyPath(), "l[1]");
    }

    struct Case { QByteArray bytes; const char *text; };
    // Explicit lengths are needed because a plain char literal would end at its first zero byte.
    // The sizes cover each padding: one byte gives two signs, two bytes give one, three give none.
    // The bytes FB FF BF split into the six-bit groups 62, 63, 62, 63, which are the + and / of
    // the standard alphabet.
    const Case cases[] = {
        {QByteArray(), ""},
        {QByteArray("\x00", 1), "AA=="},
        {QByteArray("\x00\x01", 2), "AAE="},
        {QByteArray("\x00\x01\x02\xff", 4), "AAEC/w=="},
        {QByteArray("\xfb\xff\xbf", 3), "+/+/"},
    };
    for (const auto &c : cases) {
        const auto v = Json::fromBase64(c.bytes);
        EXPECT_EQ(v.get<std::string>(), c.text);
        EXPECT_EQ(Json::base64Bytes(v), c.bytes) << c.text;
    }
    // Decoding is strict: missing or misplaced padding, spaces, line breaks, the URL alphabet with
    // - and _, and data after the padding are all errors and are not skipped.
    const char *const invalid[] = {"AAE", "AA=E", "A===", "====", "A@==", "AAEC/w== ", " AAE=", "AA\nE=", "-_-_", "AAEC/w==AA=="};
    for (const char *text : invalid)
        EXPECT_THROW(Json::base64Bytes(Json::Value(text)), Json::TypeError) << text;
    EXPECT_THROW(Json::base64Bytes(J("5")), Json::TypeError);
}

// ---------------------------------------------------------------- dates

TEST(JsonDates, WritesUtcWithSecondsOrMilliseconds)
{
    struct Case { QDateTime date; const char *seconds; const char *millis; };
    // Milliseconds are dropped, not rounded, in the short form: 999 leaves the second as it is.
    // Years are padded to four digits. Offsets are converted before writing, which can change the
    // day and year: 00:30 on 1 January at one hour ahead becomes 23:30 on 31 December.
    const Case cases[] = {
        {utc(2026, 12, 14, 5, 6, 1, 123), "2026-12-14T05:06:01Z", "2026-12-14T05:06:01.123Z"},
        {utc(2026, 12, 14, 5, 6, 1, 7), "2026-12-14T05:06:01Z", "2026-12-14T05:06:01.007Z"},
        {utc(42, 1, 2, 3, 4, 5), "0042-01-02T03:04:05Z", "0042-01-02T03:04:05.000Z"},
        {QDateTime(QDate(2027, 1, 1), QTime(0, 30, 0), Qt::OffsetFromUTC, 3600),
         "2026-12-31T23:30:00Z", "2026-12-31T23:30:00.000Z"},
        {QDateTime(QDate(2026, 6, 1), QTime(22, 0, 0, 999), Qt::OffsetFromUTC, -5 * 3600 - 1800),
         "2026-06-02T03:30:00Z", "2026-06-02T03:30:00.999Z"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Json::writeDate(c.date), QString::fromLatin1(c.seconds));
        EXPECT_EQ(Json::writeDate(c.date, Json::DateFormat::Milliseconds), QString::fromLatin1(c.millis));
        EXPECT_EQ(Json::dateValue(c.date).get<std::string>(), c.seconds);
    }
    // An invalid date gives an empty string from writeDate but an error from dateValue, so an
    // empty text cannot slip into a JSON document as a date.
    EXPECT_EQ(Json::writeDate(QDateTime()), QString());
    EXPECT_THROW(Json::dateValue(QDateTime()), Json::WriteError);
}

TEST(JsonDates, ReadsStrictIsoWithZoneConvertedToUtc)
{
    struct Case { const char *text; QDateTime expected; };
    // The offset is subtracted to reach UTC: 05:06:01+02:00 becomes 03:06:01, and -05:30 becomes
    // 10:36:01. Such a shift may cross into another day or year. The year 2000 is a leap year
    // because it divides by 400.
    const Case cases[] = {
        {"2026-12-14T05:06:01Z", utc(2026, 12, 14, 5, 6, 1)},
        {"2026-12-14T05:06:01+02:00", utc(2026, 12, 14, 3, 6, 1)},
        {"2026-12-14T05:06:01-05:30", utc(2026, 12, 14, 10, 36, 1)},
        {"2026-12-14T05:06:01-00:00", utc(2026, 12, 14, 5, 6, 1)},
        {"2026-12-31T23:30:00-01:00", utc(2027, 1, 1, 0, 30, 0)},
        {"2026-01-01T00:30:00+01:00", utc(2025, 12, 31, 23, 30, 0)},
        {"2024-02-29T12:00:00Z", utc(2024, 2, 29, 12, 0, 0)},
        {"2000-02-29T00:00:00Z", utc(2000, 2, 29, 0, 0, 0)},
        {"0001-01-01T00:00:00Z", utc(1, 1, 1, 0, 0, 0)},
        {"9999-12-31T23:59:59Z", utc(9999, 12, 31, 23, 59, 59)},
        {"1970-01-01T00:00:00Z", utc(1970, 1, 1, 0, 0, 0)},
    };
    for (const auto &c : cases) {
        const auto read = Json::readDate(QString::fromLatin1(c.text));
        ASSERT_TRUE(read.has_value()) << c.text;
        EXPECT_EQ(*read, c.expected) << c.text;
        // Equality of QDateTime compares the moment and not how it is expressed, so the UTC form
        // needs a check of its own.
        EXPECT_EQ(read->timeSpec(), Qt::UTC) << c.text;
        EXPECT_EQ(Json::writeDate(*read), Json::writeDate(c.expected)) << c.text;
    }
}

TEST(JsonDates, RejectsAnythingElse)
{
    const char *const cases[] = {
        "",
        "2026-12-14",
        "2026-12-14T05:06:01",          // no zone
        "2026-12-14T05:06Z",            // no seconds
        "2026-12-14 05:06:01Z",         // space
        "2026-12-14t05:06:01Z",         // lowercase t
        "2026-12-14T05:06:01z",         // lowercase z
        " 2026-12-14T05:06:01Z",
        "2026-12-14T05:06:01Z ",
        "2026-12-14T05:06:01ZZ",
        "2026-12-14T05:06:01.123Z",     // fraction not allowed here
        "2026-12-14T05:06:01+0200",
        "2026-12-14T05:06:01+02",
        "2026-12-14T05:06:01+2:00",
        "2026-12-14T05:06:01+24:00",
        "2026-12-14T05:06:01+02:60",
        "2026-12-14T05:06:01 +02:00",
        "2026-13-01T00:00:00Z",
        "2026-00-10T00:00:00Z",
        "2026-12-00T00:00:00Z",
        "2026-12-32T00:00:00Z",
        "2026-02-29T00:00:00Z",         // not a leap year
        "1900-02-29T00:00:00Z",
        "2026-04-31T00:00:00Z",
        "2026-12-14T24:00:00Z",
        "2026-12-14T23:60:00Z",
        "2026-12-14T23:59:60Z",
        "0000-01-01T00:00:00Z",
        "26-12-14T05:06:01Z",
        "+2026-12-14T05:06:01Z",
        "20261-12-14T05:06:01Z",
        "2026-1-14T05:06:01Z",
        "2026/12/14T05:06:01Z",
        "20261214T050601Z",
        "2026-12-14T05:06:01+02:00Z",
        "-001-12-14T05:06:01Z",
    };
    for (const char *text : cases) {
        EXPECT_FALSE(Json::readDate(QString::fromLatin1(text)).has_value()) << text;
        // The second pass allows fractions, so the rest of the format must stay just as strict.
        // The one entry with a valid fraction would be accepted then, so its point is turned into
        // a comma, which is refused in either mode.
        EXPECT_FALSE(Json::readDate(QString::fromLatin1(text).replace(u'.', u','), true).has_value()) << text;
    }
    // Digits must be ASCII digits.
    EXPECT_FALSE(Json::readDate(QStringLiteral(u"\uff12026-12-14T05:06:01Z")).has_value());
    EXPECT_FALSE(Json::readDate(QStringLiteral(u"2026-12-14T05:06:0\u0661Z")).has_value());
}

TEST(JsonDates, FractionalSecondsOnlyWhenAllowedAndTruncatedToMilliseconds)
{
    struct Case { const char *text; std::optional<QDateTime> expected; };
    // Digits past the third are cut off: .99999 gives 999 ms and does not roll 59 seconds over
    // into the next minute. Shorter fractions count as decimals, so .1 is 100 ms. A point needs at
    // least one digit after it, and the zone stays mandatory.
    const Case cases[] = {
        {"2026-12-14T05:06:01.123Z", utc(2026, 12, 14, 5, 6, 1, 123)},
        {"2026-12-14T05:06:01.1Z", utc(2026, 12, 14, 5, 6, 1, 100)},
        {"2026-12-14T05:06:01.12Z", utc(2026, 12, 14, 5, 6, 1, 120)},
        {"2026-12-14T05:06:01.000Z", utc(2026, 12, 14, 5, 6, 1, 0)},
        {"2026-12-14T05:06:01.123456789Z", utc(2026, 12, 14, 5, 6, 1, 123)},
        {"2026-12-14T05:06:59.99999Z", utc(2026, 12, 14, 5, 6, 59, 999)},
        {"2026-12-14T05:06:01.5+01:00", utc(2026, 12, 14, 4, 6, 1, 500)},
        {"2026-12-14T05:06:01Z", utc(2026, 12, 14, 5, 6, 1)},
        {"2026-12-14T05:06:01.Z", std::nullopt},
        {"2026-12-14T05:06:01,123Z", std::nullopt},
        {"2026-12-14T05:06:01.12a3Z", std::nullopt},
        {"2026-12-14T05:06:01.123", std::nullopt},
        {"2026-12-14T05:06:01..1Z", std::nullopt},
    };
    for (const auto &c : cases) {
        const QString text = QString::fromLatin1(c.text);
        EXPECT_EQ(Json::readDate(text, true), c.expected) << c.text;
        const bool hasFraction = text.contains(u'.') || text.contains(u',');
        // Without the flag a text passes just when it is valid and has no fraction, which derives
        // the strict result from the same table.
        EXPECT_EQ(Json::readDate(text, false).has_value(), !hasFraction && c.expected.has_value()) << c.text;
    }
}

TEST(JsonDates, WriteThenReadRoundTrips)
{
    // Dates before 1970 guard against rounding toward zero: 23:59:59.999 must lose its 999 ms and
    // stay in 1969. The 2038 date lies one second past the largest signed 32-bit count of seconds.
    const QDateTime dates[] = {
        utc(2026, 12, 14, 5, 6, 1, 123),
        utc(1970, 1, 1, 0, 0, 0, 1),
        utc(1969, 12, 31, 23, 59, 59, 999),
        utc(2038, 1, 19, 3, 14, 8, 500),
        QDateTime(QDate(2026, 3, 29), QTime(1, 59, 59, 42), Qt::OffsetFromUTC, 9 * 3600),
    };
    for (const auto &d : dates) {
        const auto seconds = Json::readDate(Json::writeDate(d));
        ASSERT_TRUE(seconds.has_value());
        // The short form loses the milliseconds, so the expected date is the original with them
        // taken off. The date with an offset comes back in UTC and still matches, because the
        // comparison is by moment.
        EXPECT_EQ(*seconds, d.addMSecs(-d.time().msec()));
        const QString millisText = Json::writeDate(d, Json::DateFormat::Milliseconds);
        EXPECT_EQ(Json::readDate(millisText, true), d);
        EXPECT_FALSE(Json::readDate(millisText, false).has_value());
    }
}

TEST(JsonDates, OptDateTellsAbsentFromBad)
{
    const auto obj = J(R"({"d":"2026-12-14T05:06:01Z","f":"2026-12-14T05:06:01.250Z","n":null,"i":5,"bad":"yesterday"})");
    EXPECT_EQ(Json::optDate(obj, "d"), utc(2026, 12, 14, 5, 6, 1));
    EXPECT_EQ(Json::reqDate(obj, "d"), utc(2026, 12, 14, 5, 6, 1));
    EXPECT_EQ(Json::optDate(obj, "f", true), utc(2026, 12, 14, 5, 6, 1, 250));
    EXPECT_FALSE(Json::optDate(obj, "absent").has_value());
    EXPECT_FALSE(Json::optDate(obj, "n").has_value());
    // With the default arguments the fractional date is as wrong as a number or free text, though
    // f was read above with the flag set. A value that is present but unusable throws, so callers
    // can tell it from an absent one.
    for (const char *key : {"f", "i", "bad"}) {
        try {
            Json::optDate(obj, key);
            ADD_FAILURE() << "accepted " << key;
        } catch (const Json::TypeError &e) {
            EXPECT_EQ(e.keyPath(), key);
        }
    }
}

TEST(JsonDates, EpochMilliseconds)
{
    struct Case { QDateTime date; qint64 ms; };
    // Moments before the epoch count down from zero, so the last millisecond of 1969 is -1. The
    // last case is 20801 days of 86400 seconds plus 18361 seconds for 05:06:01, that is 1797224761
    // seconds, followed by the 123 ms.
    const Case cases[] = {
        {utc(1970, 1, 1, 0, 0, 0), 0},
        {utc(1970, 1, 1, 0, 0, 1, 5), 1005},
        {utc(1969, 12, 31, 23, 59, 59, 999), -1},
        {utc(2026, 12, 14, 5, 6, 1, 123), 1797224761123},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(Json::toEpochMs(c.date), c.ms);
        const auto back = Json::fromEpochMs(c.ms);
        EXPECT_EQ(back, c.date);
        EXPECT_EQ(back.timeSpec(), Qt::UTC);
    }
    // One o'clock at an offset of one hour is midnight UTC, so the offset must be taken into
    // account to get zero; the bare clock time would give 3600000.
    const QDateTime offset(QDate(1970, 1, 1), QTime(1, 0, 0), Qt::OffsetFromUTC, 3600);
    EXPECT_EQ(Json::toEpochMs(offset), 0);
}

}  // namespace JsonTests
