// What the chat window asks of the errand screens: one errand turn per errand
// line, kept while the line lives and handed the chat's own top-up, one strip
// per view for its conversation, and the plain look while nothing is installed.
#include "oru/Interface/ChatWindow/ChatErrandViews.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "tests/Interface/ChatWindow/ChatViewFixture.h"

#include <gtest/gtest.h>

namespace ChatErrandViewsTests {

namespace {

class RecordingErrandViews : public ChatErrandViews
{
public:
    ChatErrandView turnView(const std::shared_ptr<Message> &message, std::function<void()> addCredits,
                            QObject *parent) override
    {
        turnsFor.append(message->id());
        lastAddCredits = std::move(addCredits);
        return {new QObject(parent), QUrl(QStringLiteral("qrc:/turn.qml"))};
    }
    ChatErrandView stripView(const QUuid &conversationId, QObject *parent) override
    {
        stripsFor.append(conversationId);
        return {new QObject(parent), QUrl(QStringLiteral("qrc:/strip.qml"))};
    }
    QList<QUuid> turnsFor;
    QList<QUuid> stripsFor;
    std::function<void()> lastAddCredits;
};

class ChatErrandViewsTest : public ChatViewTest::Fixture
{
protected:
    void TearDown() override
    {
        ChatErrandViews::install(nullptr);
        ChatViewTest::Fixture::TearDown();
    }
    std::unique_ptr<ChatViewModel> viewWithSession()
    {
        auto view = makeView();
        view->setSession(std::make_unique<ChatSession>(conversation, context()));
        return view;
    }
};

TEST_F(ChatErrandViewsTest, AnErrandLineGetsOneTurnWhileItsRowLives)
{
    auto views = std::make_shared<RecordingErrandViews>();
    ChatErrandViews::install(views);
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    const auto turn = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    turn->setTaskId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    context().save();
    auto view = viewWithSession();
    TranscriptRowList &rows = *view->transcript()->rows();
    ASSERT_EQ(rows.count(), 2);

    // An ordinary row gets no turn and asks for none.
    EXPECT_EQ(view->transcript()->errandTurn(rows.rowAt(0)), nullptr);
    EXPECT_FALSE(view->transcript()->errandTurnComponent(rows.rowAt(0)).isValid());

    QObject *made = view->transcript()->errandTurn(rows.rowAt(1));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(made->parent(), rows.rowAt(1));
    EXPECT_EQ(view->transcript()->errandTurn(rows.rowAt(1)), made);
    EXPECT_EQ(view->transcript()->errandTurnComponent(rows.rowAt(1)), QUrl(QStringLiteral("qrc:/turn.qml")));
    EXPECT_EQ(views->turnsFor, QList<QUuid>{turn->id()});

    // The turn's "Add credits" opens this chat's top-up.
    ASSERT_TRUE(views->lastAddCredits);
    EXPECT_FALSE(view->outOfCredit());
    views->lastAddCredits();
    EXPECT_TRUE(view->outOfCredit());

    // The strip was asked for once, for this conversation.
    EXPECT_EQ(views->stripsFor, QList<QUuid>{conversation->id()});
    ASSERT_NE(view->errandStripModel(), nullptr);
    EXPECT_EQ(view->errandStripComponent(), QUrl(QStringLiteral("qrc:/strip.qml")));
}

TEST_F(ChatErrandViewsTest, WithNothingInstalledTheChatKeepsItsPlainLook)
{
    const auto turn = addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    turn->setTaskId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    context().save();
    auto view = viewWithSession();
    TranscriptRowList &rows = *view->transcript()->rows();
    ASSERT_EQ(rows.count(), 1);
    EXPECT_EQ(rows.kindAt(0), QStringLiteral("errandTurn"));
    EXPECT_EQ(view->transcript()->errandTurn(rows.rowAt(0)), nullptr);
    EXPECT_FALSE(view->transcript()->errandTurnComponent(rows.rowAt(0)).isValid());
    EXPECT_EQ(view->errandStripModel(), nullptr);
    EXPECT_FALSE(view->errandStripComponent().isValid());
}

} // namespace

}  // namespace ChatErrandViewsTests
