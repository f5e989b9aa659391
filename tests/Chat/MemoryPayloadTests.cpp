// The "memory" object of a chat request: its keys, their order and which of
// them are left out.
#include "oru/Chat/MemoryPayload.h"

#include <gtest/gtest.h>

namespace MemoryPayloadTests {

namespace {

std::string encoded(const MemoryPayload &payload)
{
    // dump() without arguments gives compact text, so comparing the strings pins the order of the
    // keys along with their values.
    return payload.toJson().dump();
}

TEST(MemoryPayloadTest, EveryKeyInItsOrder)
{
    MemoryPayload payload;
    // The second note has no date, and its expected JSON has no "modified" key rather than an
    // empty or null one.
    payload.notes = QList<MemoryPayload::Note>{{QStringLiteral("Trip"), QStringLiteral("Pack boots"), QStringLiteral("2026-12-01")},
                                               {QStringLiteral("Diet"), QStringLiteral("No nuts"), std::nullopt}};
    payload.titles = QStringList{QStringLiteral("Trip"), QStringLiteral("Diet"), QStringLiteral("Long")};
    payload.writable = true;
    payload.today = QStringLiteral("2026-12-05");
    payload.count = 4;
    payload.stored = QStringLiteral("folder");
    payload.folderName = QStringLiteral("Notes");
    payload.viewing = QStringLiteral("Trip");
    // The second item has a null title, which goes out as "Untitled"; the key is kept, unlike the
    // absent date of a note.
    payload.recall = QList<RecallItem>{{QStringLiteral("Packing"), QStringLiteral("2026-11-30"), QStringLiteral("boots")},
                                       {QString(), QStringLiteral("2026-11-02"), QStringLiteral("tent")}};
    payload.suggest = true;
    payload.recurring = true;
    payload.keeps = true;
    EXPECT_EQ(encoded(payload),
              R"({"notes":[{"title":"Trip","text":"Pack boots","modified":"2026-12-01"},{"title":"Diet","text":"No nuts"}],)"
              R"("titles":["Trip","Diet","Long"],"writable":true,"today":"2026-12-05","count":4,"stored":"folder",)"
              R"("folderName":"Notes","viewing":"Trip","recall":[{"title":"Packing","date":"2026-11-30","excerpt":"boots"},)"
              R"({"title":"Untitled","date":"2026-11-02","excerpt":"tent"}],"suggest":true,"recurring":true,"keeps":true})");
}

TEST(MemoryPayloadTest, AbsentKeysAndRefusedOffersAreLeftOut)
{
    struct Case
    {
        const char *name;
        MemoryPayload payload;
        std::string json;
    };
    MemoryPayload unread;
    unread.writable = true;
    unread.today = QStringLiteral("2026-12-05");
    unread.suggest = true;
    // A copy of unread keeps writable and today, so only the three lines below tell the two cases
    // apart. A count of 0 is still written as "count":0, because zero notes and an unknown number
    // are different answers.
    MemoryPayload empty = unread;
    empty.suggest.reset();
    empty.count = 0;
    empty.stored = QStringLiteral("app");
    // A false suggest, recurring or keeps gives the same JSON as an unset one. Only writable goes
    // out when false, as the last case shows with a default payload.
    MemoryPayload refused;
    refused.writable = false;
    refused.suggest = false;
    refused.recurring = false;
    refused.keeps = false;
    const Case cases[] = {
        {"notes folder unreadable", unread, R"({"writable":true,"today":"2026-12-05","suggest":true})"},
        {"empty notes folder", empty, R"({"writable":true,"today":"2026-12-05","count":0,"stored":"app"})"},
        {"false offers never go out", refused, R"({"writable":false})"},
        {"nothing set", MemoryPayload{}, R"({"writable":false})"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encoded(c.payload), c.json);
    }
}

TEST(MemoryPayloadTest, TextsGoOutAsTheyAre)
{
    MemoryPayload payload;
    // The quotes, the line break and the character beyond 16 bits would each show a change made on
    // the way out. The values are read back through get, so JSON escaping plays no part, and the
    // expected text is spelled as UTF-8 bytes.
    payload.notes = QList<MemoryPayload::Note>{{QString::fromUtf8("Caf\u00E9 \"list\""), QString::fromUtf8("line\n\U0001F33F"), std::nullopt}};
    const Json::Value json = payload.toJson();
    EXPECT_EQ(json["notes"][0]["title"].get<std::string>(), std::string("Caf\xC3\xA9 \"list\""));
    EXPECT_EQ(json["notes"][0]["text"].get<std::string>(), std::string("line\n\xF0\x9F\x8C\xBF"));
}

} // namespace

}  // namespace MemoryPayloadTests
