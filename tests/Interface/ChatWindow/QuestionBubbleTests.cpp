// The question bubble: the documents line, the note while a question waits,
// the lost-picture way back, and copy and edit-and-resend.
#include "oru/Chat/Message.h"
#include "oru/Interface/Answer/AnswerPlatform.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "support/Interface/Answer/RecordingAnswerPlatform.h"

#include <gtest/gtest.h>

namespace QuestionBubbleTests {

namespace {

// Drives a MessageRowModel directly, with no QML, and checks the values and actions it gives for a
// message from the user. The bubble() helper makes the message and the model over it; a test then
// changes the message or triggers an action by name and reads the model again. Results come back
// in two places: the actions list, filled by the model's callback, and the recording platform,
// which holds the clipboard. The platform is installed before each test and taken out after it.
class QuestionBubble : public ::testing::Test
{
protected:
    void SetUp() override { AnswerPlatform::install(&platform); }
    void TearDown() override { AnswerPlatform::install(nullptr); }

    // The message stays in the fixture so a test can change it after the model is built. A second
    // call replaces the message but leaves earlier entries in the actions list.
    std::unique_ptr<MessageRowModel> bubble(const QString &statusRaw, const QString &content = QStringLiteral("Hi"))
    {
        message = Message::create(QStringLiteral("user"), content, MessageStatus::Done);
        // Creation takes an enum, so the status text is set afterwards, which lets a case use a
        // word such as "later".
        message->setStatusRaw(statusRaw);
        MessageRowCallbacks callbacks;
        callbacks.onAction = [this](MessageAction action) { actions.append(action); };
        return std::make_unique<MessageRowModel>(message, callbacks);
    }

    RecordingAnswerPlatform platform;
    std::shared_ptr<Message> message;
    QList<MessageAction> actions;
};

TEST_F(QuestionBubble, DocumentNamesShareOneLine)
{
    auto row = bubble(QStringLiteral("done"));
    EXPECT_EQ(row->documentNames(), QString());
    // Set after the model exists, so the names have to be read from the message as it is now, not
    // as it was at construction.
    message->setDocName(QStringLiteral("a.pdf\nb.docx"));
    EXPECT_EQ(row->documentNames(), QStringLiteral("a.pdf \u00B7 b.docx"));
}

TEST_F(QuestionBubble, QueuedNoteWhileWaiting)
{
    const QString plain = QStringLiteral("Waiting for a connection \u2014 will send automatically.");
    const QString spoken = QStringLiteral(
        "Waiting for a connection \u2014 will send automatically, and the answer comes back in writing.");
    struct Case
    {
        const char *status;
        bool wasSpoken;
        QString note;
    };
    // Only "queued" gives a note, and the spoken flag just picks its wording: "streaming" with the
    // flag set still gives an empty string.
    const Case cases[] = {
        {"queued", false, plain}, {"queued", true, spoken}, {"streaming", true, QString()},
        {"done", true, QString()}, {"error", false, QString()}, {"later", false, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.status) + (c.wasSpoken ? " spoken" : ""));
        auto row = bubble(QString::fromLatin1(c.status));
        message->setWasSpoken(c.wasSpoken);
        EXPECT_EQ(row->queuedNote(), c.note);
    }
}

TEST_F(QuestionBubble, LostPictureLeadsBackToEditing)
{
    auto row = bubble(QStringLiteral("done"));
    EXPECT_FALSE(row->showsLostPictureButton());
    // Refused while the button is hidden. The list compared at the end holds exactly one action,
    // so this call must not have recorded one.
    EXPECT_FALSE(row->trigger(QStringLiteral("lostPicture")));
    message->setStatusRaw(QStringLiteral("error"));
    EXPECT_TRUE(row->showsLostPictureButton());
    EXPECT_EQ(row->lostPictureText(),
              QStringLiteral("That picture is no longer held \u2014 click to ask again with a new one."));
    EXPECT_TRUE(row->trigger(QStringLiteral("lostPicture")));
    EXPECT_EQ(actions, QList<MessageAction>{MessageAction::editQuestion});
}

TEST_F(QuestionBubble, CopyKeepsTheTextExactlyAndEditAsksTheWindow)
{
    const QString text = QStringLiteral("  two spaces before, a line after\n");
    for (const char *status : {"done", "queued", "error", "streaming"}) {
        SCOPED_TRACE(status);
        // The fixture lasts through all four statuses; without clearing, the second pass would
        // find two edits where one is expected.
        actions.clear();
        auto row = bubble(QString::fromLatin1(status), text);
        ASSERT_TRUE(row->trigger(QStringLiteral("copyQuestion")));
        EXPECT_EQ(platform.clipboardPlain, text);
        EXPECT_TRUE(platform.clipboardHtml.isEmpty());
        ASSERT_TRUE(row->trigger(QStringLiteral("editQuestion")));
        EXPECT_EQ(actions, QList<MessageAction>{MessageAction::editQuestion});
        // A question offers none of an answer's actions.
        EXPECT_FALSE(row->trigger(QStringLiteral("regenerate")));
        EXPECT_FALSE(row->trigger(QStringLiteral("copyAnswer")));
    }
}

TEST_F(QuestionBubble, ActionsRestDimUntilThePointerIsOver)
{
    auto row = bubble(QStringLiteral("done"));
    EXPECT_DOUBLE_EQ(row->secondaryOpacity(), 0.55);
    row->setHovering(true);
    EXPECT_DOUBLE_EQ(row->secondaryOpacity(), 1.0);
    row->setHovering(false);
    EXPECT_DOUBLE_EQ(row->secondaryOpacity(), 0.55);
    EXPECT_DOUBLE_EQ(row->bubbleTextSize(), 17);
}

} // namespace

}  // namespace QuestionBubbleTests
