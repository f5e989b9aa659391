/*
 * Tests fill the store with lens lines through add(), make sessions over them with makeLens(), and
 * read the outcome back with lensLines() and its relatives. Stored lines come before the session,
 * because a session already merges, fails or resends what it finds while it is being made. The
 * installed hub and the vector of sessions keep the chats alive until TearDown, which stops the
 * answers, releases both holders and only then lets the base fixture go. lensConversation is the
 * shared state that ties later lines to one conversation.
 */
#pragma once
// Shared fixture of the lens tests: the chat-session fixture (fake service,
// in-memory store, consent allowed) with a fixed wall clock, an installed
// lens hub, answers that start and complete, and builders for a stored lens
// conversation and its lines.
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/OfflineQueue.h"
#include "oru/Interface/ChatWindow/Lens/LensHub.h"
#include "oru/Interface/ChatWindow/Lens/LensSession.h"

#include "tests/Chat/ChatSessionFixture.h"

#include <QBuffer>
#include <QColor>
#include <QCoreApplication>
#include <QImage>

#include <memory>
#include <optional>
#include <vector>

namespace LensTest {

using ChatSessionTest::drainEvents;
using ChatSessionTest::kStreamPath;
using ChatSessionTest::spinUntil;

// The wall clock of every lens test.
inline const QDateTime kNow = QDateTime(QDate(2026, 3, 2), QTime(12, 0), Qt::UTC);
// Taken from the session's own limit, so ages such as kTwoDays - 1 stay right at the boundary if
// that limit changes.
inline constexpr qint64 kTwoDays = LensSession::kQuestionLifetimeSeconds;

// One stored line of the lens conversation.
struct Line
{
    // Tests fill these fields with designated initialisers, which C++ accepts only in declaration
    // order, so moving a field breaks the tests that name it.
    QString role = QStringLiteral("user");
    QString content = QStringLiteral("What is it made of?");
    // A raw string rather than the enum, so that a test can store a status the app does not know,
    // such as "odd".
    QString status = QStringLiteral("done");
    // Age counted back from kNow: 600 gives a line created at 11:50.
    qint64 secondsAgo = 600;
    std::optional<QString> turnId = std::nullopt;
    QList<QByteArray> images = {};
    bool neverSent = false;
    std::optional<QUuid> carried = std::nullopt;
    QString researchStatus = QString();
};

// A small PNG of one colour (distinct colours give distinct bytes).
inline QByteArray picture(const QColor &colour)
{
    QImage image(4, 4, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

class Fixture : public ChatSessionTest::Fixture
{
protected:
    void SetUp() override
    {
        ChatSessionTest::Fixture::SetUp();
        ChatSession::setNowForTesting([] { return kNow; });
        LensHub::install(&hub);
        startReply();
        fake.on("GET", kStreamPath,
                stream(FakeService::StreamScript()
                           .event("delta", nlohmann::json{{"i", 0}, {"text", "A red square."}})
                           .event("complete", nlohmann::json{{"costMicro", 1}})
                           .end()));
    }

    void TearDown() override
    {
        // Has to come before the next two lines, since the chats to stop are found through the hub
        // and the sessions.
        stopLensChats();
        hub.reset();
        lenses.clear();
        drainEvents();
        // Replaced chats go from the event loop; none may outlive the store.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The hub is a member of this fixture, so it must be uninstalled before it is destroyed or
        // the installed pointer would dangle.
        LensHub::install(nullptr);
        OfflineQueue::setLensHub({});
        ChatSessionTest::Fixture::TearDown();
    }

    // Looks in both places because a live session made by the hub itself is not in `lenses`, then
    // waits a bounded time for the answer tasks to run out.
    void stopLensChats()
    {
        for (const auto &lens : lenses)
            if (lens && lens->chat())
                lens->chat()->stopAnswering();
        if (hub.live() && hub.live()->chat())
            hub.live()->chat()->stopAnswering();
        spinUntil([] { return ChatSession::answerTasks().isEmpty(); }, 5000);
    }

    // The stored lens conversation, expiring `expiresIn` seconds from now.
    std::shared_ptr<Conversation> addLensConversation(qint64 expiresIn = 3 * 86400, bool saved = false)
    {
        auto lens = Conversation::create(QStringLiteral("Oru Lens"), Conversation::lensID(), [] { return kNow; });
        // A negative value stores a conversation that has already expired: -3600 puts the expiry
        // at 11:00.
        lens->setExpiresAt(kNow.addSecs(expiresIn));
        lens->setSaved(saved);
        context().insert(lens);
        context().save();
        lensConversation = lens;
        return lens;
    }

    // Stores one line and saves at once, first creating a conversation with the default expiry if
    // the test has none yet.
    std::shared_ptr<Message> add(const Line &line)
    {
        if (!lensConversation)
            addLensConversation();
        auto message = Message::create(line.role, line.content, MessageStatus::Done,
                                       [&] { return kNow.addSecs(-line.secondsAgo); });
        // Overrides the Done given at creation, which only serves to build the message.
        message->setStatusRaw(line.status);
        message->setClientTurnId(line.turnId);
        message->setImages(line.images);
        message->setNeverSent(line.neverSent);
        message->setCarriedPicture(line.carried);
        message->setResearchStatus(line.researchStatus);
        context().insert(message);
        message->setConversation(lensConversation);
        context().save();
        return message;
    }

    std::shared_ptr<LensSession> makeLens()
    {
        auto lens = std::make_shared<LensSession>(context());
        lenses.push_back(lens);
        return lens;
    }

    // Every stored message of the lens conversation, oldest first.
    QList<std::shared_ptr<Message>> lensLines()
    {
        QList<std::shared_ptr<Message>> out;
        const auto all = context().fetch(FetchDescriptor<Message>({}, {{Message::Key::createdAt, SortOrder::Forward}}));
        for (const auto &message : all) {
            const auto owner = message->conversation();
            if (owner && owner->id() == Conversation::lensID())
                out.append(message);
        }
        return out;
    }

    QStringList lensContents()
    {
        QStringList out;
        for (const auto &message : lensLines())
            out << message->content();
        return out;
    }

    int lensConversationCount()
    {
        return context().fetchCount(FetchDescriptor<Conversation>(Conversation::predicateForID(Conversation::lensID())));
    }

    // A test's pointer keeps the object in memory after the store has dropped it, so a null check
    // alone cannot tell whether the message is still stored.
    static bool isLive(const std::shared_ptr<Message> &message)
    {
        return message && !message->isDeleted() && !message->hasNoContext();
    }

    const QByteArray red = picture(Qt::red);
    const QByteArray blue = picture(Qt::blue);
    LensHub hub;
    std::shared_ptr<Conversation> lensConversation;
    std::vector<std::shared_ptr<LensSession>> lenses;
};

} // namespace LensTest
