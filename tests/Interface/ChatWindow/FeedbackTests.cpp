// Rating an answer with the thumbs and reporting it: the lines the row
// shows, what the thumbs and flag look like, and the report sheet's flow.
// (The sheet is drawn with the other row pictures in MessageRowTests.)
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/Answer/ReportSheet.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <gtest/gtest.h>

#include <coroutine>
#include <deque>
#include <utility>

namespace FeedbackTests {

namespace {

// A reply the test hands back when it chooses: a send waits on its gate until
// the test opens it with the service's answer.
struct Gate
{
    // The suspended send, or null while nothing waits on this gate.
    std::coroutine_handle<> waiting;
    bool accepted = false;
    // Lets the answer come before the wait: an opened gate does not suspend the coroutine at all.
    bool opened = false;

    // The answer is stored before the coroutine resumes, because it reads `accepted` at once. The
    // handle is taken out first, so opening the gate again cannot resume the same coroutine twice.
    void open(bool answer)
    {
        accepted = answer;
        opened = true;
        if (auto handle = std::exchange(waiting, {}))
            handle.resume();
    }
};

// What a send awaits; the coroutine machinery may copy it, so it only points
// at its gate.
struct GateWait
{
    // Not owned. The gate has to stay alive until the wait is over, which the fixture sees to by
    // keeping it in `gates` or in a local while it is opened.
    Gate *gate;
    bool await_ready() const noexcept { return gate->opened; }
    void await_suspend(std::coroutine_handle<> handle) const noexcept { gate->waiting = handle; }
    bool await_resume() const noexcept { return gate->accepted; }
};

// The pointer is copied into the coroutine's frame, so it is still there when the send resumes
// long after the caller returned.
QCoro::Task<bool> replyThrough(Gate *gate)
{
    co_return co_await GateWait{gate};
}

// Plays the service and the session for one row: the callbacks record what the row sends and hold
// back the reply, and the tests change the message where the session would.
class Feedback : public ::testing::Test
{
protected:
    void SetUp() override
    {
        AnswerPlatform::install(&platform);
        message = Message::create(QStringLiteral("assistant"), QStringLiteral("An answer."), MessageStatus::Done);
        // Without a server id the row refuses ratings, so the common setup gives one.
        message->setServerId(QStringLiteral("srv-9"));
        MessageRowCallbacks callbacks;
        // A plain function that returns a task, not a coroutine itself. The rating is therefore
        // recorded as soon as the row calls it, before any reply, and nothing depends on the
        // lambda's captures after that.
        callbacks.onFeedback = [this](QString rating) -> QCoro::Task<bool> {
            ratings.append(rating);
            // Gates are held by pointer so that their addresses stay the same while the deque
            // grows and shrinks; waiting coroutines keep those addresses.
            gates.emplace_back(std::make_unique<Gate>());
            return replyThrough(gates.back().get());
        };
        callbacks.onReport = [this](int reason, QString note) -> QCoro::Task<bool> {
            // Reason and note are joined into one string, so a single comparison checks both.
            reports.append(QStringLiteral("%1 %2").arg(reason).arg(note));
            gates.emplace_back(std::make_unique<Gate>());
            return replyThrough(gates.back().get());
        };
        row = std::make_unique<MessageRowModel>(message, callbacks);
    }
    // The row goes first, while the gates its sends may wait on and the installed platform still
    // exist. The reports in flight are shared by the whole process and would otherwise carry over
    // into the next test.
    void TearDown() override
    {
        row.reset();
        gates.clear();
        ReportsInFlight::shared().setIds({});
        AnswerPlatform::install(nullptr);
    }
    // Builds the buttons anew on each call, so it shows the row's present state. An unknown id
    // gives an empty map, whose values read as an empty string or false.
    QVariantMap button(const QString &id) const
    {
        for (const QVariant &entry : row->actionButtons())
            if (entry.toMap().value(QStringLiteral("id")).toString() == id)
                return entry.toMap();
        return {};
    }
    // Answers the oldest open send. The gate leaves the deque before it opens and is owned here
    // until `open` returns, so it outlives the coroutine's resumption. The tests can check the row
    // right afterwards.
    void answerNext(bool accepted)
    {
        ASSERT_FALSE(gates.empty());
        auto gate = std::move(gates.front());
        gates.pop_front();
        gate->open(accepted);
    }

    RecordingAnswerPlatform platform;
    std::shared_ptr<Message> message;
    std::unique_ptr<MessageRowModel> row;
    std::deque<std::unique_ptr<Gate>> gates;
    QStringList ratings;
    QStringList reports;
};

TEST_F(Feedback, AcceptedRatingFillsTheThumbAndSaysSo)
{
    ASSERT_TRUE(row->trigger(QStringLiteral("rateUp")));
    EXPECT_EQ(ratings, QStringList{QStringLiteral("up")});
    // While it travels the thumb is already filled.
    EXPECT_EQ(row->feedbackMessage(), QStringLiteral("Saving feedback\u2026"));
    EXPECT_EQ(button(QStringLiteral("rateUp")).value(QStringLiteral("symbol")).toString(), QStringLiteral("hand.thumbsup.fill"));
    // The title speaks of saved feedback before the reply is in, just as the thumb is filled
    // early; only the line below tells the two moments apart.
    EXPECT_EQ(button(QStringLiteral("rateUp")).value(QStringLiteral("title")).toString(),
              QStringLiteral("Good answer, feedback saved"));
    answerNext(true);
    EXPECT_EQ(row->feedbackMessage(), QStringLiteral("Feedback saved."));
    EXPECT_TRUE(row->isRated(QStringLiteral("up")));
    EXPECT_FALSE(row->isRated(QStringLiteral("down")));
}

TEST_F(Feedback, RefusedRatingWithoutAStoredOneLeavesBothThumbsOutlined)
{
    ASSERT_TRUE(row->trigger(QStringLiteral("rateDown")));
    answerNext(false);
    EXPECT_EQ(row->feedbackMessage(), QStringLiteral("Feedback could not be saved. Try again."));
    // The row's own choice is dropped on refusal, and as the message holds no rating either,
    // neither thumb has a reason to be filled.
    EXPECT_FALSE(row->feedbackSelection().has_value());
    EXPECT_EQ(button(QStringLiteral("rateUp")).value(QStringLiteral("symbol")).toString(), QStringLiteral("hand.thumbsup"));
    EXPECT_EQ(button(QStringLiteral("rateDown")).value(QStringLiteral("symbol")).toString(), QStringLiteral("hand.thumbsdown"));
    EXPECT_EQ(button(QStringLiteral("rateDown")).value(QStringLiteral("title")).toString(), QStringLiteral("Bad answer"));
}

// The rating on the message comes first, and the row's own choice counts only when the message has
// none. The test sets the message's rating where the session would.
TEST_F(Feedback, StoredRatingWinsOverTheLocalChoice)
{
    message->setRating(QStringLiteral("up"));
    ASSERT_TRUE(row->trigger(QStringLiteral("rateDown")));
    // The session has not stored "down" yet: the stored thumb stays filled.
    EXPECT_TRUE(row->isRated(QStringLiteral("up")));
    EXPECT_FALSE(row->isRated(QStringLiteral("down")));
    // As soon as the session stores the new rating, the filled thumb follows.
    message->setRating(QStringLiteral("down"));
    EXPECT_EQ(button(QStringLiteral("rateDown")).value(QStringLiteral("symbol")).toString(), QStringLiteral("hand.thumbsdown.fill"));
    EXPECT_EQ(button(QStringLiteral("rateUp")).value(QStringLiteral("symbol")).toString(), QStringLiteral("hand.thumbsup"));
    // A refusal: the session restores the stored rating; the row clears its own.
    answerNext(false);
    message->setRating(QStringLiteral("up"));
    EXPECT_TRUE(row->isRated(QStringLiteral("up")));
}

// The line follows the order in which replies arrive, not the order of sending: the first send is
// refused last, so its failure replaces the success of the second.
TEST_F(Feedback, TheLastReplyToArriveWritesTheLine)
{
    ASSERT_TRUE(row->trigger(QStringLiteral("rateUp")));
    ASSERT_TRUE(row->trigger(QStringLiteral("rateDown"))); // the thumbs stay live while sending
    EXPECT_EQ(ratings, (QStringList{QStringLiteral("up"), QStringLiteral("down")}));
    // The second send is answered first, the first one last.
    auto first = std::move(gates.front());
    // With the first gate taken out by hand, `answerNext` reaches the second send.
    gates.pop_front();
    answerNext(true);
    EXPECT_EQ(row->feedbackMessage(), QStringLiteral("Feedback saved."));
    first->open(false);
    EXPECT_EQ(row->feedbackMessage(), QStringLiteral("Feedback could not be saved. Try again."));
}

// The refusal happens before the callback, so nothing is recorded and no line appears.
TEST_F(Feedback, NoThumbsWithoutAServerId)
{
    message->setServerId(std::nullopt);
    EXPECT_FALSE(row->trigger(QStringLiteral("rateUp")));
    EXPECT_TRUE(ratings.isEmpty());
    EXPECT_TRUE(row->feedbackMessage().isEmpty());
}

TEST_F(Feedback, AcceptedReportIsAcknowledgedForThreeSeconds)
{
    ASSERT_TRUE(row->trigger(QStringLiteral("report")));
    ASSERT_TRUE(row->reportOpen());
    ReportSheetModel *sheet = row->reportSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->messageId(), message->id());
    sheet->choose(ReportReason::dangerous);
    sheet->setNote(QStringLiteral("unsafe advice"));
    sheet->send();
    // The number comes from the enum, so the check holds if the reasons are reordered.
    EXPECT_EQ(reports, QStringList{QStringLiteral("%1 unsafe advice").arg(int(ReportReason::dangerous))});
    EXPECT_TRUE(sheet->sending());
    answerNext(true);
    EXPECT_TRUE(row->reportAcknowledged());
    EXPECT_EQ(row->reportAcknowledgement(), QStringLiteral("Reported. We review every report."));
    EXPECT_FALSE(row->reportOpen()); // the sheet asked to close
    EXPECT_EQ(platform.lastDelay(), 3000);
    // The platform's clock moves only when told to, so the limit is tested exactly: still shown at
    // 2999 ms, gone at 3000.
    platform.advance(2999);
    EXPECT_TRUE(row->reportAcknowledged());
    platform.advance(1);
    EXPECT_FALSE(row->reportAcknowledged());
}

TEST_F(Feedback, RefusedReportKeepsTheSheetOpen)
{
    ASSERT_TRUE(row->trigger(QStringLiteral("report")));
    ReportSheetModel *sheet = row->reportSheet();
    ASSERT_NE(sheet, nullptr);
    sheet->choose(ReportReason::other);
    sheet->send();
    answerNext(false);
    EXPECT_TRUE(row->reportOpen());
    // The same sheet object stays and carries the failure text, and the flag remains enabled, so
    // the person can try again.
    EXPECT_EQ(row->reportSheet(), sheet);
    EXPECT_EQ(sheet->failure(), ReportSheetModel::failureText());
    EXPECT_FALSE(row->reportAcknowledged());
    EXPECT_TRUE(button(QStringLiteral("report")).value(QStringLiteral("enabled")).toBool());
}

// The stored state alone closes the sheet, with no reply involved, and afterwards the flag refuses
// to open another one.
TEST_F(Feedback, StoredReportClosesTheSheetAndDisablesTheFlag)
{
    ASSERT_TRUE(row->trigger(QStringLiteral("report")));
    ASSERT_TRUE(row->reportOpen());
    // The session stores the report (the sheet itself has not closed).
    message->setReported(true);
    EXPECT_FALSE(row->reportOpen());
    const QVariantMap flag = button(QStringLiteral("report"));
    EXPECT_EQ(flag.value(QStringLiteral("symbol")).toString(), QStringLiteral("flag.fill"));
    EXPECT_EQ(flag.value(QStringLiteral("ink")).toString(), QStringLiteral("alert"));
    EXPECT_EQ(flag.value(QStringLiteral("title")).toString(), QStringLiteral("Reported"));
    EXPECT_FALSE(flag.value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(row->trigger(QStringLiteral("report")));
    EXPECT_FALSE(row->reportOpen());
}

// Reports in flight are tracked by message id outside the row, so the row has to announce changed
// buttons when one begins elsewhere, and the flag works again once it ends.
TEST_F(Feedback, FlagWaitsWhileAReportIsInFlight)
{
    int announced = 0;
    QObject::connect(row.get(), &MessageRowModel::actionsChanged, [&] { ++announced; });
    ReportsInFlight::shared().begin(message->id());
    EXPECT_GE(announced, 1);
    EXPECT_FALSE(button(QStringLiteral("report")).value(QStringLiteral("enabled")).toBool());
    EXPECT_FALSE(row->trigger(QStringLiteral("report")));
    ReportsInFlight::shared().end(message->id());
    EXPECT_TRUE(row->trigger(QStringLiteral("report")));
}

} // namespace

}  // namespace FeedbackTests
