// The history sidebar's row of a conversation while a question of it is
// answered: a real chat session sends through the service client to the fake
// service on loopback, whose answer waits on a gate, and the row is read
// each time the sidebar hands its rows to the view anew, as the view reads it.
// (Saved answer text reaches the rows through the window's refresh on store
// saves; here the row is read directly once the answer is in.)
#include "oru/History/HistoryErrands.h"
#include "oru/Interface/ChatWindow/History/HistorySidebarModel.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <gtest/gtest.h>

namespace HistorySidebarTurnTests {

namespace {

using ChatSessionTest::drainEvents;
using ChatSessionTest::kStreamPath;
using nlohmann::json;

class HistorySidebarTurnTest : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        sidebar = std::make_unique<HistorySidebarModel>(&context());
        sidebar->setErrands(std::make_shared<HistoryErrands>());
        QObject::connect(sidebar->rows(), &HistoryRowsModel::rowsReplaced, sidebar.get(),
                         [this] { shownSummaries.append(summary()); });
        sidebar->setConversations({conversation});
    }
    void TearDown() override
    {
        sidebar.reset();
        ChatSessionTest::Fixture::TearDown();
    }

    // The conversation row's summary as the rows hold it now.
    QString summary() const
    {
        const HistoryRowsModel &rows = *sidebar->rows();
        for (int row = 0; row < rows.rowCount(); ++row) {
            const QModelIndex index = rows.index(row);
            if (rows.data(index, HistoryRowsModel::ItemIdRole).toString()
                == conversation->id().toString(QUuid::WithoutBraces))
                return rows.data(index, HistoryRowsModel::SummaryRole).toString();
        }
        return QStringLiteral("(no row)");
    }

    std::unique_ptr<HistorySidebarModel> sidebar;
    // The row's summary at each hand-over of the rows to the view.
    QStringList shownSummaries;
};

TEST_F(HistorySidebarTurnTest, ARowShowsTheQuestionAtOnceAndTheAnswerOnceItComes)
{
    const QString question = QStringLiteral("What time is high tide?");
    const QString answerText = QStringLiteral("High tide is at six.");
    startReply(QStringLiteral("m1"));
    fake.on("GET", kStreamPath,
            stream(FakeService::StreamScript()
                       .gate("answer")
                       .event("delta", json{{"i", 0}, {"text", answerText.toStdString()}})
                       .event("complete", json{{"costMicro", 1200},
                                               {"balanceMicro", 5000},
                                               {"lowBalance", false},
                                               {"tier", "standard"},
                                               {"sources", json::array()}})
                       .end()));
    ASSERT_EQ(summary(), QStringLiteral("No messages yet"));
    ChatSession &session = makeSession();

    // Sending hands the rows over again, and by the time the send returns
    // they show the question.
    shownSummaries.clear();
    session.send(question);
    ASSERT_FALSE(shownSummaries.isEmpty());
    EXPECT_EQ(shownSummaries.last(), question);

    // The answer is asked for and still has no words: the question stays,
    // whatever the rows are handed over for meanwhile.
    shownSummaries.clear();
    ASSERT_TRUE(fake.waitForRequests("GET", kStreamPath, 1));
    drainEvents();
    ASSERT_TRUE(lastAnswer());
    EXPECT_TRUE(lastAnswer()->content().isEmpty());
    EXPECT_EQ(summary(), question);
    for (const QString &shown : std::as_const(shownSummaries))
        EXPECT_EQ(shown, question);

    // Once the answer has words, the row shows them.
    fake.openGate("answer");
    ASSERT_TRUE(waitForTurnsToEnd());
    EXPECT_EQ(lastAnswer()->content(), answerText);
    EXPECT_EQ(summary(), answerText);
}

} // namespace

}  // namespace HistorySidebarTurnTests
