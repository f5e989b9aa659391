// The spoken progress of a streaming answer: sentences handed out as they
// complete, the rest at the end, restarting on the final text without
// repeating, and the limits that keep a long answer linear.
#include "oru/Speech/Voice/SpokenProgressOps.h"

#include "oru/Chat/ChatNotesStore.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Speech/Voice/SpokenVoice.h"

#include <gtest/gtest.h>

#include <QString>

namespace SpokenProgressTests {

namespace {

namespace Ops = Voice::SpokenProgressOps;

// Installs the voice and the note store that the progress operations reach through global
// services. Both are set back to null after each test, so that no test depends on what an earlier
// one left installed.
class SpokenProgressTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        VoiceServices::install(std::make_shared<SpokenVoice>());
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
    }
    void TearDown() override
    {
        VoiceServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }
};

} // namespace

TEST_F(SpokenProgressTest, FinishedSentencesComeOutAndTheUnfinishedOneWaits)
{
    SpokenProgress progress;
    EXPECT_EQ(Ops::feed(u"First one [1]. Sec"_qs, progress), QStringList{u"First one."_qs});
    // The citation is dropped from the spoken sentence, and "Sec" goes on in the same line as the
    // sentence just taken. The flag matters because a fence or other line-start markup must not be
    // recognised in the middle of a line.
    EXPECT_TRUE(progress.midLine);
    EXPECT_EQ(Ops::feed(u"ond part.\nThird"_qs, progress), QStringList{u"Second part."_qs});
    EXPECT_FALSE(progress.midLine);
    EXPECT_EQ(Ops::flushRemainder(progress), u"Third"_qs);
    // The count covers letters and digits that were spoken, without spaces or punctuation: 8 for
    // "First one", 10 for "Second part" and 5 for "Third", 23 in all. The 1 of the citation adds
    // nothing.
    EXPECT_EQ(progress.spokenMarks, qint64(QStringLiteral("FirstoneSecondpartThird").size()));
    // The first flush used up the rest, so a second one has nothing to say and cannot repeat
    // "Third".
    EXPECT_EQ(Ops::flushRemainder(progress), std::nullopt);
}

TEST_F(SpokenProgressTest, AnAnswerWithoutEndsIsSpokenWholeAtTheEnd)
{
    SpokenProgress progress;
    EXPECT_TRUE(Ops::feed(u"no end "_qs, progress).isEmpty());
    EXPECT_TRUE(Ops::feed(u"here [2]"_qs, progress).isEmpty());
    EXPECT_EQ(Ops::flushRemainder(progress), u"no end here"_qs);
    EXPECT_TRUE(progress.buffer.isEmpty());
}

TEST_F(SpokenProgressTest, ASentenceOfOnlyACitationIsPassedOverSilently)
{
    SpokenProgress progress;
    EXPECT_EQ(Ops::feed(u"Intro.\n[1]\nNext. "_qs, progress), (QStringList{u"Intro."_qs, u"Next."_qs}));
    // "Intro" gives 5 and "Next" gives 4. The citation line is consumed without being counted,
    // which keeps the count in step with what was really said.
    EXPECT_EQ(progress.spokenMarks, 9);
}

TEST_F(SpokenProgressTest, NoteMarkersInsideAttachedFileTextStayText)
{
    // Outside a file the marker is a block to be left out, so its title must not be spoken. The
    // second half feeds the same marker after an opened file, where it is only quoted text and has
    // to be kept.
    SpokenProgress outside;
    const QStringList plain = Ops::feed(u"Done. <<<ORUMEMORYDELETE Groceries>>> gone. "_qs, outside);
    ASSERT_FALSE(plain.isEmpty());
    EXPECT_FALSE(plain.join(u' ').contains(u"Groceries"_qs)) << plain.join(u'|').toStdString();

    SpokenProgress inside;
    Ops::feed(u"See. <<<ORUFILE a.txt>>>\nquoted text. "_qs, inside);
    EXPECT_TRUE(inside.insideFile);
    const QStringList quoted = Ops::feed(u"<<<ORUMEMORYDELETE Groceries>>> gone. "_qs, inside);
    EXPECT_TRUE(quoted.join(u' ').contains(u"Groceries"_qs)) << quoted.join(u'|').toStdString();
    // From the closer on, markers are blocks again: in the rest of the
    // sentence that closes the file and in the sentences after it.
    const QStringList closing = Ops::feed(u"end <<<ORUENDFILE>>> then <<<ORUMEMORYDELETE Milk>>> after. "_qs, inside);
    EXPECT_FALSE(inside.insideFile);
    ASSERT_FALSE(closing.isEmpty());
    EXPECT_FALSE(closing.join(u' ').contains(u"Milk"_qs)) << closing.join(u'|').toStdString();
    EXPECT_TRUE(closing.join(u' ').contains(u"then"_qs)) << closing.join(u'|').toStdString();
    const QStringList after = Ops::feed(u"<<<ORUMEMORYDELETE Bread>>> gone. "_qs, inside);
    EXPECT_FALSE(after.join(u' ').contains(u"Bread"_qs)) << after.join(u'|').toStdString();
}

TEST_F(SpokenProgressTest, ASentenceOfOnlyANoteMarkerIsPassedOverSilently)
{
    SpokenProgress progress;
    const QStringList spoken = Ops::feed(u"Intro.\n<<<ORUMEMORYDELETE Groceries>>>\nNext. "_qs, progress);
    EXPECT_EQ(spoken, (QStringList{u"Intro."_qs, u"Next."_qs}));
    // The same 9 as for a line with only a citation: the marker and its title are not counted as
    // spoken.
    EXPECT_EQ(progress.spokenMarks, 9);
}

TEST_F(SpokenProgressTest, RebaseRestartsAfterWhatWasSaid)
{
    struct Case
    {
        const char *name;
        qint64 spokenMarks;
        QString text;
        QString buffer;
        bool midLine;
    };
    // The place to restart is found by counting letters and digits in the final text. "Hello
    // world" holds 10, so a count of 10 leaves the buffer just after the period that closes that
    // sentence. With nothing said the whole converted text remains and begins a line; with 500
    // said, more than the text holds, nothing remains.
    const Case cases[] = {
        {"nothing said", 0, u"Hello world [1]. Second one."_qs, u"Hello world. Second one."_qs, false},
        {"more said than there is", 500, u"Hello world. Second one."_qs, QString(), true},
        {"first sentence said", 10, u"Hello world. Second one."_qs, u" Second one."_qs, true},
        {"first line said", 10, u"Hello world.\nSecond one."_qs, u"\nSecond one."_qs, true},
    };
    for (const Case &c : cases) {
        SpokenProgress progress;
        progress.spokenMarks = c.spokenMarks;
        // Offsets left over from the streamed buffer mean nothing in the new one, so these values
        // must be gone after the rebase.
        progress.start = 3;
        progress.found = {7};
        Ops::rebase(c.text, progress);
        EXPECT_EQ(progress.buffer, c.buffer) << c.name;
        EXPECT_EQ(progress.midLine, c.midLine) << c.name;
        EXPECT_EQ(progress.start, 0) << c.name;
        EXPECT_TRUE(progress.found.isEmpty()) << c.name;
        EXPECT_FALSE(progress.insideFile) << c.name;
        EXPECT_EQ(progress.spokenMarks, c.spokenMarks) << c.name;
    }
}

TEST_F(SpokenProgressTest, ALongTailIsRescannedOnlyWhenEnoughArrived)
{
    struct Case
    {
        qsizetype unconsumed;
        qsizetype arrived;
        bool scans;
    };
    // In these cases a tail of 2048 units is scanned again after a single new unit, while one of
    // 3000 waits for 750, a quarter of its length, and 749 is too few. Without such a wait, every
    // small append would read a long tail from its start again.
    const Case cases[] = {{3000, 100, false}, {3000, 750, true}, {3000, 749, false}, {2048, 1, true}, {2049, 1, false}, {10, 0, false}};
    for (const Case &c : cases) {
        SpokenProgress progress;
        // A run of x holds no sentence end, so takeReady returns nothing whether it scans or not.
        // Only the scanned mark, which a scan moves to the end of the buffer, tells the two apart.
        progress.buffer = QString(c.unconsumed, u'x');
        progress.scanned = c.unconsumed - c.arrived;
        EXPECT_EQ(Ops::takeReady(progress), std::nullopt);
        EXPECT_EQ(progress.scanned, c.scans ? c.unconsumed : c.unconsumed - c.arrived) << c.unconsumed << "/" << c.arrived;
    }
}

TEST_F(SpokenProgressTest, FoundEndsAreHandedOutInOrderBeforeAnyRescan)
{
    SpokenProgress progress;
    progress.buffer = u"A. B. C"_qs;
    // One scan finds both ends, each the offset just after a period: 2 for "A." and 5 for "B.".
    // The later calls hand out what is stored and count it in taken; found itself keeps its
    // entries.
    EXPECT_EQ(Ops::takeReady(progress), 2);
    EXPECT_EQ(progress.found, (QList<qint64>{2, 5}));
    EXPECT_EQ(Ops::takeReady(progress), 5);
    EXPECT_EQ(Ops::takeReady(progress), std::nullopt);
    EXPECT_EQ(progress.taken, 2);
}

TEST_F(SpokenProgressTest, CompactionDropsOnlyALargeSpokenPrefix)
{
    struct Case
    {
        qsizetype start;
        qsizetype length;
        bool drops;
    };
    // The prefix is dropped only when it has at least 4096 units and makes up at least half of the
    // buffer: 4095 is too short, and 4096 of 8193 is just under half. This keeps the cost of
    // moving the rest small against what is freed.
    for (const Case c : {Case{4095, 8000, false}, Case{4096, 8192, true}, Case{4096, 8193, false}}) {
        SpokenProgress progress;
        progress.buffer = QString(c.length, u'y');
        progress.start = c.start;
        progress.scanned = c.length;
        // The end at 100 was already handed out, as taken says, and lies in the dropped prefix.
        // The two still waiting must move with the text, so start + 5 and start + 9 become 5 and
        // 9.
        progress.found = {100, c.start + 5, c.start + 9};
        progress.taken = 1;
        Ops::compact(progress);
        if (c.drops) {
            EXPECT_EQ(progress.buffer.size(), c.length - c.start);
            EXPECT_EQ(progress.start, 0);
            EXPECT_EQ(progress.found, (QList<qint64>{5, 9}));
            EXPECT_EQ(progress.taken, 0);
            EXPECT_EQ(progress.scanned, c.length - c.start);
        } else {
            EXPECT_EQ(progress.buffer.size(), c.length);
            EXPECT_EQ(progress.start, c.start);
        }
    }
}

TEST(SpeakableCharacterCount, CountsLettersAndNumbersByScalar)
{
    struct Case
    {
        QString text;
        qint64 count;
    };
    // Counting goes by code point: U+1D400 takes two UTF-16 units but is one letter, so with the b
    // it gives 2. The combining accent adds nothing to its e, and an emoji is neither a letter nor
    // a number.
    const Case cases[] = {{u"e\u0301"_qs, 1}, {u"7"_qs, 1}, {u"\U0001F600"_qs, 0}, {u"!"_qs, 0}, {u"\U0001D400b"_qs, 2}, {u"a b,c"_qs, 3}};
    for (const Case &c : cases)
        EXPECT_EQ(Ops::speakableCharacterCount(c.text), c.count) << c.text.toStdString();
}

} // namespace SpokenProgressTests
