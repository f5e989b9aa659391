// The chat request body: every key's presence rule, byte for byte, and how the
// chat session picks the history and the previous tier.
#include "oru/Chat/ChatRequestBody.h"
#include "oru/Chat/Message.h"
#include "oru/Platform/Json.h"

#include <gtest/gtest.h>

#include <functional>

namespace ChatRequestBodyTests {

namespace {

using Edit = std::function<void(ChatRequest &)>;

// Encodes a default request after the edit has changed it. An empty edit is skipped, because
// calling an empty std::function throws. Callers compare the raw bytes, so key order and spacing
// count as well as the values.
QByteArray body(const Edit &edit, OruModelMode mode = OruModelMode::Auto)
{
    ChatRequest request;
    if (edit)
        edit(request);
    return request.encodedBody(mode);
}

// A fixed moment makes the age of each message exact, so sorting by creation time doesn't depend
// on how fast the test runs.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

std::shared_ptr<Message> message(const QString &role, const QString &content, const QString &status, int secondsAgo,
                                 const QString &tier = {})
{
    auto m = Message::create(role, content, MessageStatus::Done, [secondsAgo] { return kNow.addSecs(-secondsAgo); });
    m->setStatusRaw(status);
    m->setTier(tier);
    return m;
}

} // namespace

TEST(ChatRequestBody, TheEmptyRequestCarriesMessagesAndVoiceOnly)
{
    // These two keys are written even when the list is empty and the flag is false; the other keys
    // drop out at their defaults.
    EXPECT_EQ(body({}), QByteArray(R"({"messages":[],"voice":false})"));
}

TEST(ChatRequestBody, EachKeyIsPresentOnlyByItsRule)
{
    // Puts the expected extra text before the closing brace. The tail ,"richText":true gives
    // {"messages":[],"voice":false,"richText":true}, and an empty tail gives the body of an empty
    // request, which is how a row says that its key must be absent.
    const auto with = [](const char *tail) { return QByteArray(R"({"messages":[],"voice":false)") + tail + "}"; };
    struct Case { const char *name; Edit edit; OruModelMode mode; QByteArray expected; };
    // Each row changes one thing, so a failure points to a single rule. Text keys test for
    // emptiness without trimming: a retrievalQuery of one space is sent, an empty one is not. The
    // memory row shows an object whose own optional keys are absent while "writable" stays.
    const Case cases[] = {
        // voice: always, true or false
        {"voice true", [](ChatRequest &r) { r.voice = true; }, OruModelMode::Auto, R"({"messages":[],"voice":true})"},
        // interpreter: the pair is set
        {"interpreter", [](ChatRequest &r) { r.interpreter = InterpreterPair{"English", "Spanish"}; }, OruModelMode::Auto,
         with(R"(,"interpreter":{"a":"English","b":"Spanish"})")},
        // memory: the payload is set (its own keys; "writable" always)
        {"memory", [](ChatRequest &r) { r.memory = MemoryPayload{}; }, OruModelMode::Auto, with(R"(,"memory":{"writable":false})")},
        // calendar / retrievalQuery / previousTier / clientTurnId: set and not empty
        {"calendar unset", [](ChatRequest &r) { r.calendar.reset(); }, OruModelMode::Auto, with("")},
        {"calendar empty", [](ChatRequest &r) { r.calendar = QString(); }, OruModelMode::Auto, with("")},
        {"calendar", [](ChatRequest &r) { r.calendar = QStringLiteral("Lunch at 1"); }, OruModelMode::Auto,
         with(R"(,"calendar":"Lunch at 1")")},
        {"retrievalQuery empty", [](ChatRequest &r) { r.retrievalQuery = QString(); }, OruModelMode::Auto, with("")},
        {"retrievalQuery space", [](ChatRequest &r) { r.retrievalQuery = QStringLiteral(" "); }, OruModelMode::Auto,
         with(R"(,"retrievalQuery":" ")")},
        {"previousTier empty", [](ChatRequest &r) { r.previousTier = QString(); }, OruModelMode::Auto, with("")},
        {"previousTier", [](ChatRequest &r) { r.previousTier = QStringLiteral("research"); }, OruModelMode::Auto,
         with(R"(,"previousTier":"research")")},
        {"clientTurnId empty", [](ChatRequest &r) { r.clientTurnId = QString(); }, OruModelMode::Auto, with("")},
        {"clientTurnId", [](ChatRequest &r) { r.clientTurnId = QStringLiteral("t-1"); }, OruModelMode::Auto,
         with(R"(,"clientTurnId":"t-1")")},
        // booleans other than voice: true or absent
        {"richText false", [](ChatRequest &r) { r.richText = false; }, OruModelMode::Auto, with("")},
        {"richText", [](ChatRequest &r) { r.richText = true; }, OruModelMode::Auto, with(R"(,"richText":true)")},
        {"canShowImages", [](ChatRequest &r) { r.canShowImages = true; }, OruModelMode::Auto, with(R"(,"canShowImages":true)")},
        {"deepResearch", [](ChatRequest &r) { r.deepResearch = true; }, OruModelMode::Auto, with(R"(,"deepResearch":true)")},
        {"thinkHarder", [](ChatRequest &r) { r.thinkHarder = true; }, OruModelMode::Auto, with(R"(,"thinkHarder":true)")},
        // modelMode: absent for auto
        {"mode auto", {}, OruModelMode::Auto, with("")},
        {"mode fast", {}, OruModelMode::Fast, with(R"(,"modelMode":"fast")")},
        {"mode max", {}, OruModelMode::Max, with(R"(,"modelMode":"max")")},
        // sourceScope: "local" only when local
        {"local false", [](ChatRequest &r) { r.local = false; }, OruModelMode::Auto, with("")},
        {"local", [](ChatRequest &r) { r.local = true; }, OruModelMode::Auto, with(R"(,"sourceScope":"local")")},
    };
    for (const auto &c : cases)
        EXPECT_EQ(body(c.edit, c.mode), c.expected) << c.name;
}

TEST(ChatRequestBody, SpokenTurnsSendVoiceWithoutRichText)
{
    // Parsed instead of compared as bytes, since this test is about two keys and should not depend
    // on the rest of the body.
    const auto json = Json::parse(body([](ChatRequest &r) {
        r.voice = true;
        r.richText = false;
    }));
    EXPECT_EQ(json.at("voice"), true);
    EXPECT_FALSE(json.contains("richText"));
}

TEST(ChatRequestBody, AChatWindowQuestionInFull)
{
    // Pins the order of the keys across a nearly full request. Calendar and local stay unset, so
    // "calendar" and "sourceScope" are missing. The assistant's message has no picture and its
    // content is a plain string; the question has one, which turns its content into a list with
    // the text first and the picture after it.
    const QByteArray expected =
        R"({"messages":[{"role":"assistant","content":"Hello"},{"role":"user","content":[{"type":"text","text":"What is this?"},)"
        R"({"type":"image_url","image_url":{"url":"data:image/jpeg;base64,/9j/"}}]}],"voice":false,)"
        R"("interpreter":{"a":"English","b":"French"},"memory":{"titles":["Trip"],"writable":true,"today":"Monday"},)"
        R"("retrievalQuery":"What is this?","previousTier":"fast","clientTurnId":"turn-7","richText":true,)"
        R"("canShowImages":true,"modelMode":"max","deepResearch":true,"thinkHarder":true})";
    const QByteArray actual = body(
        [](ChatRequest &r) {
            // The three bytes FF D8 FF become the four base64 characters /9j/ in the expected data
            // URL, with no padding because three bytes fill the group exactly.
            r.messages = {OruAPI::OutMessage{QStringLiteral("assistant"), QStringLiteral("Hello"), {}},
                          OruAPI::OutMessage{QStringLiteral("user"), QStringLiteral("What is this?"),
                                             {QByteArray("\xFF\xD8\xFF", 3)}}};
            r.interpreter = InterpreterPair{"English", "French"};
            MemoryPayload memory;
            memory.titles = QStringList{QStringLiteral("Trip")};
            memory.writable = true;
            memory.today = QStringLiteral("Monday");
            r.memory = memory;
            r.richText = true;
            r.canShowImages = true;
            r.deepResearch = true;
            r.thinkHarder = true;
            // These fields are set after the flags but come before them in the expected text: the
            // builder decides the order, not the sequence of assignments.
            r.retrievalQuery = QStringLiteral("What is this?");
            r.previousTier = QStringLiteral("fast");
            r.clientTurnId = QStringLiteral("turn-7");
        },
        OruModelMode::Max);
    EXPECT_EQ(actual, expected);
}

TEST(ChatRequestBody, EntriesComeInTheBuilderOrder)
{
    ChatRequest r;
    r.voice = true;
    r.calendar = QStringLiteral("c");
    r.local = true;
    QStringList keys;
    // The builder returns its entries as a sequence of pairs, so this reads the order before any
    // JSON encoding. Keys whose fields were left alone don't appear as empty entries; they are
    // missing altogether.
    for (const auto &[key, value] : r.buildChatRequestBody(OruModelMode::Fast))
        keys.append(QString::fromStdString(key));
    EXPECT_EQ(keys, (QStringList{"messages", "voice", "calendar", "modelMode", "sourceScope"}));
}

TEST(ChatRequestBody, HistoryKeepsTheLastTwelveFinishedMessages)
{
    QList<std::shared_ptr<Message>> messages;
    // Message 0 is 100 seconds old and message 19 is 81, so a higher number is newer.
    for (int i = 0; i < 20; ++i)
        messages.append(message(QStringLiteral("user"), QString::number(i), QStringLiteral("done"), 100 - i));
    // These three are newer than all the numbered ones, and their status has to keep them out. The
    // filter must come before the cut to twelve: the newest twelve of all 24 include these three,
    // which would leave just nine.
    messages.append(message(QStringLiteral("assistant"), QStringLiteral("streaming"), QStringLiteral("streaming"), 50));
    messages.append(message(QStringLiteral("user"), QStringLiteral("queued"), QStringLiteral("queued"), 1));
    messages.append(message(QStringLiteral("assistant"), QStringLiteral("error"), QStringLiteral("error"), 2));
    // An unknown status counts as finished. At age 0 this is the newest message, so it ends the
    // history and leaves eleven places for 9 to 19.
    messages.append(message(QStringLiteral("assistant"), QStringLiteral("odd"), QStringLiteral("weird"), 0));
    // With the newest first, the result can be in oldest-first order only if the function sorts by
    // creation time itself.
    std::reverse(messages.begin(), messages.end()); // order given does not matter

    const auto history = ChatRequestFill::historyMessages(messages);
    QStringList contents;
    for (const auto &m : history)
        contents.append(m->content());
    EXPECT_EQ(contents, (QStringList{"9", "10", "11", "12", "13", "14", "15", "16", "17", "18", "19", "odd"}));

    // Fewer than twelve finished messages are returned as they are, without filling up.
    QList<std::shared_ptr<Message>> few{message(QStringLiteral("user"), QStringLiteral("a"), QStringLiteral("done"), 2)};
    EXPECT_EQ(ChatRequestFill::historyMessages(few).size(), 1);
}

TEST(ChatRequestBody, PreviousTierIsTheLatestFinishedAnswersTier)
{
    struct Case { const char *name; QList<std::shared_ptr<Message>> messages; std::optional<QString> expected; };
    // The search wants the newest assistant message that is finished and has a tier. In the second
    // row the user's message is newer but ignored, so "research" wins over the older "fast". In
    // the third, "d" and "c" are unfinished and "b" has no tier, so it goes back to "a" and
    // "fast". With no match the result is unset, not an empty string.
    const Case cases[] = {
        {"none", {}, std::nullopt},
        {"latest done answer",
         {message("assistant", "a", "done", 30, "fast"), message("assistant", "b", "done", 20, "research"),
          message("user", "q", "done", 10, "user-tier")},
         QStringLiteral("research")},
        {"skips empty tiers and unfinished answers",
         {message("assistant", "a", "done", 30, "fast"), message("assistant", "b", "done", 20, ""),
          message("assistant", "c", "streaming", 10, "max"), message("assistant", "d", "error", 5, "max")},
         QStringLiteral("fast")},
        {"unreadable status counts as done", {message("assistant", "a", "???", 30, "auto")}, QStringLiteral("auto")},
        {"only questions", {message("user", "q", "done", 10, "fast")}, std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ChatRequestFill::previousTier(c.messages), c.expected) << c.name;
}

}  // namespace ChatRequestBodyTests
