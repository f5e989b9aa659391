// The offline queue reaching the lens through the installed hub: a waiting
// lens question is sent again through the lens's chat, and one that waited
// too long is failed with a note instead of vanishing with an expired
// conversation.
#include "oru/Platform/NetworkPath.h"
#include "oru/Platform/UrlSession.h"

#include "tests/Interface/ChatWindow/LensFixture.h"

#include <QDeadlineTimer>
#include <gtest/gtest.h>

#include <chrono>

namespace LensOfflineQueueTests {

namespace {

using namespace LensTest;
using LensTest::kNow; // not another file's clock of the same name
using namespace std::chrono_literals;

class LensOfflineQueueTest : public LensTest::Fixture
{
protected:
    void SetUp() override
    {
        LensTest::Fixture::SetUp();
        OfflineQueue::reinstall();
        fake.on("GET", "/v1/me", FakeService::Reply::json(200, {{"queriesUsed", 1}, {"balanceMicro", 100}, {"lowBalance", false}}));
        LensHub::connectOfflineQueue();
    }

    void TearDown() override
    {
        stopLensChats();
        OfflineQueue::reinstall();
        drainEvents();
        LensTest::Fixture::TearDown();
    }

    OfflineQueue &queue() { return OfflineQueue::shared(); }

    // Starts the queue with the network up and lets its first drain run to its end.
    bool drainOnce()
    {
        queue().start(container, path);
        drainEvents();
        clock.advance(1500ms);
        return pumpUntil([&] { return queue().drainsStarted() >= 1 && !queue().isDraining(); });
    }

    // Lets the event loop run and, whenever no exchange with the service is
    // under way, moves the manual clock one step, until done() holds.
    bool pumpUntil(const std::function<bool()> &done)
    {
        QDeadlineTimer bound(60000);
        for (int steps = 0; steps < 2500 && !bound.hasExpired();) {
            if (spinUntil(done, 5))
                return true;
            if (UrlSession::shared().activeExchanges() > 0)
                continue;
            clock.advance(200ms);
            ++steps;
        }
        return done();
    }

    TestNetworkPath path{true};
};

TEST_F(LensOfflineQueueTest, WaitingLensQuestionIsSentAgainThroughTheLens)
{
    add({.content = QStringLiteral("What is this?"), .secondsAgo = 3000, .turnId = QStringLiteral("t0"),
         .images = {red}});
    add({.role = QStringLiteral("assistant"), .content = QStringLiteral("A square."), .secondsAgo = 2999,
         .turnId = QStringLiteral("t0")});
    auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                        .secondsAgo = 600, .turnId = QStringLiteral("t1")});

    ASSERT_TRUE(drainOnce());
    ASSERT_TRUE(pumpUntil([&] { return turnsEnded(); }));
    ASSERT_TRUE(hub.live()) << "the queue made the live session through the hub";
    EXPECT_FALSE(isLive(waiting)) << "replaced by the question sent again";
    std::shared_ptr<Message> resent;
    for (const auto &message : lensLines())
        if (message->role() == QLatin1String("user") && message->clientTurnId() == QStringLiteral("t1"))
            resent = message;
    ASSERT_TRUE(resent);
    EXPECT_EQ(resent->content(), QStringLiteral("Is it ripe?"));
    EXPECT_EQ(resent->statusRaw(), QStringLiteral("done"));
    EXPECT_EQ(resent->carriedPicture(), LensSession::pictureMarker());
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 1);
    EXPECT_EQ(lensLines().last()->content(), QStringLiteral("A red square.")) << "answered in the lens conversation";
}

TEST_F(LensOfflineQueueTest, QuestionStaysQueuedWhileTheLensChatAnswers)
{
    add({.content = QStringLiteral("What is this?"), .secondsAgo = 3000, .turnId = QStringLiteral("t0"),
         .images = {red}});
    add({.role = QStringLiteral("assistant"), .content = QStringLiteral("A square."), .secondsAgo = 2999,
         .turnId = QStringLiteral("t0")});
    auto lens = hub.liveSession(context());
    lens->chat()->setAwaitingStart(true); // answering for longer than the queue waits
    auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                        .secondsAgo = 600, .turnId = QStringLiteral("t1")});
    lens->chat()->saveChanges(); // as when the lens's own chat queued it

    ASSERT_TRUE(drainOnce());
    EXPECT_TRUE(lens->chatIsRegistered());
    EXPECT_TRUE(isLive(waiting));
    EXPECT_EQ(waiting->statusRaw(), QStringLiteral("queued")) << "left for a later drain";
    EXPECT_EQ(hub.live(), lens) << "the usable session is kept";
    EXPECT_TRUE(fake.requests("POST", "/v1/chat").isEmpty());

    // Calm again: the next drain sends it through the same session.
    lens->chat()->setAwaitingStart(false);
    ASSERT_TRUE(pumpUntil([&] { return !isLive(waiting) && !queue().isDraining() && turnsEnded(); }));
    EXPECT_EQ(hub.live(), lens);
    EXPECT_EQ(fake.requests("POST", "/v1/chat").size(), 1);
}

// An expired lens conversation used to be emptied when the drain made the
// lens session, taking the question being drained with it.
TEST_F(LensOfflineQueueTest, QuestionOfAnExpiredConversationIsFailedNotDeleted)
{
    addLensConversation(-3600);
    add({.content = QStringLiteral("What is this?"), .secondsAgo = 9 * 86400, .turnId = QStringLiteral("t0"),
         .images = {red}});
    add({.role = QStringLiteral("assistant"), .content = QStringLiteral("A square."), .secondsAgo = 9 * 86400 - 1,
         .turnId = QStringLiteral("t0")});
    auto waiting = add({.content = QStringLiteral("Is it ripe?"), .status = QStringLiteral("queued"),
                        .secondsAgo = 8 * 86400, .turnId = QStringLiteral("t1")});

    ASSERT_TRUE(drainOnce());
    ASSERT_TRUE(isLive(waiting)) << "the question the queue drains is kept";
    EXPECT_EQ(waiting->statusRaw(), QStringLiteral("error"));
    const auto lines = lensLines();
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines.last()->content(),
              QStringLiteral("That question waited too long to send. Ask it again whenever you like."));
    EXPECT_TRUE(fake.requests("POST", "/v1/chat").isEmpty());
    EXPECT_EQ(lensConversation->expiresAt(), kNow.addSecs(Conversation::kLifetimeSeconds))
        << "the note made the conversation active again";
}

} // namespace

}  // namespace LensOfflineQueueTests
