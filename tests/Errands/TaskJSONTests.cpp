// The compact text of tool result values: layout, string escapes, number
// forms, the compact object helper and equality.
#include "oru/Errands/Contract/TaskJSON.h"
#include "oru/Platform/Json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace TaskJSONTests {

namespace {

// Converts to UTF-8 bytes so that the expectations can be ordinary string literals.
std::string text(const TaskJSON &value)
{
    return value.text().toStdString();
}

TEST(TaskJSONTest, CompactObjectLeavesOutAbsentValuesAndKeepsNull)
{
    // A field given as std::nullopt vanishes with its key, while an explicit null is written out,
    // so the three fields a, b and c give only a and c.
    const TaskJSON object = TaskJSON::compactObject(
        {{"a", TaskJSON::integer(1)}, {"b", std::nullopt}, {"c", TaskJSON::null()}});
    EXPECT_EQ(text(object), R"({"a":1,"c":null})");
    EXPECT_EQ(text(TaskJSON::compactObject({})), "{}");
    // With its only field absent, the result is still an empty object, not null or empty text.
    EXPECT_EQ(text(TaskJSON::compactObject({{"x", std::nullopt}})), "{}");
}

TEST(TaskJSONTest, NestedValuesAreWrittenWithoutWhiteSpace)
{
    const TaskJSON object = TaskJSON::object({{"list", TaskJSON::stringArray({"x", "y"})}});
    EXPECT_EQ(text(object), R"({"list":["x","y"]})");
    EXPECT_EQ(text(TaskJSON::array({})), "[]");
    EXPECT_EQ(text(TaskJSON::object({})), "{}");
    EXPECT_EQ(text(TaskJSON::stringArray({})), "[]");
    const TaskJSON deep = TaskJSON::array(
        {TaskJSON::boolean(true), TaskJSON::boolean(false), TaskJSON::null(),
         TaskJSON::object({{"k", TaskJSON::array({TaskJSON::integer(-7), TaskJSON::floating(0.25)})}})});
    EXPECT_EQ(text(deep), R"([true,false,null,{"k":[-7,0.25]}])");
}

TEST(TaskJSONTest, FieldsKeepTheirOrderAndDuplicates)
{
    // The fields behave as a list of pairs, not as a map: z, a, z stays in that sequence, with no
    // sorting and no merging of the repeated key. Keeping them in a keyed container would break
    // this.
    const TaskJSON object =
        TaskJSON::object({{"z", TaskJSON::integer(1)}, {"a", TaskJSON::integer(2)}, {"z", TaskJSON::integer(3)}});
    EXPECT_EQ(text(object), R"({"z":1,"a":2,"z":3})");
}

// The expected text is held as UTF-8 bytes and includes the surrounding quotes.
struct QuoteCase
{
    QString input;
    std::string written;
};

TEST(TaskJSONTest, StringsAreEscapedWithTheSlashLeftAlone)
{
    // Backspace, form feed, newline, carriage return and tab take the short escapes, while 0x01
    // and 0x1f take the four-digit form with lower-case hex. Characters beyond ASCII are not
    // escaped: the accented e becomes the bytes C3 A9. A null QString is written as an empty
    // string, not as null.
    const QuoteCase cases[] = {
        {QStringLiteral("say \"hi\"\\ now\n/path"), R"("say \"hi\"\\ now\n/path")"},
        {QStringLiteral("\b\f\r\t"), R"("\b\f\r\t")"},
        {QString(QChar(0x01)) + QChar(0x1f), R"("\u0001\u001f")"},
        {QStringLiteral("caf\u00e9 \u2014 \U0001F600"), "\"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80\""},
        {QString(), R"("")"},
        {QStringLiteral("http://a.b/c"), R"("http://a.b/c")"},
    };
    for (const QuoteCase &c : cases) {
        EXPECT_EQ(TaskJSON::quote(c.input).toUtf8().toStdString(), c.written) << c.written;
        // The free-standing quote and the text of a string value are held to the same expectation,
        // so the two cannot drift apart.
        EXPECT_EQ(TaskJSON::string(c.input).text().toUtf8().toStdString(), c.written);
    }
}

TEST(TaskJSONTest, ALoneSurrogateStillGivesOneValidString)
{
    // Text cut in the middle of a pair: the half cannot be written as UTF-8,
    // and the result must still be one JSON string the model can read.
    const QString cut = QStringLiteral("ok ") + QChar(0xD83D);
    const QByteArray written = TaskJSON::quote(cut).toUtf8();
    const std::optional<Json::Value> parsed = Json::tryParse(written);
    ASSERT_TRUE(parsed);
    ASSERT_TRUE(parsed->is_string());
    // Only the start is compared, which leaves open what takes the place of the lone half.
    EXPECT_TRUE(Json::toQString(*parsed).startsWith("ok "));
}

TEST(TaskJSONTest, KeysAreEscapedLikeStrings)
{
    const TaskJSON object = TaskJSON::object({{QStringLiteral("a\"b/c\n"), TaskJSON::string("v")}});
    EXPECT_EQ(text(object), R"({"a\"b/c\n":"v"})");
}

TEST(TaskJSONTest, RawFragmentsAreInsertedUnchanged)
{
    // The spaces inside the fragment survive, which shows that it is not parsed and written anew.
    // Whoever calls raw must therefore pass text that is already valid JSON, or the whole result
    // stops being valid.
    const TaskJSON object = TaskJSON::object(
        {{"result", TaskJSON::raw(R"({"refused": true, "reason": "no"})")}, {"n", TaskJSON::integer(2)}});
    EXPECT_EQ(text(object), R"({"result":{"refused": true, "reason": "no"},"n":2})");
}

struct NumberCase
{
    TaskJSON value;
    std::string written;
};

TEST(TaskJSONTest, NumbersHaveTheirFixedForms)
{
    // A whole double keeps its ".0", so 3.0 stays distinct from the integer 3. The rows pin both
    // ends of the plain notation: 0.0001 and 1e14 are written out, while 0.00001 becomes 1e-05 and
    // 1e15 becomes 1e+15. The exponent carries its sign and at least two digits.
    const NumberCase cases[] = {
        {TaskJSON::integer(3), "3"},
        {TaskJSON::integer(0), "0"},
        {TaskJSON::integer(-42), "-42"},
        {TaskJSON::integer(std::numeric_limits<qint64>::min()), "-9223372036854775808"},
        {TaskJSON::integer(std::numeric_limits<qint64>::max()), "9223372036854775807"},
        {TaskJSON::floating(3.0), "3.0"},
        {TaskJSON::floating(2.0), "2.0"},
        {TaskJSON::floating(0.5), "0.5"},
        {TaskJSON::floating(21.5), "21.5"},
        {TaskJSON::floating(-0.5), "-0.5"},
        {TaskJSON::floating(0.0), "0.0"},
        {TaskJSON::floating(-0.0), "-0.0"},
        {TaskJSON::floating(0.1 + 0.2), "0.30000000000000004"},
        {TaskJSON::floating(0.0001), "0.0001"},
        {TaskJSON::floating(0.00001), "1e-05"},
        {TaskJSON::floating(0.000015), "1.5e-05"},
        {TaskJSON::floating(5e-324), "5e-324"},
        {TaskJSON::floating(123456.789), "123456.789"},
        {TaskJSON::floating(1e14), "100000000000000.0"},
        {TaskJSON::floating(1e15), "1e+15"},
        {TaskJSON::floating(1.7976931348623157e308), "1.7976931348623157e+308"},
        // The shortest digits, where a Grisu-style writer gives one digit more.
        {TaskJSON::floating(-3.407736226711167e+16), "-3.407736226711167e+16"},
        {TaskJSON::floating(-3.556169393814842e-26), "-3.556169393814842e-26"},
    };
    for (const NumberCase &c : cases)
        EXPECT_EQ(text(c.value), c.written) << c.written;
}

TEST(TaskJSONTest, DoublesReadBackAsTheSameNumber)
{
    // A spread of magnitudes and digit counts, each of which must survive the
    // round trip through its text exactly.
    double value = 1.0 / 3.0;
    // Multiplying by -7.3 flips the sign each round, and the power of ten runs from -20 to 19. The
    // first number is about -2.43e-20. After 200 rounds the value is near 1e172, well inside the
    // range of a double, so nothing turns into infinity, whose text "null" would make std::stod
    // throw.
    for (int i = 0; i < 200; ++i) {
        value *= -7.3;
        const double scaled = value * std::pow(10.0, (i % 40) - 20);
        const std::string written = text(TaskJSON::floating(scaled));
        // The comparison is exact on purpose: a tolerance would hide a writer that drops the last
        // digit.
        EXPECT_EQ(std::stod(written), scaled) << written;
    }
}

TEST(TaskJSONTest, NonFiniteDoublesAreWrittenAsNull)
{
    // JSON has no number form for infinity or NaN, so null is written to keep the text parseable.
    EXPECT_EQ(text(TaskJSON::floating(std::numeric_limits<double>::infinity())), "null");
    EXPECT_EQ(text(TaskJSON::floating(std::nan(""))), "null");
}

TEST(TaskJSONTest, EqualityComparesKindAndPayload)
{
    EXPECT_NE(TaskJSON::string("x"), TaskJSON::raw("x"));
    EXPECT_NE(TaskJSON::integer(3), TaskJSON::floating(3.0));
    // Doubles compare as numbers: 0.0 equals -0.0 although one is written "0.0" and the other
    // "-0.0", and NaN differs even from itself. Equal values therefore need not have equal text.
    EXPECT_EQ(TaskJSON::floating(0.0), TaskJSON::floating(-0.0));
    EXPECT_NE(TaskJSON::floating(std::nan("")), TaskJSON::floating(std::nan("")));
    EXPECT_EQ(TaskJSON::null(), TaskJSON());
    EXPECT_NE(TaskJSON::null(), TaskJSON::object({}));
    // An array built from plain strings is the same value as one built from string elements, so
    // the shorthand adds no kind of its own.
    EXPECT_EQ(TaskJSON::stringArray({"a", "b"}), TaskJSON::array({TaskJSON::string("a"), TaskJSON::string("b")}));
    EXPECT_NE(TaskJSON::stringArray({"a", "b"}), TaskJSON::stringArray({"a"}));

    // Field order counts in equality, just as it does in the text: the same two fields the other
    // way round make a different object.
    const TaskJSON ab = TaskJSON::object({{"a", TaskJSON::integer(1)}, {"b", TaskJSON::integer(2)}});
    const TaskJSON ba = TaskJSON::object({{"b", TaskJSON::integer(2)}, {"a", TaskJSON::integer(1)}});
    EXPECT_NE(ab, ba);
    EXPECT_EQ(ab, TaskJSON::object({{"a", TaskJSON::integer(1)}, {"b", TaskJSON::integer(2)}}));
}

TEST(TaskJSONTest, CopiesShareTheirPayload)
{
    const TaskJSON list = TaskJSON::stringArray({"a", "b", "c"});
    const TaskJSON copy = list; // NOLINT(performance-unnecessary-copy-initialization)
    // Addresses are compared, not contents. A copy that duplicated its list would still be equal,
    // but it would fail here.
    EXPECT_EQ(&list.elements(), &copy.elements());
}

} // namespace

}  // namespace TaskJSONTests
