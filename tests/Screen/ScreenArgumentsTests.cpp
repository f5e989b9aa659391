/*
 * Checks how a tool call's JSON arguments become typed values or are refused, and how text is
 * prepared for the person to read. The argument tests build a TaskArguments, either parsed from
 * JSON or with its text value set directly, and expect an empty result for anything outside the
 * accepted form. The text tests cover placeholder filling, escaping of hidden characters and short
 * labels. Length limits are probed at the last accepted size and one past it.
 */
#include "oru/Screen/Tools/ScreenArguments.h"
#include "oru/Screen/Tools/ScreenText.h"

#include <gtest/gtest.h>

namespace ScreenArgumentsTests {

namespace {

TaskArguments arguments(const char *json)
{
    return TaskArguments::parse(QString::fromUtf8(json));
}

TEST(ScreenArgumentsTests, NodeIdsRunFromN1ToN9999)
{
    struct Case
    {
        const char *json;
        std::optional<const char *> node;
    };
    // Each id has one spelling: n012 is refused although it would mean 12, as are a capital N and
    // the bare number. In the raw string, \n is a JSON escape, so that id ends in a real newline,
    // which a pattern ending in $ could let through.
    const Case cases[] = {
        {R"({"node":"n1"})", "n1"},     {R"({"node":"n9999"})", "n9999"}, {R"({"node":"n0"})", std::nullopt},
        {R"({"node":"n10000"})", std::nullopt}, {R"({"node":"N12"})", std::nullopt},
        {R"({"node":" n12"})", std::nullopt},   {R"({"node":"n12\n"})", std::nullopt},
        {R"({"node":"n012"})", std::nullopt},   {R"({"node":12})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const Case &c : cases) {
        const auto got = ScreenArguments::node(arguments(c.json));
        EXPECT_EQ(got, c.node ? std::optional<QString>(QString::fromLatin1(*c.node)) : std::nullopt) << c.json;
    }
}

QString repeated(const QString &piece, int times)
{
    QString out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Sets the value without going through the JSON parser, so no quoting or escaping is needed. Both
// text() and waitText() read this key.
TaskArguments withText(const QString &text)
{
    TaskArguments made;
    made.values["text"] = text.toStdString();
    return made;
}

TEST(ScreenArgumentsTests, TypedTextCountsScalars)
{
    // "e" with a combining acute: two scalars, one character.
    const QString accented = QStringLiteral("e") + QChar(0x0301);
    // 1000 pairs make 2000 scalars, the most allowed; the x on the next line makes 2001. Counting
    // visible characters would give only 1001 and let it pass.
    EXPECT_TRUE(ScreenArguments::text(withText(repeated(accented, 1000))).has_value());
    EXPECT_FALSE(ScreenArguments::text(withText(repeated(accented, 1000) + QStringLiteral("x"))).has_value());
    // Each emoji is one scalar but two UTF-16 units, so QString::size() would say 4000 here and
    // refuse a text that is within the limit.
    EXPECT_TRUE(ScreenArguments::text(withText(repeated(QString::fromUcs4(U"\U0001F600"), 2000))).has_value());
    // Spaces are text to type like any other and come back untrimmed, while an empty text is
    // refused.
    EXPECT_EQ(ScreenArguments::text(withText(QStringLiteral("   "))), QStringLiteral("   "));
    EXPECT_FALSE(ScreenArguments::text(withText(QString())).has_value());
}

TEST(ScreenArgumentsTests, DirectionsAreExact)
{
    EXPECT_EQ(ScreenArguments::direction(arguments(R"({"direction":"left"})")), QStringLiteral("left"));
    // Directions are matched in lower case only; the value is not folded first.
    EXPECT_FALSE(ScreenArguments::direction(arguments(R"({"direction":"Down"})")).has_value());
    EXPECT_FALSE(ScreenArguments::direction(arguments(R"({"direction":"sideways"})")).has_value());
}

TEST(ScreenArgumentsTests, WaitTextRefusesControlsAndSeparators)
{
    // The limit is 300, and the next line goes one past it.
    EXPECT_TRUE(ScreenArguments::waitText(withText(repeated(QStringLiteral("a"), 300))).has_value());
    EXPECT_FALSE(ScreenArguments::waitText(withText(repeated(QStringLiteral("a"), 301))).has_value());
    EXPECT_FALSE(ScreenArguments::waitText(withText(QStringLiteral("a\tb"))).has_value());
    // U+2029 is the paragraph separator and U+0085 a control character above the ASCII range, so a
    // check for codes below 32 would miss both.
    EXPECT_FALSE(ScreenArguments::waitText(withText(QStringLiteral("a") + QChar(0x2029))).has_value());
    EXPECT_FALSE(ScreenArguments::waitText(withText(QStringLiteral("a") + QChar(0x85))).has_value());
    EXPECT_EQ(ScreenArguments::waitText(withText(QStringLiteral("Sent!"))), QStringLiteral("Sent!"));
}

TEST(ScreenArgumentsTests, TimeoutIsWholeSecondsFromOneToThirty)
{
    struct Case
    {
        const char *json;
        std::optional<int> seconds;
    };
    // A missing value and an explicit null both mean 10 seconds. A fraction is accepted only when
    // it is whole, so 15.0 gives 15 but 2.5 is refused and not rounded. A string must be a number
    // from end to end, which rules out " 15" and "15s", and true must not pass as 1.
    const Case cases[] = {
        {R"({})", 10},
        {R"({"timeout_s":null})", 10},
        {R"({"timeout_s":30})", 30},
        {R"({"timeout_s":1})", 1},
        {R"({"timeout_s":15.0})", 15},
        {R"({"timeout_s":"7"})", 7},
        {R"({"timeout_s":"15.0"})", 15},
        {R"({"timeout_s":0})", std::nullopt},
        {R"({"timeout_s":31})", std::nullopt},
        {R"({"timeout_s":2.5})", std::nullopt},
        {R"({"timeout_s":true})", std::nullopt},
        {R"({"timeout_s":"soon"})", std::nullopt},
        {R"({"timeout_s":" 15"})", std::nullopt},
        {R"({"timeout_s":"15s"})", std::nullopt},
        {R"({"timeout_s":"nan"})", std::nullopt},
        {R"({"timeout_s":[5]})", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenArguments::timeout(arguments(c.json)), c.seconds) << c.json;
}

TEST(ScreenArgumentsTests, BrokenTextIsALoneSurrogateAtTopLevel)
{
    // ED A0 80 is the surrogate U+D800 written as if it were UTF-8, and ED B0 80 is U+DC00. The
    // literal is split before b because b is a hex digit and would be taken into the \x80 escape.
    const std::string loneHigh = "a\xED\xA0\x80" "b";
    const std::string loneLow = "\xED\xB0\x80";
    // The halves U+D83D and U+DE00, encoded separately. Together they mean U+1F600, so this counts
    // as whole.
    const std::string pair = "\xED\xA0\xBD\xED\xB8\x80";
    const std::string highAtEnd = "x\xED\xA0\x80";
    struct Case
    {
        Json::Value values;
        bool broken;
    };
    // Every top-level string is examined, not just text, as the last row shows. A string inside a
    // list is not, so the same lone half gives false there.
    const Case cases[] = {
        {Json::Value{{"text", loneHigh}}, true},
        {Json::Value{{"text", loneLow}}, true},
        {Json::Value{{"text", highAtEnd}}, true},
        {Json::Value{{"text", pair}}, false},
        {Json::Value{{"text", "plain é 😀"}}, false},
        {Json::Value{{"list", Json::Value::array({loneHigh})}}, false},
        {Json::Value{{"n", 3}, {"other", loneLow}}, true},
    };
    for (const Case &c : cases) {
        TaskArguments made;
        made.values = c.values;
        EXPECT_EQ(ScreenArguments::hasBrokenText(made), c.broken) << c.values.dump(-1, ' ', true);
    }
}

TEST(ScreenTextTests, FillKeepsUnknownPlaceholdersAndNeverRescans)
{
    // The value itself looks like a placeholder, which shows whether filled-in text is scanned
    // again.
    const QHash<QString, QString> values{{QStringLiteral("app"), QStringLiteral("{{label}}")}};
    // label has no value and stays as written. app turns into the characters {{label}} and is left
    // at that, so a value cannot pull in another one.
    EXPECT_EQ(ScreenText::fill(QStringLiteral("“{{label}}” in {{app}}"), values),
              QStringLiteral("“{{label}}” in {{label}}"));
    EXPECT_EQ(ScreenText::fill(QStringLiteral("in {{app}} and {{"), values),
              QStringLiteral("in {{label}} and {{"));
    // Names are matched exactly: the space makes " app" an unknown name, while the placeholder
    // right after it is still filled.
    EXPECT_EQ(ScreenText::fill(QStringLiteral("{{ app}}{{app}}"), values), QStringLiteral("{{ app}}{{label}}"));
}

TEST(ScreenTextTests, VisibleEscapesHiddenCharacters)
{
    struct Case
    {
        QString text;
        QString shown;
    };
    const Case cases[] = {
        {QStringLiteral("Pay ") + QChar(0x202E) + QStringLiteral("evil"), QStringLiteral("Pay \\u{202E}evil")},
        {QStringLiteral("a\\b"), QStringLiteral("a\\\\b")},
        {QStringLiteral("café"), QStringLiteral("café")},
        {QStringLiteral("a\nb\tc"), QStringLiteral("a\\u{000A}b\\u{0009}c")},
        {QStringLiteral("no") + QChar(0x00A0) + QStringLiteral("break"), QStringLiteral("no\\u{00A0}break")},
        {QStringLiteral("zero") + QChar(0x200B) + QStringLiteral("width"), QStringLiteral("zero\\u{200B}width")},
        {QString::fromUcs4(U"\U0001D173"), QStringLiteral("\\u{1D173}")},
        {QString::fromUcs4(U"tag\U000E0041"), QStringLiteral("tag\\u{E0041}")},
        {QString(QChar(0xD800)), QStringLiteral("\\u{D800}")},
        {QString(), QString()},
        {QString::fromUcs4(U"\U0001F600 ok"), QString::fromUcs4(U"\U0001F600 ok")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ScreenText::visible(c.text), c.shown) << c.shown.toStdString();
}

TEST(ScreenTextTests, CardLabelCountsAndSummaries)
{
    // 80 characters fit unchanged. With 81, the first 80 are kept and an ellipsis is added, so a
    // shortened label is 81 long.
    EXPECT_EQ(ScreenText::cardLabel(repeated(QStringLiteral("a"), 80)), repeated(QStringLiteral("a"), 80));
    EXPECT_EQ(ScreenText::cardLabel(repeated(QStringLiteral("a"), 81)),
              repeated(QStringLiteral("a"), 80) + QChar(0x2026));
    // No items gives no text at all, unlike zero seconds, which is still spelled out.
    EXPECT_EQ(ScreenText::items(0), std::nullopt);
    EXPECT_EQ(ScreenText::items(1), QStringLiteral("1 screen item"));
    EXPECT_EQ(ScreenText::items(12), QStringLiteral("12 screen items"));
    EXPECT_EQ(ScreenText::seconds(0), QStringLiteral("0 seconds"));
    EXPECT_EQ(ScreenText::seconds(1), QStringLiteral("1 second"));
    // The direction gets a capital for display, and the app's name is escaped so that a hidden
    // character in it shows.
    EXPECT_EQ(ScreenText::scrollDetail(QStringLiteral("Mail") + QChar(0x202E), QStringLiteral("down")),
              QStringLiteral("Down in Mail\\u{202E}"));
    // Only the lower-case direction words are known, so "Down" gives an empty detail.
    EXPECT_EQ(ScreenText::scrollDetail(QStringLiteral("Mail"), QStringLiteral("Down")), QString());
}

} // namespace

}  // namespace ScreenArgumentsTests
