/*
 * Pins down the JSON that the client's records write and accept, together with two helpers that
 * clip text and recognise image types. Written records are mostly compared as parsed values, so
 * key order and spacing do not matter, except in the one test that compares the text itself.
 * Decoding is tested with bodies that must be accepted and bodies that must be refused, and
 * several records are also written and read back. The tests share no state and can run in any
 * order.
 */
#include "ClientFixture.h"

#include "oru/Client/OruRecords.h"

namespace RecordsTests {

using namespace ClientTest;
using OruAPI::ChatStart;
using OruAPI::OutMessage;
using OruAPI::ReportRequest;
using OruAPI::Usage;

namespace {

// Lets an expected value be written as JSON text and compared as a parsed value.
Json::Value J(const char *text)
{
    return Json::parse(text);
}

TEST(RecordsTest, OutMessageContentIsTextOrParts)
{
    EXPECT_TRUE(Json::equivalent(OutMessage{"user", "hi", {}}.toJson(), J(R"({"role":"user","content":"hi"})")));
    // Without pictures the content stays a plain string, even when it is empty; one picture is
    // enough to turn it into an array of parts.
    EXPECT_TRUE(Json::equivalent(OutMessage{"user", "", {}}.toJson(), J(R"({"role":"user","content":""})")));

    // Three marker bytes and four letters make 7. The last escape ends where it should because j
    // is not a hex digit.
    const QByteArray jpeg("\xFF\xD8\xFFjpeg", 7);
    const QString url = "data:image/jpeg;base64," + QString::fromLatin1(jpeg.toBase64());
    const Json::Value one = OutMessage{"user", "look", {jpeg}}.toJson();
    ASSERT_TRUE(one["content"].is_array());
    ASSERT_EQ(one["content"].size(), 2u);
    EXPECT_TRUE(Json::equivalent(one["content"][0], J(R"({"type":"text","text":"look"})")));
    Json::Value picture = Json::Value::object();
    picture["type"] = "image_url";
    picture["image_url"]["url"] = url.toStdString();
    EXPECT_TRUE(Json::equivalent(one["content"][1], picture));

    // The text part comes first and is kept even when empty, so two pictures give 1 + 2 = 3 parts.
    const Json::Value empty = OutMessage{"user", "", {jpeg, jpeg}}.toJson();
    ASSERT_EQ(empty["content"].size(), 3u);
    EXPECT_TRUE(Json::equivalent(empty["content"][0], J(R"({"type":"text","text":""})")));
    // A part carries only the key for its own type; the other key is absent, not null.
    EXPECT_FALSE(empty["content"][1].contains("text"));
    EXPECT_FALSE(empty["content"][0].contains("image_url"));
}

TEST(RecordsTest, ChatStartNeedsAllThreeKeysWithTheirTypes)
{
    // Unknown keys such as x are ignored, so a server may add fields.
    EXPECT_EQ(ChatStart::decode(R"({"messageId":"m1","tier":"research","searched":true,"x":0})"),
              (ChatStart{"m1", "research", true}));
    // Nothing is coerced or defaulted: the string "true" is no boolean, and null counts as a wrong
    // type.
    const char *bad[] = {
        R"({"messageId":"m1","tier":"fast"})",
        R"({"messageId":"m1","tier":"fast","searched":"true"})",
        R"({"messageId":1,"tier":"fast","searched":false})",
        R"({"tier":"fast","searched":false})",
        R"({"messageId":"m1","tier":null,"searched":false})",
        R"([])",
    };
    for (const char *b : bad)
        EXPECT_THROW(ChatStart::decode(b), Json::TypeError) << b;
    // Text that is not JSON fails with a different type from JSON of the wrong shape.
    EXPECT_THROW(ChatStart::decode("not json"), Json::ParseError);
    const ChatStart s{"m", "t", false};
    EXPECT_EQ(ChatStart::fromJson(s.toJson()), s);
}

TEST(RecordsTest, UsageDecodingRules)
{
    struct Case
    {
        const char *body;
        std::optional<Usage> usage;
    };
    // queriesUsed must be a whole number, so 3.0 passes and 3.5 does not. balanceMicro is rounded
    // to the nearest integer with halves going away from zero: 2.5 gives 3 and -0.5 gives -1. Only
    // a JSON true sets lowBalance; other values read as false without an error. Numbers out of
    // range are refused, not wrapped: 9223372036854775807.0 becomes 2^63 as a double, one more
    // than a signed 64-bit integer can hold.
    const Case cases[] = {
        {R"({"queriesUsed":3,"balanceMicro":2.5})", Usage{3, 3, false}},
        {R"({"queriesUsed":3,"balanceMicro":-0.5})", Usage{3, -1, false}},
        {R"({"queriesUsed":3,"balanceMicro":-2.5,"lowBalance":true})", Usage{3, -3, true}},
        {R"({"queriesUsed":3,"balanceMicro":1.49})", Usage{3, 1, false}},
        {R"({"queriesUsed":3.0,"balanceMicro":7})", Usage{3, 7, false}},
        {R"({"queriesUsed":3,"balanceMicro":7,"lowBalance":1})", Usage{3, 7, false}},
        {R"({"queriesUsed":3,"balanceMicro":7,"lowBalance":"true"})", Usage{3, 7, false}},
        {R"({"queriesUsed":3,"balanceMicro":7,"lowBalance":false})", Usage{3, 7, false}},
        {R"({"queriesUsed":3.5,"balanceMicro":7})", std::nullopt},
        {R"({"queriesUsed":"3","balanceMicro":7})", std::nullopt},
        {R"({"balanceMicro":7})", std::nullopt},
        {R"({"queriesUsed":3})", std::nullopt},
        {R"({"queriesUsed":3,"balanceMicro":"7"})", std::nullopt},
        {R"({"queriesUsed":3,"balanceMicro":1e300})", std::nullopt},
        {R"({"queriesUsed":3,"balanceMicro":9223372036854775807.0})", std::nullopt},
        {R"({"queriesUsed":18446744073709551615,"balanceMicro":1})", std::nullopt},
        {R"({"error":"unauthorized"})", std::nullopt},
    };
    for (const auto &c : cases) {
        if (c.usage) {
            EXPECT_EQ(Usage::decode(c.body), *c.usage) << c.body;
        } else {
            // The table fixes that the body is refused, not which error type says so.
            EXPECT_THROW(Usage::decode(c.body), std::exception) << c.body;
        }
    }
}

TEST(RecordsTest, ReportRequestLeavesOutAbsentKeys)
{
    ReportRequest byKey;
    byKey.key = "turn-1";
    byKey.reason = "other";
    EXPECT_TRUE(Json::equivalent(byKey.toJson(), J(R"({"key":"turn-1","reason":"other"})")));

    ReportRequest full;
    full.messageId = "m1";
    full.reason = "hateful";
    full.note = "bad";
    // The second member is unset, so it must be missing from the nested object too.
    full.content = ReportRequest::Content{QStringLiteral("text"), std::nullopt};
    EXPECT_TRUE(Json::equivalent(
        full.toJson(), J(R"({"messageId":"m1","reason":"hateful","note":"bad","content":{"text":"text"}})")));
    EXPECT_EQ(ReportRequest::fromJson(full.toJson()), full);

    // A content object with nothing in it is dropped whole, so the JSON cannot tell it from a
    // report without content.
    ReportRequest emptyContent = byKey;
    emptyContent.content = ReportRequest::Content{};
    EXPECT_FALSE(emptyContent.toJson().contains("content"));
}

TEST(RecordsTest, AnyEncodableWritesEachValueAsItself)
{
    const OutMessage m{"user", "hi", {}};
    const Json::Value obj = AnyEncodable::object({{"stream", true},
                                                  {"count", 3},
                                                  {"name", QStringLiteral("x")},
                                                  {"message", m},
                                                  {"raw", Json::Value::array({1, 2})}});
    // Compares the written text, which also fixes the key order and shows that true is not written
    // as 1.
    EXPECT_EQ(Json::write(obj), R"({"stream":true,"count":3,"name":"x","message":{"role":"user","content":"hi"},"raw":[1,2]})");
}

// The limit counts UTF-16 units, but the cut falls back to the last whole character as a reader
// sees it, so the result can be shorter than the limit.
TEST(RecordsTest, ClipUTF16NeverSplitsACharacter)
{
    const QString ascii = QStringLiteral("abcdefghij");
    EXPECT_EQ(clipUTF16(ascii, 10), ascii);
    EXPECT_EQ(clipUTF16(ascii, 9), QStringLiteral("abcdefghi"));
    EXPECT_EQ(clipUTF16(ascii, 0), QString());

    const QString emoji = QStringLiteral("abcdefgh") + QString::fromUtf8("\U0001F600"); // 10 units
    ASSERT_EQ(emoji.size(), 10);
    EXPECT_EQ(clipUTF16(emoji, 10), emoji);
    // The emoji takes units 9 and 10; a plain cut at 9 would leave half a surrogate pair.
    EXPECT_EQ(clipUTF16(emoji, 9), QStringLiteral("abcdefgh"));

    // A cluster of several code points (flag) is kept or dropped whole.
    const QString flag = QStringLiteral("ab") + QString::fromUtf8("\U0001F1E9\U0001F1EA"); // 2 + 4 units
    // Each half of the flag takes two units, so a limit of 5 has room for the first half. Checking
    // surrogate pairs alone would keep it and break the flag.
    EXPECT_EQ(clipUTF16(flag, 5), QStringLiteral("ab"));
    // Each accented letter is two units, so a limit of 3 drops the second letter together with its
    // accent.
    const QString accent = QStringLiteral("e\u0301e\u0301");
    EXPECT_EQ(clipUTF16(accent, 3), QStringLiteral("e\u0301"));
}

TEST(RecordsTest, ImageTypeFromTheFirstBytes)
{
    // Lengths are given where the bytes contain zeros, which would otherwise end the literal
    // early. WebP needs RIFF at the start and WEBP at offset 8, so at least 12 bytes: the 11-byte
    // row is cut short and the WAVE row is another RIFF format. Whatever is not recognised, even
    // empty data, is called PNG.
    const std::pair<QByteArray, const char *> cases[] = {
        {QByteArray("\x89PNG\r\n\x1a\n", 8), "image/png"},
        {QByteArray("\xFF\xD8\xFF\xE0", 4), "image/jpeg"},
        {QByteArray("GIF89a"), "image/gif"},
        {QByteArray("RIFF\x10\0\0\0WEBPVP8 ", 16), "image/webp"},
        {QByteArray("RIFF\x10\0\0\0WEB", 11), "image/png"},
        {QByteArray("RIFF\x10\0\0\0WAVE", 12), "image/png"},
        {QByteArray(), "image/png"},
        {QByteArray("\xFF\xD8", 2), "image/png"},
    };
    for (const auto &[bytes, type] : cases)
        EXPECT_EQ(imageMIMEType(bytes), QString::fromLatin1(type)) << bytes.toHex().toStdString();
}

} // namespace

}  // namespace RecordsTests
