// Spoken memory confirmations: the lines said about an answer's notes, the
// reading of a spoken yes or no, and the rule that only a heard question can
// be answered.
#include "oru/Speech/Voice/SpokenConfirm.h"

#include "oru/Speech/Voice/SpokenVoice.h"
#include "oru/Speech/Voice/StreamedSpeechText.h"

#include <gtest/gtest.h>

#include <QString>

namespace SpokenConfirmTests {

namespace {

using Action = MemoryWrite::Action;
namespace Confirm = Voice::SpokenConfirm;

// Builds a memory write with just the fields these tests depend on. The dropped count matters to
// the wording of a pending shortening, so other cases leave it unset.
MemoryWrite write(const QString &title, Action action, std::optional<qint64> dropped = std::nullopt)
{
    MemoryWrite w;
    w.title = title;
    w.action = action;
    w.dropped = dropped;
    return w;
}

// Builds one planned step of an answer. The outcome is given only for steps that are done, since
// an open one is described by its title and op.
PlannedBlock block(std::optional<QString> title, PlannedBlock::Op op, bool done,
                   std::optional<MemoryWrite> outcome = std::nullopt)
{
    PlannedBlock b;
    b.title = std::move(title);
    b.op = op;
    b.done = done;
    b.outcome = std::move(outcome);
    return b;
}

// The memory writer's lines reach the speakable titles through the chat's
// voice interface: the live voice is installed for them.
class SpokenConfirm : public ::testing::Test
{
protected:
    void SetUp() override { VoiceServices::install(std::make_shared<SpokenVoice>()); }
    // Takes the voice out again, so it does not stay installed for tests that run later in the
    // same process.
    void TearDown() override { VoiceServices::install(nullptr); }
};

} // namespace

// The headline is what is said about a write in an answer, and the summary tells how it ended. An
// action without a headline, such as deleted or kept, is silent in the answer but still has a
// summary. A question still waiting for its reply has the opposite shape: its headline asks, while
// its summary reports that Oru could not finish. A pending shortening without a count is spoken as
// 0 lines.
TEST_F(SpokenConfirm, EachOutcomeHasItsHeadlineAndSummary)
{
    struct Case
    {
        Action action;
        std::optional<QString> headline;
        QString summary;
    };
    const QString t = u"Groceries"_qs;
    const Case cases[] = {
        {Action::created, u"Saved to Groceries."_qs, u"Saved to Groceries."_qs},
        {Action::replaced, u"Saved to Groceries."_qs, u"Saved to Groceries."_qs},
        {Action::appended, u"Added to Groceries."_qs, u"Added to Groceries."_qs},
        {Action::tooLong, u"Oru could not save Groceries. The card says why."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::keptChanging, u"Oru could not save Groceries. The card says why."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::deletePending, u"Delete 'Groceries'? Say yes, or tap Delete."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::deleted, std::nullopt, u"Deleted 'Groceries'."_qs},
        {Action::kept, std::nullopt, u"Kept 'Groceries'."_qs},
        {Action::deleteFailed, u"Oru could not delete 'Groceries'. The card says why."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::deleteAbandoned, u"Oru could not delete 'Groceries'. The card says why."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::deleteConfirmed, std::nullopt, u"Oru will delete Groceries when it can."_qs},
        {Action::alreadyGone, std::nullopt, u"Already gone from Memory: Groceries."_qs},
        {Action::transient, u"Oru will save Groceries when it can."_qs, u"Oru will save Groceries when it can."_qs},
        {Action::waiting, u"Oru will save Groceries when it can."_qs, u"Oru will save Groceries when it can."_qs},
        {Action::unread, u"Oru tried to change 'Groceries' without reading it."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::stale, u"Oru could not save that: the note changed since."_qs, u"Oru could not save that: the note changed since."_qs},
        {Action::shrinkPending, u"This changes Groceries and removes 0 lines. Say yes, or tap Keep."_qs, u"Oru could not finish that. The card says why."_qs},
        {Action::shrinkDeclined, std::nullopt, u"Left Groceries as it was."_qs},
    };
    for (const Case &c : cases) {
        const MemoryWrite w = write(t, c.action);
        EXPECT_EQ(Confirm::spokenMemoryHeadline(w), c.headline) << MemoryWrite::toRaw(c.action).toStdString();
        EXPECT_EQ(Confirm::memoryOutcomeSummary(w), c.summary) << MemoryWrite::toRaw(c.action).toStdString();
    }
    // With no write at all, the summary falls back to the general failure line.
    EXPECT_EQ(Confirm::memoryOutcomeSummary(std::nullopt), u"Oru could not finish that. The card says why."_qs);
}

// Titles pass through the same cleaning as other speech, so "Trip [2]" is said as "Trip". A title
// with nothing speakable left, such as "[1]" or "**", becomes "this note", which keeps the
// sentence whole. The count also picks the noun: 1 line, 2 lines.
TEST_F(SpokenConfirm, TitlesAreSpokenAndShorteningsCountLines)
{
    EXPECT_EQ(Confirm::spokenMemoryHeadline(write(u"[1]"_qs, Action::created)), u"Saved to this note."_qs);
    EXPECT_EQ(Confirm::spokenMemoryHeadline(write(u"Trip [2]"_qs, Action::created)), u"Saved to Trip."_qs);
    EXPECT_EQ(Confirm::spokenMemoryHeadline(write(u"A"_qs, Action::shrinkPending, 1)),
              u"This changes A and removes 1 line. Say yes, or tap Keep."_qs);
    EXPECT_EQ(Confirm::spokenMemoryHeadline(write(u"A"_qs, Action::shrinkPending, 2)),
              u"This changes A and removes 2 lines. Say yes, or tap Keep."_qs);
    EXPECT_EQ(Confirm::keptLine(u"**"_qs), u"Kept 'this note'."_qs);
    EXPECT_EQ(Confirm::leftLine(u"B"_qs), u"Left B as it was."_qs);
    EXPECT_EQ(Confirm::willDeleteLine(u"B"_qs), u"Oru will delete B when it can."_qs);
    EXPECT_EQ(Confirm::deleteFailedLine(u"B"_qs), u"Oru could not delete 'B'. The card says why."_qs);
}

TEST_F(SpokenConfirm, TheLinesOfAnAnswer)
{
    MemoryTurnRecord settled;
    // Five writes give three lines: the untitled one is left out, and the deleted one has no
    // headline. blockLines narrows this further to the two that ask a question.
    settled.writes = QList<MemoryWrite>{write(u"A"_qs, Action::created), write(QString(), Action::created),
                                        write(u"B"_qs, Action::deletePending), write(u"C"_qs, Action::deleted),
                                        write(u"D"_qs, Action::shrinkPending, 3)};
    EXPECT_EQ(Confirm::turnLines(settled, true),
              (QStringList{u"Saved to A."_qs, u"Delete 'B'? Say yes, or tap Delete."_qs,
                           u"This changes D and removes 3 lines. Say yes, or tap Keep."_qs}));
    EXPECT_EQ(Confirm::blockLines(settled), (QStringList{u"Delete 'B'? Say yes, or tap Delete."_qs,
                                                          u"This changes D and removes 3 lines. Say yes, or tap Keep."_qs}));
    // A false second argument silences the lines even though the record has some, and a missing
    // record gives an empty list, not a failure.
    EXPECT_TRUE(Confirm::turnLines(settled, false).isEmpty());
    EXPECT_TRUE(Confirm::turnLines(std::nullopt, true).isEmpty());
    EXPECT_TRUE(Confirm::blockLines(std::nullopt).isEmpty());

    MemoryTurnRecord undone = settled;
    // Undoing the turn silences everything, questions included, since there is nothing left to
    // confirm.
    undone.undone = true;
    EXPECT_TRUE(Confirm::turnLines(undone, true).isEmpty());
    EXPECT_TRUE(Confirm::blockLines(undone).isEmpty());

    MemoryTurnRecord planned;
    // An open step is announced by its op, as something Oru will do. A finished one speaks through
    // its outcome, which also supplies the title the plan lacked, as with "Named later". The open
    // step without a title and the finished deletion add no line, so five steps give three.
    planned.plan = QList<PlannedBlock>{
        block(u"Old"_qs, PlannedBlock::Op::remove, false),
        block(u"New"_qs, PlannedBlock::Op::write, false),
        block(std::nullopt, PlannedBlock::Op::write, true, write(u"Named later"_qs, Action::appended)),
        block(std::nullopt, PlannedBlock::Op::write, false),
        block(u"Gone"_qs, PlannedBlock::Op::remove, true, write(u"Gone"_qs, Action::deleted)),
    };
    EXPECT_EQ(Confirm::turnLines(planned, true),
              (QStringList{u"Oru will delete Old when it can."_qs, u"Oru will save New when it can."_qs,
                           u"Added to Named later."_qs}));
}

// A reply must match as a whole and fit exactly one pending write. With a deletion and a
// shortening both open, "yes" and "no" could mean either and give nothing, but "delete it" can
// only mean the deletion and "Keep it!" only the shortening. Writes that ask nothing, such as a
// created note, do not make a reply ambiguous. Case, punctuation and the curly apostrophe do not
// matter, yet "yes do it now" is too much to count as a yes.
TEST_F(SpokenConfirm, RepliesAnswerExactlyOnePendingQuestion)
{
    const MemoryWrite del = write(u"Groceries"_qs, Action::deletePending);
    const MemoryWrite shrink = write(u"Trip"_qs, Action::shrinkPending, 2);
    const MemoryWrite saved = write(u"Saved"_qs, Action::created);
    struct Case
    {
        QString reply;
        QList<MemoryWrite> writes;
        std::optional<SpokenAnswer> answer;
    };
    const Case cases[] = {
        {u"Yes."_qs, {saved, del}, SpokenAnswer{SpokenReply::deleteNote, del}},
        {u"yes, please"_qs, {del}, SpokenAnswer{SpokenReply::deleteNote, del}},
        {u"yes do it now"_qs, {del}, std::nullopt},
        {u"Don\u2019t"_qs, {del}, SpokenAnswer{SpokenReply::keepNote, del}},
        {u"delete it"_qs, {del}, SpokenAnswer{SpokenReply::deleteNote, del}},
        {u"yes"_qs, {del, shrink}, std::nullopt},
        {u"delete it"_qs, {del, shrink}, SpokenAnswer{SpokenReply::deleteNote, del}},
        {u"Keep it!"_qs, {del, shrink}, SpokenAnswer{SpokenReply::keep, shrink}},
        {u"no"_qs, {shrink}, SpokenAnswer{SpokenReply::leave, shrink}},
        {u"Never mind"_qs, {del}, SpokenAnswer{SpokenReply::keepNote, del}},
        {u"no"_qs, {del, shrink}, std::nullopt},
        {u"yes"_qs, {saved}, std::nullopt},
        {u"what time is it"_qs, {del}, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Confirm::interpretReply(c.reply, c.writes), c.answer) << c.reply.toStdString();
}

TEST_F(SpokenConfirm, OnlyAPlayedQuestionCountsAsHeard)
{
    Voice::HeardLines heard;
    const QUuid answer = QUuid::createUuid();
    const QUuid other = QUuid::createUuid();
    const QString question = u"Delete 'Groceries'? Say yes, or tap Delete."_qs;
    // The title is 40 words of 20 letters, 840 characters with the blanks, which makes the line
    // long enough to be spoken in several parts.
    const QString shortening =
        u"This changes "_qs + QString(20, u'w').append(u' ').repeated(40) + u" and removes 2 lines. Say yes, or tap Keep."_qs;
    // Registers which lines belong to the answer. This alone marks nothing as heard; that takes
    // markHeard() with text that was played.
    heard.chunked(answer, {question, shortening, u"..."_qs});
    EXPECT_FALSE(heard.wasHeard(answer, question));

    // A part of some other text hears nothing.
    heard.markHeard(u"Something else."_qs);
    EXPECT_FALSE(heard.wasHeard(answer, question));

    heard.markHeard(question);
    EXPECT_TRUE(heard.wasHeard(answer, question));
    // Hearing is kept per answer, so the same question under another id still counts as unheard.
    EXPECT_FALSE(heard.wasHeard(other, question));
    EXPECT_FALSE(heard.wasHeard(answer, shortening));

    // A line spoken in two parts is heard when either part has played.
    Voice::StreamedSpeechText cutter;
    // The cutter has to split the line just as HeardLines expects it, or the played part would not
    // be recognised.
    const QStringList parts = cutter.parts(shortening);
    // With a single part, last() would be the whole line and the test would prove nothing about
    // parts.
    ASSERT_GE(parts.size(), 2);
    heard.markHeard(parts.last());
    EXPECT_TRUE(heard.wasHeard(answer, shortening));

    // Registering again replaces what is expected but keeps what was heard.
    heard.chunked(answer, {question});
    EXPECT_TRUE(heard.wasHeard(answer, question));
}

// Through the chat's voice interface: a reply counts only for a question
// that was heard.
TEST_F(SpokenConfirm, AReplyCountsOnlyForAHeardQuestionThroughTheChatsInterface)
{
    SpokenVoice voice;
    const QUuid answer = QUuid::createUuid();
    const MemoryWrite del = write(u"Plants"_qs, Action::deletePending);
    // Takes the question from the voice itself, so the text registered below is the text that
    // would be spoken.
    const QStringList lines = voice.blockLines([&] {
        MemoryTurnRecord record;
        record.writes = QList<MemoryWrite>{del};
        return record;
    }());
    ASSERT_EQ(lines.size(), 1);
    voice.chunked(answer, lines);
    // The reply is understood although the question has not been played yet. Understanding and
    // hearing are separate checks, so a caller has to ask wasHeard() as well before acting on a
    // yes.
    const auto reply = voice.interpretReply(u"yes"_qs, {del});
    ASSERT_TRUE(reply);
    const auto headline = voice.spokenMemoryHeadline(reply->write);
    ASSERT_TRUE(headline);
    // The headline rebuilt from the reply must equal the registered line to the letter, because
    // that text is the key wasHeard() is asked with.
    EXPECT_EQ(*headline, lines.first());
    EXPECT_FALSE(voice.wasHeard(answer, *headline));
    voice.markHeard(lines.first());
    EXPECT_TRUE(voice.wasHeard(answer, *headline));
}

} // namespace SpokenConfirmTests
