/*
 * Plays the two outside roles of a sentence queue, the fetcher and the retry timer, so that a test
 * decides when and in what order answers arrive. Enqueueing a sentence makes the queue ask for it,
 * and the request is parked with its completion; answering it leads either to delivery, noted as
 * text and label, or to a parked retry. Calls take effect at once, without a clock or event loop,
 * so results are checked right after the call that causes them. The last test feeds runs of
 * outcomes to AnswerVoice, which carries its state from one outcome to the next.
 */
#include "oru/Speech/Playback/SentenceSpeechQueue.h"

#include <QStringList>

#include <gtest/gtest.h>

namespace SentenceSpeechQueueTests {

namespace {

using Kind = SpeechOutcome::Kind;

// A queue whose fetches and retry waits are answered by the test, in any order.
struct QueueHarness
{
    struct Pending
    {
        SpokenSentence sentence;
        SentenceSpeechQueue::Done done;
    };
    // Holds just the requests not yet answered, since answer() removes an entry before completing
    // it.
    QList<Pending> fetches;
    // Calling an entry stands for the end of its delay; until then the retry has not happened.
    QList<std::function<void()>> waits;
    QList<std::chrono::milliseconds> waitLengths;
    QStringList delivered; // "text=label"
    std::function<void(const SpokenSentence &, const SpeechOutcome &)> onDeliver;

    // Declared after the lists its lambdas write to, so they exist before the queue can call out
    // and outlive it on destruction. The lambdas hold `this`, so a harness must stay where it was
    // built.
    SentenceSpeechQueue queue{[this](const SpokenSentence &sentence, SentenceSpeechQueue::Done done) {
                                  fetches.append({sentence, std::move(done)});
                              },
                              std::chrono::milliseconds(900),
                              [this](std::chrono::milliseconds wait, std::function<void()> then) {
                                  waitLengths.append(wait);
                                  waits.append(std::move(then));
                              }};

    QueueHarness()
    {
        // The text is noted before the hook runs, so deliveries that the hook sets off are listed
        // after the one that caused them.
        queue.setDeliver([this](const SpokenSentence &sentence, const SpeechOutcome &outcome) {
            delivered.append(sentence.text + QLatin1Char('=') + outcome.label());
            if (onDeliver)
                onDeliver(sentence, outcome);
        });
    }

    void add(const QString &text) { queue.enqueue(SpokenSentence{text, QStringLiteral("en"), QStringLiteral("emily")}); }
    // Answers the fetch of `text` (the latest one asked for it).
    void answer(const QString &text, SpeechOutcome outcome)
    {
        // Searching from the end matters when a text is asked for twice: the newer request is
        // answered, not one left from before.
        for (qsizetype i = fetches.size() - 1; i >= 0; --i) {
            if (fetches[i].sentence.text == text) {
                // Taken out of the list before it is completed, because the completion may make
                // the queue fetch again, and that append would upset a reference into the list.
                const Pending pending = fetches.takeAt(i);
                pending.done(std::move(outcome));
                return;
            }
        }
        ADD_FAILURE() << "no fetch of " << text.toStdString();
    }
    QStringList fetching() const
    {
        QStringList texts;
        for (const Pending &p : fetches)
            texts.append(p.sentence.text);
        return texts;
    }
};

SpeechOutcome audio(const char *bytes)
{
    return SpeechOutcome::ofAudio(bytes);
}

TEST(SentenceSpeechQueue, FetchesThreeAheadCountingPartsStillPlaying)
{
    QueueHarness h;
    for (const char *t : {"a", "b", "c", "d", "e"})
        h.add(QString::fromLatin1(t));
    EXPECT_EQ(h.fetching(), (QStringList{"a", "b", "c"}));
    h.answer("a", audio("A"));
    EXPECT_EQ(h.delivered, QStringList{"a=audio"});
    // One playing (a) plus two in flight (b, c) fill the three places, so d has to wait for
    // finished().
    EXPECT_EQ(h.fetching(), (QStringList{"b", "c"})) << "delivered but still playing counts";
    h.queue.finished();
    EXPECT_EQ(h.fetching(), (QStringList{"b", "c", "d"}));
    EXPECT_EQ(h.fetches.first().sentence.voice, QStringLiteral("emily"));
}

TEST(SentenceSpeechQueue, DeliversStrictlyInSubmissionOrder)
{
    QueueHarness h;
    h.add("a");
    h.add("b");
    h.add("c");
    h.answer("c", audio("C"));
    // Both later answers are held back behind a. A failure keeps its place in the order just as
    // audio does, and the answer for a then releases all three.
    h.answer("b", SpeechOutcome::ofStatus(500));
    EXPECT_TRUE(h.delivered.isEmpty());
    h.answer("a", audio("A"));
    EXPECT_EQ(h.delivered, (QStringList{"a=audio", "b=http-500", "c=audio"}));
    // Delivery alone does not finish a sentence: finished() was not called, so all three still
    // count.
    EXPECT_EQ(h.queue.unfinished(), 3);
}

TEST(SentenceSpeechQueue, BusyIsRetriedOnceAfterTheDelay)
{
    QueueHarness h;
    h.add("a");
    h.answer("a", SpeechOutcome::of(Kind::busy));
    EXPECT_TRUE(h.delivered.isEmpty());
    ASSERT_EQ(h.waits.size(), 1);
    EXPECT_EQ(h.waitLengths.first(), std::chrono::milliseconds(900));
    EXPECT_TRUE(h.fetches.isEmpty()) << "no second request before the wait ends";
    // Ending the wait makes the queue ask for a again, which is the request that the next line
    // answers.
    h.waits.takeFirst()();
    h.answer("a", audio("A"));
    EXPECT_EQ(h.delivered, QStringList{"a=audio"});

    // Ends a, then shows that the one retry is per sentence: a has used its own, and b still gets
    // one.
    h.queue.finished();
    h.add("b");
    h.answer("b", SpeechOutcome::of(Kind::busy));
    h.waits.takeFirst()();
    h.answer("b", SpeechOutcome::of(Kind::busy));
    EXPECT_EQ(h.delivered.last(), "b=busy") << "there is no second retry";
    EXPECT_TRUE(h.waits.isEmpty());
}

TEST(SentenceSpeechQueue, ResetDuringTheRetryWaitDropsTheOldResult)
{
    QueueHarness h;
    h.add("a");
    h.answer("a", SpeechOutcome::of(Kind::busy));
    // The parked retry cannot be withdrawn from the harness, so it has to notice by itself, when
    // run, that it is outdated.
    h.queue.reset();
    h.waits.takeFirst()();
    EXPECT_TRUE(h.fetches.isEmpty()) << "a reset queue does not fetch again";
    EXPECT_TRUE(h.delivered.isEmpty());
    EXPECT_FALSE(h.queue.hasStarted());

    // Late answers of the old generation change nothing in the new one.
    h.add("x");
    h.add("y");
    h.queue.reset();
    h.add("z");
    // x was asked for before the reset and z after it; delivering x would put an old sentence
    // ahead of the new one.
    h.answer("x", audio("X"));
    h.answer("z", audio("Z"));
    EXPECT_EQ(h.delivered, QStringList{"z=audio"});
}

TEST(SentenceSpeechQueue, StoppingFetchingDeliversEverythingAsNotFetchedInOrder)
{
    QueueHarness h;
    for (const char *t : {"a", "b", "c", "d"})
        h.add(QString::fromLatin1(t));
    h.answer("a", audio("A"));
    h.queue.stopFetching();
    EXPECT_EQ(h.delivered, (QStringList{"a=audio", "b=not-fetched", "c=not-fetched", "d=not-fetched"}));
    // b was in flight when fetching stopped and has already been delivered as not-fetched, so its
    // answer must not add a fifth delivery.
    h.answer("b", audio("B"));
    EXPECT_EQ(h.delivered.size(), 4) << "good audio that comes too late is dropped";
    h.add("e");
    EXPECT_EQ(h.delivered.last(), "e=not-fetched");
    h.queue.reset();
    h.add("f");
    // The unanswered request for c is still listed from before the reset, so only the last entry
    // is compared.
    EXPECT_EQ(h.fetching().last(), "f") << "a reset allows fetching again";
}

TEST(SentenceSpeechQueue, StoppingFromInsideDeliverDoesNotNestThePump)
{
    QueueHarness h;
    // Stops the queue while it is in the middle of delivering a. The rest must still come out once
    // each and in order, which a second delivery loop inside the first could break.
    h.onDeliver = [&h](const SpokenSentence &, const SpeechOutcome &outcome) {
        if (outcome.kind == Kind::outOfCredit)
            h.queue.stopFetching();
    };
    for (const char *t : {"a", "b", "c", "d"})
        h.add(QString::fromLatin1(t));
    h.answer("a", SpeechOutcome::of(Kind::outOfCredit));
    EXPECT_EQ(h.delivered, (QStringList{"a=out-of-credit", "b=not-fetched", "c=not-fetched", "d=not-fetched"}));
}

TEST(SentenceSpeechQueue, QueueGoneBeforeTheAnswerIsHarmless)
{
    // Keeps the completion beyond the inner block, where the queue is destroyed, so that it is
    // called with no queue left to report to.
    QList<SentenceSpeechQueue::Done> dones;
    {
        SentenceSpeechQueue queue([&dones](const SpokenSentence &, SentenceSpeechQueue::Done done) { dones.append(done); },
                                  std::chrono::milliseconds(0), [](auto, auto) {});
        queue.setDeliver([](const SpokenSentence &, const SpeechOutcome &) { ADD_FAILURE() << "delivered after the end"; });
        queue.enqueue({QStringLiteral("a"), QStringLiteral("en"), std::nullopt});
    }
    ASSERT_EQ(dones.size(), 1);
    dones.first()(SpeechOutcome::ofAudio("A"));
}

TEST(AnswerVoice, RoutesEachOutcome)
{
    struct Step
    {
        SpeechOutcome outcome;
        AnswerVoice::Route route;
        std::optional<AnswerVoice::Notice> notice;
    };
    using R = AnswerVoice::Route;
    using N = AnswerVoice::Notice;
    // Three counted failures in a row switch to the system voice, and later audio does not switch
    // back. In the second run audio resets the count, and cancelled and notFetched do not add to
    // it, so the last busy is only the second. The remaining runs switch on their first outcome.
    const std::vector<std::vector<Step>> runs = {
        {{SpeechOutcome::ofAudio("x"), R::play, {}},
         {SpeechOutcome::of(Kind::busy), R::silent, {}},
         {SpeechOutcome::of(Kind::undecodable), R::silent, {}},
         {SpeechOutcome::of(Kind::busy), R::systemVoice, N::voiceUnavailable},
         {SpeechOutcome::ofAudio("x"), R::systemVoice, N::voiceUnavailable}},
        {{SpeechOutcome::of(Kind::busy), R::silent, {}},
         {SpeechOutcome::of(Kind::busy), R::silent, {}},
         {SpeechOutcome::ofAudio("x"), R::play, {}},
         {SpeechOutcome::of(Kind::busy), R::silent, {}},
         {SpeechOutcome::of(Kind::cancelled), R::silent, {}},
         {SpeechOutcome::of(Kind::notFetched), R::silent, {}},
         {SpeechOutcome::of(Kind::busy), R::silent, {}}},
        {{SpeechOutcome::of(Kind::outOfCredit), R::systemVoice, N::outOfCredit},
         {SpeechOutcome::ofAudio("x"), R::systemVoice, N::outOfCredit}},
        {{SpeechOutcome::ofStatus(503), R::systemVoice, N::voiceUnavailable}},
        {{SpeechOutcome::of(Kind::consentRequired), R::systemVoice, N::voiceUnavailable}},
        {{SpeechOutcome::of(Kind::unreachable), R::systemVoice, N::voiceUnavailable}},
    };
    for (size_t r = 0; r < runs.size(); ++r) {
        // A fresh voice for each run, as counts and notices would otherwise leak from one run into
        // the next.
        AnswerVoice voice;
        for (size_t i = 0; i < runs[r].size(); ++i) {
            const Step &step = runs[r][i];
            EXPECT_EQ(voice.route(step.outcome), step.route) << "run " << r << " step " << i;
            EXPECT_EQ(voice.notice, step.notice) << "run " << r << " step " << i;
        }
    }
    EXPECT_EQ(AnswerVoice::noticeText(AnswerVoice::Notice::outOfCredit),
              QStringLiteral("Out of credit. Top up to keep listening."));
    EXPECT_EQ(AnswerVoice::noticeText(AnswerVoice::Notice::voiceUnavailable),
              QStringLiteral("Oru’s voice is unavailable; using this computer’s voice."));
}

} // namespace

} // namespace SentenceSpeechQueueTests
