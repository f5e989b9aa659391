#pragma once
// Shared fixture of the chat-session tests: the client fixture (temporary
// home, memory keychain and defaults, fake service on loopback) plus an
// in-memory chat store with one conversation, a manual continuous clock, a
// recording process activity, a fresh continuity hub, consent allowed, and
// helpers to script the chat start and the answer stream.
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/ContinuityHub.h"
#include "oru/Client/TurnContinuity.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/ProcessActivity.h"

#include "tests/Client/ClientFixture.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

namespace ChatSessionTest {

using ClientTest::drainEvents;
using ClientTest::spinUntil;
using nlohmann::json;

inline const FakeService::PathMatch kStreamPath = FakeService::PathMatch::regex("/v1/messages/([^/]+)/stream");

class Fixture : public ClientTest::Fixture
{
protected:
    void SetUp() override
    {
        ClientTest::Fixture::SetUp();
        ContinuousClock::install(&clock);
        ProcessActivity::install(&activity);
        ContinuityHub::reinstall();
        ChatSession::setNowForTesting({});
        allowConsent();
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        ASSERT_TRUE(container);
        conversation = Conversation::create(QStringLiteral("Trip"), QUuid::createUuid());
        context().insert(conversation);
        context().save();
        // Acknowledgements and feedback always succeed unless a test says otherwise.
        fake.on("POST", FakeService::PathMatch::regex("/v1/messages/([^/]+)/ack"), FakeService::Reply::json(200, json::object()));
        fake.on("POST", "/v1/feedback", FakeService::Reply::json(200, json::object()));
    }

    void TearDown() override
    {
        for (auto &session : sessions)
            if (session)
                session->stopAnswering();
        spinUntil([] { return ChatSession::answerTasks().isEmpty(); }, 5000);
        EXPECT_TRUE(ChatSession::answerTasks().isEmpty()) << "a turn task outlived its test";
        sessions.clear();
        drainEvents();
        container.reset();
        conversation.reset();
        ContinuityHub::reinstall();
        ChatSession::setNowForTesting({});
        ChatSession::turnEndedHook() = {};
        ProcessActivity::install(nullptr);
        ContinuousClock::install(nullptr);
        ClientTest::Fixture::TearDown();
    }

    ModelContext &context() { return container->mainContext(); }

    ChatSession &makeSession()
    {
        sessions.push_back(std::make_unique<ChatSession>(conversation, context()));
        ChatSession &session = *sessions.back();
        // Keep questions chat turns (no errand route in these tests).
        session.prefersRoutedTurns = [] { return true; };
        return session;
    }

    // POST "/v1/chat" answers with this message id.
    FakeService::Route startReply(const QString &messageId = QStringLiteral("m1"), const QString &tier = QStringLiteral("standard"))
    {
        return fake.on("POST", "/v1/chat",
                       FakeService::Reply::json(200, {{"messageId", messageId.toStdString()},
                                                      {"tier", tier.toStdString()},
                                                      {"searched", false}}));
    }

    static FakeService::Reply stream(FakeService::StreamScript script) { return FakeService::Reply::stream(std::move(script)); }

    // Messages of the conversation, oldest first (from the store, not a cache).
    QList<std::shared_ptr<Message>> stored()
    {
        return context().fetch(FetchDescriptor<Message>(Message::Key::conversation == conversation,
                                                        {{Message::Key::createdAt, SortOrder::Forward}}));
    }
    std::shared_ptr<Message> lastAnswer()
    {
        const auto all = stored();
        for (auto it = all.crbegin(); it != all.crend(); ++it)
            if ((*it)->isAssistant())
                return *it;
        return nullptr;
    }

    bool turnsEnded() { return ChatSession::answerTasks().isEmpty(); }
    bool waitForTurnsToEnd(int boundMs = 10000) { return spinUntil([this] { return turnsEnded(); }, boundMs); }

    // Advances the manual clock and lets what it woke run.
    void advance(std::chrono::nanoseconds d)
    {
        clock.advance(d);
        drainEvents(5);
    }

    static QString upper(const QUuid &id) { return id.toString(QUuid::WithoutBraces).toUpper(); }

    ManualClock clock;
    RecordingProcessActivity activity;
    std::shared_ptr<ModelContainer> container;
    std::shared_ptr<Conversation> conversation;
    std::vector<std::unique_ptr<ChatSession>> sessions;
};

} // namespace ChatSessionTest
