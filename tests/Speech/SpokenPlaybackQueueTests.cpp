/*
 * Checks the queue that orders recorded chunks, spoken utterances and silent captions by comparing
 * the effects each call returns. An entry goes in through enqueue, which answers with effects at
 * once if the entry may start and with none if it must wait. Each advance reports the front entry
 * as finished, and its effects make the next one audible or end with drained. Chunks may be
 * scheduled behind a playing chunk, while an utterance or a silent entry holds back what follows
 * it. The tests write effects as short strings, so content and order are checked together.
 */
#include "oru/Speech/Playback/SpokenPlaybackQueue.h"

#include <gtest/gtest.h>

#include <string>

namespace SpokenPlaybackQueueTests {

namespace {

using Queue = SpokenPlaybackQueue<QString>;

// Effects written as short words, so a case reads as one line.
std::string describe(const Queue::Effects &effects)
{
    // No effects give an empty string, which is how the tests see that an entry was held. An
    // audible effect ends in + when orusVoice is set, as for chunks, and in - for utterances and
    // silent entries.
    std::string out;
    for (const Queue::Effect &effect : effects) {
        if (!out.empty())
            out += ' ';
        if (const auto *s = std::get_if<Queue::Schedule>(&effect))
            out += "schedule:" + s->clip.toStdString();
        else if (const auto *s = std::get_if<Queue::Speak>(&effect))
            out += "speak:" + s->text.toStdString() + "/" + s->language.toStdString();
        else if (const auto *a = std::get_if<Queue::Audible>(&effect))
            out += "audible:" + a->caption.toStdString() + (a->orusVoice ? "+" : "-");
        else if (std::holds_alternative<Queue::Skip>(effect))
            out += "skip";
        else
            out += "drained";
    }
    return out;
}

Queue::Entry chunk(const QString &name)
{
    // The clip and the caption differ, so "schedule:A-pcm audible:A+" shows that each effect
    // carries the right one of the two.
    return Queue::Chunk{name + QStringLiteral("-pcm"), name};
}
Queue::Entry utterance(const QString &text)
{
    return Queue::Utterance{text, QStringLiteral("en")};
}
Queue::Entry silent(const QString &caption)
{
    return Queue::Silent{caption};
}

TEST(SpokenPlaybackQueue, ChunksChainAndEachBecomesAudibleInTurn)
{
    Queue queue;
    EXPECT_EQ(describe(queue.enqueue(chunk("A"))), "schedule:A-pcm audible:A+");
    // B is scheduled while A still plays, but its caption may not show until advance reports A
    // finished.
    EXPECT_EQ(describe(queue.enqueue(chunk("B"))), "schedule:B-pcm");
    EXPECT_EQ(describe(queue.advance()), "audible:B+");
    EXPECT_EQ(describe(queue.advance()), "drained");
    EXPECT_EQ(describe(queue.advance()), "") << "a late report after the drain changes nothing";
    EXPECT_TRUE(queue.isEmpty());
}

TEST(SpokenPlaybackQueue, UtteranceWaitsForTheChunkBeforeIt)
{
    Queue queue;
    queue.enqueue(chunk("A"));
    EXPECT_EQ(describe(queue.enqueue(utterance("U"))), "");
    EXPECT_EQ(describe(queue.advance()), "speak:U/en audible:U-");
    EXPECT_EQ(describe(queue.advance()), "drained");
}

TEST(SpokenPlaybackQueue, NothingOvertakesAHeldEntry)
{
    Queue queue;
    queue.enqueue(chunk("A"));
    EXPECT_EQ(describe(queue.enqueue(silent("S"))), "");
    EXPECT_EQ(describe(queue.enqueue(chunk("C"))), "") << "C may not overtake S even though a chunk plays";
    // The silent entry still takes a turn of its own: C stays held until the next advance answers
    // the skip.
    EXPECT_EQ(describe(queue.advance()), "audible:S- skip");
    EXPECT_EQ(queue.heldCount(), 1);
    EXPECT_EQ(describe(queue.advance()), "schedule:C-pcm audible:C+");
    EXPECT_EQ(describe(queue.advance()), "drained");
}

TEST(SpokenPlaybackQueue, ChunksHeldBehindAnUtteranceAreHandedTogether)
{
    Queue queue;
    EXPECT_EQ(describe(queue.enqueue(utterance("U"))), "speak:U/en audible:U-");
    queue.enqueue(chunk("A"));
    queue.enqueue(chunk("B"));
    queue.enqueue(chunk("C"));
    EXPECT_EQ(describe(queue.advance()), "schedule:A-pcm audible:A+ schedule:B-pcm schedule:C-pcm");
    // All three count as handed although only A is audible so far.
    EXPECT_EQ(queue.handedCount(), 3);
}

TEST(SpokenPlaybackQueue, HandingStopsAtTheFirstEntryThatMustWait)
{
    Queue queue;
    queue.enqueue(utterance("U"));
    queue.enqueue(chunk("A"));
    queue.enqueue(utterance("V"));
    queue.enqueue(chunk("B"));
    // B has to stay behind V even though A, a chunk, is playing; otherwise it would be heard
    // before V.
    EXPECT_EQ(describe(queue.advance()), "schedule:A-pcm audible:A+");
    EXPECT_EQ(describe(queue.advance()), "speak:V/en audible:V-");
    EXPECT_EQ(describe(queue.advance()), "schedule:B-pcm audible:B+");
}

TEST(SpokenPlaybackQueue, SilentEntryAloneIsShownSkippedThenDrains)
{
    Queue queue;
    EXPECT_EQ(describe(queue.enqueue(silent("S"))), "audible:S- skip");
    EXPECT_EQ(describe(queue.advance()), "drained");
}

TEST(SpokenPlaybackQueue, OnlyWhatWasHeardCountsAsHeard)
{
    struct Case
    {
        Queue::Entry front;
        bool completed;
        std::optional<QString> heard;
    };
    // A chunk counts as heard even when it was cut off, an utterance only when it completed, and a
    // silent entry in neither sense, since nothing sounded.
    const Case cases[] = {
        {chunk("A"), false, QStringLiteral("A")},
        {chunk("A"), true, QStringLiteral("A")},
        {utterance("U"), true, QStringLiteral("U")},
        {utterance("U"), false, std::nullopt},
        {silent("S"), true, std::nullopt},
    };
    for (const Case &c : cases) {
        Queue queue;
        queue.enqueue(c.front);
        EXPECT_EQ(queue.finishingCaption(c.completed), c.heard) << Queue::captionOf(c.front).toStdString();
    }
    EXPECT_EQ(Queue().finishingCaption(true), std::nullopt);
}

TEST(SpokenPlaybackQueue, ClearedQueueStartsAfresh)
{
    Queue queue;
    queue.enqueue(utterance("U"));
    queue.enqueue(chunk("A"));
    queue.clear();
    EXPECT_TRUE(queue.isEmpty());
    // A report that arrives after the clear must not start A, which was held when the queue was
    // emptied.
    EXPECT_EQ(describe(queue.advance()), "");
    EXPECT_EQ(describe(queue.enqueue(chunk("B"))), "schedule:B-pcm audible:B+");
}

} // namespace

} // namespace SpokenPlaybackQueueTests
