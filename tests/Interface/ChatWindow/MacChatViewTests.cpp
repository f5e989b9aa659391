// The chat view's own state: what it derives from its session and how its
// fields announce changes.
#include "OruMac/Chat/Message.h"
#include "OruMac/Interface/ChatWindow/MacChatView.h"
#include "tests/Chat/ChatSessionFixture.h"

#include <QSignalSpy>
#include <gtest/gtest.h>

namespace {

// Checks what MacChatView derives from a chat session and when it announces changes. The view is
// built from a conversation and a context alone; the session is handed over later with
// setSession(), and until then the derived values stay empty. Tests store their messages before
// making the session, which then reads them.
class MacChatViewTest : public ChatSessionTest::Fixture
{
protected:
    // The status is taken as raw text, so a test can store one that MessageStatus does not have;
    // the Done given at creation is overwritten at once. A larger secondsAgo means an older
    // message, which sets the order.
    std::shared_ptr<Message> addMessage(const QString &role, const QString &status, int secondsAgo)
    {
        auto message = Message::create(role, QStringLiteral("text"), MessageStatus::Done);
        message->setStatusRaw(status);
        message->setCreatedAt(QDateTime::currentDateTimeUtc().addSecs(-secondsAgo));
        message->setConversation(conversation);
        context().insert(message);
        context().save();
        return message;
    }
};

TEST_F(MacChatViewTest, WithoutSessionNothingIsDerived)
{
    MacChatView view(conversation, context());
    EXPECT_EQ(view.session(), nullptr);
    EXPECT_FALSE(view.isAnswering());
    EXPECT_FALSE(view.lastQuestionID().has_value());
    // No value is different from zero: without a session the count is unknown, not empty.
    EXPECT_FALSE(view.messageCount().has_value());
    EXPECT_FALSE(view.lastMessageStatus().has_value());
    // Before the session exists the (empty) transcript shows, not the empty state.
    EXPECT_FALSE(view.showsEmptyState());
    // The title comes from the conversation, so it is there before the session.
    EXPECT_EQ(view.title(), QStringLiteral("Trip"));
}

TEST_F(MacChatViewTest, UnknownStatusOfTheLastMessageReadsAsDone)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 20);
    addMessage(QStringLiteral("assistant"), QStringLiteral("thinking-about-it"), 10);
    MacChatView view(conversation, context());
    // The view takes over ownership of the session.
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    EXPECT_EQ(view.lastMessageStatus(), MessageStatus::Done);
    EXPECT_FALSE(view.isAnswering());
    EXPECT_EQ(view.messageCount(), 2);
    EXPECT_FALSE(view.showsEmptyState());
}

TEST_F(MacChatViewTest, LatestQuestionIsFoundFromTheEnd)
{
    addMessage(QStringLiteral("user"), QStringLiteral("done"), 40);
    const auto second = addMessage(QStringLiteral("user"), QStringLiteral("done"), 30);
    // The last message is an answer, so the search from the end must pass over it and stop at the
    // question 30 seconds old, not at the one from 40 seconds ago.
    addMessage(QStringLiteral("assistant"), QStringLiteral("done"), 20);
    MacChatView view(conversation, context());
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    EXPECT_EQ(view.lastQuestionID(), second->id());
    EXPECT_FALSE(view.isAnswering());
    // An answer asked for and not yet started counts as answering.
    view.session()->setAwaitingStart(true);
    EXPECT_TRUE(view.isAnswering());
    view.session()->setAwaitingStart(false);
}

TEST_F(MacChatViewTest, EmptyConversationShowsTheEmptyStateOnceTheSessionExists)
{
    MacChatView view(conversation, context());
    // Attached before setSession(), since handing over the session is itself what must be
    // announced.
    QSignalSpy derived(&view, &MacChatView::sessionStateChanged);
    view.setSession(std::make_unique<ChatSession>(conversation, context()));
    EXPECT_TRUE(view.showsEmptyState());
    EXPECT_GE(derived.count(), 1);
}

TEST_F(MacChatViewTest, EqualAttachmentErrorIsAnnouncedAgain)
{
    MacChatView view(conversation, context());
    QSignalSpy spy(&view, &MacChatView::workspaceErrorChanged);
    view.setWorkspaceError(QStringLiteral("Choose it again."));
    // Setting the same text again must signal again. A check for equal values would hide a second
    // failure with the same message.
    view.setWorkspaceError(QStringLiteral("Choose it again."));
    EXPECT_EQ(spy.count(), 2);
    view.clearWorkspaceError();
    EXPECT_FALSE(view.hasWorkspaceError());
}

} // namespace
