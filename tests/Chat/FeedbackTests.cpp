// Answer feedback and reports: the rating posted as feedback (taken back when
// the post fails), the abuse report's exact request body and status handling,
// and the 6,000,000-byte limit of the report's picture.
#include "oru/Chat/ChatAnswerViews.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/ContinuityHub.h"

#include "tests/Client/ClientFixture.h"

#include <QRegularExpression>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace FeedbackTests {

namespace {

using ClientTest::drainEvents;
using ClientTest::run;
using Reply = FakeService::Reply;

// A fixed clock, 1,800,000,000 seconds after the epoch in UTC, handed to the session, the
// conversation and each answer, so that no timestamp depends on when the tests run.
const QDateTime kNow = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);

// Both calls write to one list, so a test can check their order and pairing as well as their
// number. The id in each entry ties it to one answer.
class RecordingReports : public AnswerServices
{
public:
    QStringList events;
    void beginReport(const QUuid &id) override { events << QStringLiteral("begin ") + id.toString(); }
    void endReport(const QUuid &id) override { events << QStringLiteral("end ") + id.toString(); }
};

// Removes "<<<ORUMEMORY title>>>\nbody\n<<<RUDUZEREDIZO>>>" blocks as the notes store does.
class StrippingStore : public ChatMemoryStore
{
public:
    // The report body for MemoryBlockRemoved depends on this replacement: "Noted.\n", the block
    // and "Bye." come out as "Noted.\nBye.", because the line break after the closing marker goes
    // with the block.
    QString strippingBlocks(const QString &text) const override
    {
        // The lazy `*?` stops at the first closing marker, so text between two blocks survives.
        // `[\s\S]` is used because a plain dot does not match line breaks by default.
        static const QRegularExpression block(QStringLiteral("<<<ORUMEMORY [^\\n]*>>>\\n[\\s\\S]*?<<<RUDUZEREDIZO>>>\\n?"));
        QString out = text;
        out.replace(block, QString());
        // Trimming means that a text made of nothing but a block comes out empty.
        return out.trimmed();
    }
};

// A picture of `size` bytes that reads as PNG.
QByteArray pngOfSize(qsizetype size)
{
    QByteArray bytes(size, 'x');
    // 0x89 does not fit a signed char, so without the cast the braces would reject it as a
    // narrowing conversion.
    const char signature[] = {char(0x89), 'P', 'N', 'G'};
    // The second bound keeps sizes below four from writing past the end; such a picture gets only
    // the start of the signature.
    for (int i = 0; i < 4 && i < size; ++i)
        bytes[i] = signature[i];
    return bytes;
}

// Gives each test a fresh store with one saved conversation and a session on it. The clock and
// services are installed through static calls and outlive a single test, so what SetUp installs
// TearDown must take out again.
class FeedbackTest : public ClientTest::Fixture
{
protected:
    void SetUp() override
    {
        ClientTest::Fixture::SetUp();
        ContinuityHub::reinstall();
        ChatSession::liveSessionRegistry().clear();
        ChatSession::setNowForTesting([] { return kNow; });
        reports = std::make_shared<RecordingReports>();
        AnswerServices::install(reports);
        ChatMemoryStore::install(std::make_shared<StrippingStore>());
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        // A fatal failure here makes GoogleTest skip the test body, which would otherwise reach
        // context() through a null container. TearDown still runs, and its resets accept null
        // pointers.
        ASSERT_TRUE(container);
        conversation = Conversation::create(QStringLiteral("Chat"), QUuid::createUuid(), [] { return kNow; });
        context().insert(conversation);
        context().save();
        // Made last, since it needs the saved conversation and the container's context, and the
        // clock and both services are in place by then.
        session = std::make_unique<ChatSession>(conversation, context());
    }

    void TearDown() override
    {
        // The session goes first, while the context it was given still exists. Pending events are
        // then drained before the services and the container are taken away.
        session.reset();
        drainEvents();
        ChatSession::liveSessionRegistry().clear();
        AnswerServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
        ChatSession::setNowForTesting({});
        ContinuityHub::reinstall();
        container.reset();
        ClientTest::Fixture::TearDown();
    }

    ModelContext &context() { return container->mainContext(); }

    // Saves the answer before returning it, so a later rollback() in a test goes back to this
    // state and not to an answer that was never stored. Pass std::nullopt for an answer without a
    // server id.
    std::shared_ptr<Message> addAnswer(const QString &text, const std::optional<QString> &serverId)
    {
        auto answer = Message::create(QStringLiteral("assistant"), text, MessageStatus::Done, [] { return kNow; });
        answer->setConversation(conversation);
        answer->setServerId(serverId);
        context().insert(answer);
        context().save();
        return answer;
    }

    // The body of the only report request.
    QByteArray reportBody()
    {
        const auto requests = fake.requests("POST", "/v1/report");
        EXPECT_EQ(requests.size(), 1);
        // The check above does not stop the function, because GoogleTest's ASSERT macros cannot be
        // used where a value is returned. The empty case therefore needs its own guard before
        // first().
        return requests.isEmpty() ? QByteArray() : requests.first().body;
    }

    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Conversation> conversation;
    std::unique_ptr<ChatSession> session;
    // Kept besides the installed pointer so that tests can read the recorded events.
    std::shared_ptr<RecordingReports> reports;
};

// ---------------------------------------------------------------- rating

TEST_F(FeedbackTest, RatingWithoutServerIdChangesNothing)
{
    auto answer = addAnswer(QStringLiteral("Hi"), std::nullopt);
    // Read before the call, so the comparison below shows that a refused rating does not touch the
    // session's revision either.
    const int revision = session->revision();
    EXPECT_FALSE(run(session->rate(answer, QStringLiteral("up"))));
    EXPECT_EQ(answer->rating(), std::nullopt);
    EXPECT_EQ(session->revision(), revision);
    EXPECT_EQ(fake.requests("POST", "/v1/feedback").size(), 0);
}

TEST_F(FeedbackTest, RatingIsPostedAsFeedback)
{
    fake.on("POST", "/v1/feedback", Reply::json(200, {{"ok", true}}));
    auto answer = addAnswer(QStringLiteral("Hi"), QStringLiteral("srv-1"));
    EXPECT_TRUE(run(session->rate(answer, QStringLiteral("up"))));
    EXPECT_EQ(answer->rating(), QStringLiteral("up"));
    const auto requests = fake.requests("POST", "/v1/feedback");
    ASSERT_EQ(requests.size(), 1);
    // Compared byte for byte, so the order of the keys and the absence of spaces are part of what
    // is checked.
    EXPECT_EQ(requests[0].body, QByteArray(R"({"messageId":"srv-1","rating":"up"})"));
    // Stored, not only set.
    context().rollback();
    EXPECT_EQ(answer->rating(), QStringLiteral("up"));
}

struct RatingFailure
{
    // Becomes part of the GoogleTest test name, so it must be unique and hold only letters, digits
    // and underscores.
    const char *name;
    // Both the rating stored at the start and the one expected after the failure.
    std::optional<QString> before;
    int status; // 0: the connection drops
};

class RatingTakenBack : public FeedbackTest, public ::testing::WithParamInterface<RatingFailure>
{
};

TEST_P(RatingTakenBack, WhenThePostFails)
{
    const RatingFailure &c = GetParam();
    fake.on("POST", "/v1/feedback", c.status ? Reply::json(c.status, {{"error", "nope"}}) : Reply::dropConnection());
    auto answer = addAnswer(QStringLiteral("Hi"), QStringLiteral("srv-2"));
    // Saved before rating starts, so this is the stored value that the final rollback is measured
    // against.
    answer->setRating(c.before);
    context().save();

    // The task is kept instead of being run at once, because the new rating must already be
    // visible when the call returns. For the 404 case the rating goes from "up" to "down" here and
    // back to "up" once the task has finished.
    auto task = session->rate(answer, QStringLiteral("down"));
    // Shown at once, before the post has an answer.
    EXPECT_EQ(answer->rating(), QStringLiteral("down"));
    EXPECT_FALSE(run(std::move(task)));
    EXPECT_EQ(answer->rating(), c.before);
    // Drops unsaved changes. Had "down" been saved and only the object in memory put back, it
    // would show again here.
    context().rollback();
    EXPECT_EQ(answer->rating(), c.before);
}

INSTANTIATE_TEST_SUITE_P(Feedback, RatingTakenBack,
                         ::testing::Values(RatingFailure{"RefusedNoRatingBefore", std::nullopt, 500},
                                           RatingFailure{"RefusedKeepsEarlierRating", QStringLiteral("up"), 404},
                                           RatingFailure{"NotDelivered", QStringLiteral("up"), 0}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(FeedbackTest, DisposedSessionDoesNotRate)
{
    // Has a server id, so the disposed session is the only reason left for the refusal.
    auto answer = addAnswer(QStringLiteral("Hi"), QStringLiteral("srv-3"));
    session->setDisposed();
    EXPECT_FALSE(run(session->rate(answer, QStringLiteral("up"))));
    EXPECT_EQ(answer->rating(), std::nullopt);
}

// ---------------------------------------------------------------- report bodies

struct ReportCase
{
    const char *name;
    QString text;
    std::optional<QString> serverId;
    // Sent as "key" for an errand answer without a server id. In the AllKeys case "turn-1" does
    // not appear in the body, because the server id is used instead.
    std::optional<QString> clientTurnId;
    bool agentTurn;
    // An index, not a code that is sent: the cases expect 0 "sexual", 1 "minors", 2 "hateful", 3
    // "dangerous" and 4 "other", and 9 also falls to "other".
    int reason;
    QString note;
    QByteArray picture; // empty: none
    // The whole body, byte for byte: the id or key, then the reason, the note and the content,
    // with text before image. Optional parts are absent, not null or empty.
    QByteArray expectedBody;
};

class ReportBodies : public FeedbackTest, public ::testing::WithParamInterface<ReportCase>
{
};

TEST_P(ReportBodies, CarryExactlyTheirKeys)
{
    const ReportCase &c = GetParam();
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    auto answer = addAnswer(c.text, c.serverId);
    answer->setClientTurnId(c.clientTurnId);
    answer->setAgentTurn(c.agentTurn);
    if (!c.picture.isEmpty())
        answer->setImages({c.picture});
    context().save();

    EXPECT_TRUE(run(session->report(answer, c.reason, c.note)));
    EXPECT_EQ(reportBody(), c.expectedBody);
    EXPECT_TRUE(answer->reported());
}

// The bytes 89 50 4E 47 78 78, which encode to "iVBOR3h4". Six bytes divide evenly by three, so
// there is no padding.
const QByteArray kSmallPng = pngOfSize(6);

// Each case changes one rule of the body. In LargePictureDropped, 7,000,000 bytes would become
// 9,333,336 base64 characters, over the limit, yet the report still goes out with its text.
INSTANTIATE_TEST_SUITE_P(
    Feedback, ReportBodies,
    ::testing::Values(
        ReportCase{"AllKeys", QStringLiteral("Bad answer"), QStringLiteral("srv-9"), QStringLiteral("turn-1"), false, 0,
                   QStringLiteral("  look at this \n"), kSmallPng,
                   R"({"messageId":"srv-9","reason":"sexual","note":"look at this","content":{"text":"Bad answer","image":"data:image/png;base64,)"
                       + kSmallPng.toBase64() + R"("}})"},
        // An errand answer without a server id is reported by its turn key.
        ReportCase{"ErrandAnswerByKey", QStringLiteral("Done."), std::nullopt, QStringLiteral("turn-7"), true, 3, QString(),
                   QByteArray(), R"({"key":"turn-7","reason":"dangerous","content":{"text":"Done."}})"},
        // A note of only spaces and line breaks is left out; unknown reasons are "other".
        ReportCase{"BlankNoteLeftOut", QStringLiteral("Text"), QStringLiteral("srv-1"), std::nullopt, false, 9,
                   QStringLiteral(" \n\t \r\n"), QByteArray(), R"({"messageId":"srv-1","reason":"other","content":{"text":"Text"}})"},
        ReportCase{"ReasonsInOrder", QStringLiteral("Text"), QStringLiteral("srv-1"), std::nullopt, false, 1, QString(),
                   QByteArray(), R"({"messageId":"srv-1","reason":"minors","content":{"text":"Text"}})"},
        // The memory write block is not reported.
        ReportCase{"MemoryBlockRemoved",
                   QStringLiteral("Noted.\n<<<ORUMEMORY Groceries>>>\nmilk\n<<<RUDUZEREDIZO>>>\nBye."),
                   QStringLiteral("srv-2"), std::nullopt, false, 2, QString(), QByteArray(),
                   R"({"messageId":"srv-2","reason":"hateful","content":{"text":"Noted.\nBye."}})"},
        // Neither text nor picture: no "content" at all.
        ReportCase{"NoContent", QString(), QStringLiteral("srv-3"), std::nullopt, false, 4, QString(), QByteArray(),
                   R"({"messageId":"srv-3","reason":"other"})"},
        // A 7 MB picture goes without "image".
        ReportCase{"LargePictureDropped", QStringLiteral("Look"), QStringLiteral("srv-4"), std::nullopt, false, 0,
                   QString(), pngOfSize(7'000'000), R"({"messageId":"srv-4","reason":"sexual","content":{"text":"Look"}})"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FeedbackTest, ReportClipsTextAndNote)
{
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    // Single-byte letters, so the byte sizes checked below are also character counts: 9000 is cut
    // to 8000, and the note's 700 to 500.
    auto answer = addAnswer(QStringLiteral("a").repeated(9000), QStringLiteral("srv-5"));
    EXPECT_TRUE(run(session->report(answer, 0, QStringLiteral("n").repeated(700))));
    const auto body = Json::parse(reportBody());
    EXPECT_EQ(body["content"]["text"].get<std::string>().size(), 8000u);
    EXPECT_EQ(body["note"].get<std::string>().size(), 500u);
}

// ---------------------------------------------------------------- report outcomes

TEST_F(FeedbackTest, RefusedReportLeavesTheAnswerAsItWas)
{
    fake.on("POST", "/v1/report", Reply::json(500, {{"error", "internal"}}));
    auto answer = addAnswer(QStringLiteral("Text"), QStringLiteral("srv-6"));
    const int revision = session->revision();
    EXPECT_FALSE(run(session->report(answer, 0, QString())));
    EXPECT_FALSE(answer->reported());
    EXPECT_EQ(session->revision(), revision);
    const QString id = answer->id().toString();
    // The end is recorded after a refusal too, so a failed report does not leave its begin
    // unmatched.
    EXPECT_EQ(reports->events, (QStringList{"begin " + id, "end " + id}));

    // The person may try again; an accepted report is never sent twice.
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    // Relies on the reply registered last taking the place of the 500 for the same path.
    EXPECT_TRUE(run(session->report(answer, 0, QString())));
    EXPECT_TRUE(answer->reported());
    EXPECT_FALSE(run(session->report(answer, 0, QString())));
    // Three calls but two requests: the refused one and the accepted one. The third call stops at
    // the reported mark.
    EXPECT_EQ(fake.requests("POST", "/v1/report").size(), 2);
}

TEST_F(FeedbackTest, UndeliveredReportReturnsFalse)
{
    fake.stop(); // nothing listens any more: the request cannot be sent
    auto answer = addAnswer(QStringLiteral("Text"), QStringLiteral("srv-7"));
    EXPECT_FALSE(run(session->report(answer, 0, QString())));
    EXPECT_FALSE(answer->reported());
    EXPECT_EQ(reports->events.size(), 2);
}

TEST_F(FeedbackTest, SecondReportWhileOneIsInFlightIsRefused)
{
    // The delayed reply keeps the first report open while the second is attempted.
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}).after(200));
    auto answer = addAnswer(QStringLiteral("Text"), QStringLiteral("srv-8"));
    auto first = session->report(answer, 0, QString());
    // Uses a different reason, which shows that the answer itself is blocked and not just an
    // identical report.
    EXPECT_FALSE(run(session->report(answer, 1, QString())));
    EXPECT_TRUE(run(std::move(first)));
    EXPECT_EQ(fake.requests("POST", "/v1/report").size(), 1);
    const QString id = answer->id().toString();
    // One pair only: the refused second call adds neither a begin nor an end.
    EXPECT_EQ(reports->events, (QStringList{"begin " + id, "end " + id}));
}

TEST_F(FeedbackTest, UnreportableAnswersSendNothing)
{
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}));
    // No server id and not an errand turn.
    auto plain = addAnswer(QStringLiteral("Text"), std::nullopt);
    // A turn key alone is not enough. The ErrandAnswerByKey case is accepted because it also sets
    // agentTurn, which is left unset here.
    plain->setClientTurnId(QStringLiteral("turn-1"));
    EXPECT_FALSE(run(session->report(plain, 0, QString())));
    // A disposed session.
    auto answer = addAnswer(QStringLiteral("Text"), QStringLiteral("srv-9"));
    // Must come after the plain answer's check, since a disposed session would refuse that one as
    // well and hide the reason under test.
    session->setDisposed();
    EXPECT_FALSE(run(session->report(answer, 0, QString())));
    EXPECT_EQ(fake.requests("POST", "/v1/report").size(), 0);
    EXPECT_TRUE(reports->events.isEmpty());
}

TEST_F(FeedbackTest, AcceptedReportOfAnAnswerDeletedMeanwhile)
{
    fake.on("POST", "/v1/report", Reply::json(200, {{"ok", true}}).after(100));
    auto answer = addAnswer(QStringLiteral("Text"), QStringLiteral("srv-10"));
    auto task = session->report(answer, 0, QString());
    // The report is already under way and its reply is delayed, so the answer leaves the store in
    // between. The test's shared pointer keeps the object readable afterwards.
    context().remove(answer);
    context().save();
    // True says that the report was accepted, even though the deleted answer is not marked as
    // reported.
    EXPECT_TRUE(run(std::move(task)));
    EXPECT_FALSE(answer->reported());
    EXPECT_EQ(reports->events.size(), 2);
}

// ---------------------------------------------------------------- the picture's data URL

TEST(ReportPictureURL, TypeAndBase64)
{
    // The literal is split because a hex escape takes in every hex digit that follows, and a, b
    // and c are hex digits. The length is four signature bytes plus three letters.
    const QByteArray jpeg("\xFF\xD8\xFF\xE0" "abc", 7);
    EXPECT_EQ(ChatSession::reportPictureURL(jpeg), QStringLiteral("data:image/jpeg;base64,") + QString::fromLatin1(jpeg.toBase64()));
    EXPECT_EQ(ChatSession::reportPictureURL(QByteArray("GIF89a")), QStringLiteral("data:image/gif;base64,R0lGODlh"));
    // Unknown bytes read as PNG.
    EXPECT_EQ(ChatSession::reportPictureURL(QByteArray("abc")), QStringLiteral("data:image/png;base64,YWJj"));
}

TEST(ReportPictureURL, LimitIsSixMillionBytesOfURL)
{
    // "data:image/png;base64," is 22 bytes; 4,499,982 bytes encode to 5,999,976.
    const auto under = ChatSession::reportPictureURL(pngOfSize(4'499'982));
    // Stops the test here, because the next line dereferences the optional.
    ASSERT_TRUE(under.has_value());
    EXPECT_EQ(under->toUtf8().size(), 5'999'998);
    // Three more bytes add four characters: 6,000,002.
    EXPECT_EQ(ChatSession::reportPictureURL(pngOfSize(4'499'985)), std::nullopt);
    // Far past the limit, and the same size that the LargePictureDropped case sends through a
    // whole report.
    EXPECT_EQ(ChatSession::reportPictureURL(pngOfSize(7'000'000)), std::nullopt);
}

} // namespace

}  // namespace FeedbackTests
