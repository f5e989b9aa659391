// Parsing a tool call's arguments and the typed readers tools use.
#include "oru/Errands/Runtime/TaskArguments.h"

#include <gtest/gtest.h>

namespace TaskArgumentsTests {

namespace {

// The wording is compared exactly, so changing the parser's message means changing it here too.
const QString kNotObject = QStringLiteral("The arguments were not a JSON object. Send them again as one.");

// Gives back the error message, or a marker when parsing succeeds, so that a wrongly accepted text
// shows up as a readable mismatch. Exceptions of other types pass through and fail the test.
QString parseFailure(const QString &text)
{
    try {
        TaskArguments::parse(text);
    } catch (const TaskToolError &error) {
        return error.message();
    }
    return QStringLiteral("(parsed)");
}

TEST(TaskArgumentsTest, BlankTextGivesNoValues)
{
    // A null string counts as blank too.
    for (const QString &text : {QString(), QStringLiteral("   "), QStringLiteral(" \n\t\r\n")}) {
        const TaskArguments arguments = TaskArguments::parse(text);
        EXPECT_EQ(arguments.raw, text);
        // An empty object and not null, so readers can look up keys without a special case for a
        // call that had no arguments.
        EXPECT_TRUE(arguments.values.is_object());
        EXPECT_TRUE(arguments.values.empty());
        EXPECT_TRUE(arguments.callKey.isEmpty());
    }
}

TEST(TaskArgumentsTest, AnObjectIsKeptWithItsRawText)
{
    const QString text = QStringLiteral("  \n{\"query\": \"tea\", \"n\": 3}\n ");
    const TaskArguments arguments = TaskArguments::parse(text);
    // Surrounding blanks are tolerated by the parser but stay in raw, which is the text exactly as
    // received.
    EXPECT_EQ(arguments.raw, text);
    EXPECT_EQ(arguments.values["query"], "tea");
    EXPECT_EQ(arguments.values["n"], 3);
    EXPECT_TRUE(arguments.callKey.isEmpty());
}

TEST(TaskArgumentsTest, AnythingButAnObjectIsRefused)
{
    // Valid JSON of another type, truncated JSON and text trailing after a complete object are all
    // refused with the same message.
    for (const char *text : {"[1,2]", "3", "\"text\"", "true", "null", "{\"a\":", "{\"a\":1} x", "query=tea"})
        EXPECT_EQ(parseFailure(QString::fromUtf8(text)), kNotObject) << text;
}

TEST(TaskArgumentsTest, StringReaderGivesOnlyNonBlankText)
{
    const TaskArguments arguments = TaskArguments::parse(
        R"({"text":"  padded  ","blank":" \n ","empty":"","number":4,"flag":true,"nothing":null,"list":["a"]})");
    // Blankness is only a test: text that passes is returned with its padding.
    EXPECT_EQ(arguments.string("text"), QString("  padded  "));
    // A value of the wrong type reads as absent here, without an error, unlike in the boolean
    // reader.
    for (const char *key : {"blank", "empty", "number", "flag", "nothing", "list", "absent"})
        EXPECT_EQ(arguments.string(key), std::nullopt) << key;
}

TEST(TaskArgumentsTest, ClearableStringTellsBlankFromAbsent)
{
    const TaskArguments arguments =
        TaskArguments::parse(R"({"text":" kept ","blank":"  ","empty":"","number":4,"nothing":null})");
    EXPECT_EQ(arguments.clearableString("text"), QString(" kept "));
    // Blank text gives a present but empty string, while a missing, null or non-text value gives
    // nothing, so a caller can tell "clear this" from "leave it alone".
    EXPECT_EQ(arguments.clearableString("blank"), QString());
    EXPECT_EQ(arguments.clearableString("empty"), QString());
    for (const char *key : {"number", "nothing", "absent"})
        EXPECT_EQ(arguments.clearableString(key), std::nullopt) << key;
}

TEST(TaskArgumentsTest, BooleanReaderTakesFlagsAndTheirTexts)
{
    const TaskArguments arguments = TaskArguments::parse(
        R"({"yes":true,"no":false,"upper":"TRUE","mixed":"False","nothing":null,
            "one":1,"zero":0,"word":"yes","padded":" true","list":[true],"object":{}})");
    EXPECT_EQ(arguments.boolean("yes"), true);
    EXPECT_EQ(arguments.boolean("no"), false);
    EXPECT_EQ(arguments.boolean("upper"), true);
    EXPECT_EQ(arguments.boolean("mixed"), false);
    EXPECT_EQ(arguments.boolean("nothing"), std::nullopt);
    EXPECT_EQ(arguments.boolean("absent"), std::nullopt);
    // Only real flags and the words true and false, in any letter case, are accepted. Numbers,
    // other words and even " true" with a leading space are errors that name the key, whereas null
    // and absent keys simply give nothing.
    for (const char *key : {"one", "zero", "word", "padded", "list", "object"}) {
        try {
            arguments.boolean(key);
            ADD_FAILURE() << key << " was read as a flag";
        } catch (const TaskToolError &error) {
            EXPECT_EQ(error.message(), QString::fromUtf8(key) + " must be true or false.");
        }
    }
}

TEST(TaskArgumentsTest, NonAsciiAndEscapesSurviveParsing)
{
    const TaskArguments arguments = TaskArguments::parse(R"({"text":"caf\u00e9 \"q\" \/ 😀"})");
    EXPECT_EQ(arguments.string("text"), QStringLiteral("caf\u00e9 \"q\" / \U0001F600"));
}

} // namespace

}  // namespace TaskArgumentsTests
