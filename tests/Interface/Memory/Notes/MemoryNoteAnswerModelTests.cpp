// An answer under a note: its visible prose (memory blocks out once a write
// block is in it), what it shows per status, and the sentence announced when
// it finishes.
#include "oru/Chat/Message.h"
#include "oru/Chat/MessageStatus.h"
#include "oru/Interface/Memory/Notes/MemoryNoteAnswerModel.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

namespace MemoryNoteAnswerModelTests {

TEST(MemoryNoteAnswer, EveryMemoryAndSuggestionBlockIsTakenOut)
{
    // The text between the markers has to go with them, so "Flights" must not show. Trimming lets
    // white space stay where the block stood.
    const QString write = QStringLiteral("Saved it.\n<<<ORUMEMORY Trip>>>\nFlights\n<<<RUDUZEREDIZO>>>");
    EXPECT_EQ(MemoryNoteAnswerModel::visibleProse(write).trimmed(), QStringLiteral("Saved it."));
    // A delete marker stands alone, with no body and no closing marker, and still has to go.
    const QString deleteOnly = QStringLiteral("Gone.\n<<<ORUMEMORYDELETE Trip>>>");
    EXPECT_EQ(MemoryNoteAnswerModel::visibleProse(deleteOnly).trimmed(), QStringLiteral("Gone."));
    const QString suggestOnly = QStringLiteral("Worth keeping. <<<ORUSUGGEST Groceries>>> Buy milk. <<<ORUENDSUGGEST>>>");
    EXPECT_EQ(MemoryNoteAnswerModel::visibleProse(suggestOnly).trimmed(), QStringLiteral("Worth keeping."))
        << "a suggestion's markers never show";
    // A marker cut off partway, as while an answer is still arriving, is left exactly as it is.
    // The comparison is therefore made without trimming.
    const QString partial = QStringLiteral("Typing <<<ORUMEM");
    EXPECT_EQ(MemoryNoteAnswerModel::visibleProse(partial), partial);
}

TEST(MemoryNoteAnswer, TheAnnouncementIsTheFirstSentenceOfThePlainText)
{
    struct Case
    {
        const char *text;
        const char *spoken;
    };
    // Markdown is removed before the sentence is cut, so "**Yes.**" gives "Yes." A heading ends
    // its sentence without a full stop, text with no sentence end is spoken whole, and bare line
    // breaks give an empty string.
    const Case cases[] = {
        {"**Yes.** The flight leaves at nine. Pack light.", "Yes."},
        {"\n\n  one long sentence without an end", "one long sentence without an end"},
        {"\n\n\n", ""},
        {"# Plan\n\nBook the hotel first.", "Plan"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(MemoryNoteAnswerModel::spokenSummary(QString::fromUtf8(c.text)), QString::fromUtf8(c.spoken)) << c.text;
}

TEST(MemoryNoteAnswer, OnlyAChangeToDoneIsAnnounced)
{
    auto message = Message::create(QStringLiteral("assistant"), QStringLiteral("Done thinking. More."),
                                   MessageStatus::Streaming);
    MemoryNoteAnswerModel model;
    // The spy is in place before the message is set, so an announcement made by merely showing the
    // answer would be counted.
    QSignalSpy announced(&model, &MemoryNoteAnswerModel::announce);
    model.setMessage(message.get());
    EXPECT_EQ(model.status(), QStringLiteral("streaming"));
    EXPECT_EQ(announced.count(), 0) << "showing an answer announces nothing";

    // The change is made on the message, not on the model, and the model has to announce it before
    // this call returns, as no event loop runs in between.
    message->setStatusRaw(QStringLiteral("done"));
    ASSERT_EQ(announced.count(), 1);
    EXPECT_EQ(announced.first().first().toString(), QStringLiteral("Done thinking."));

    auto failed = Message::create(QStringLiteral("assistant"), QStringLiteral("It failed."), MessageStatus::Streaming);
    // The spy is not cleared, so from here on a count of 1 means nothing new was announced.
    model.setMessage(failed.get());
    failed->setStatusRaw(QStringLiteral("error"));
    EXPECT_EQ(announced.count(), 1) << "streaming to error announces nothing";
    EXPECT_EQ(model.errorText(), QStringLiteral("It failed."));

    // status() reads "done" after this, yet nothing is announced, so the announcement cannot
    // depend on the drawn status alone.
    failed->setStatusRaw(QStringLiteral("queued"));
    EXPECT_EQ(model.status(), QStringLiteral("done")) << "a queued answer is drawn as done";
    EXPECT_EQ(announced.count(), 1) << "but only a finished one is announced";
    // failed is declared after model and so is destroyed before it. Letting go here keeps the
    // model from holding a message that is gone.
    model.setMessage(nullptr);
}

} // namespace MemoryNoteAnswerModelTests
