/*
 * Checks the plain values that indexing and search pass around, and the serial queues that run
 * their work. The record tests build a value by hand and compare its fields, scores, equality or
 * hash with worked numbers. The queue tests hand over work by post, by submit or as an awaited
 * run, then wait on a future or drive a coroutine to its end. State written by posted work is read
 * only after later work on the same queue has finished, and that order is what makes the reads
 * valid.
 */
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRecords.h"

#include "support/EventLoopHelpers.h"

#include <QCoroTask>
#include <QSet>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <vector>

namespace BrainRecordsTests {

namespace {

using BrainRecords::Candidate;

RagChunk chunkOf(const QString &text)
{
    RagChunk chunk;
    chunk.source = QStringLiteral("note.md");
    chunk.text = text;
    return chunk;
}

// The folder name also serves as the bookmark bytes, so matches made with the same name share one
// connection key.
BrainMatch matchOf(const QString &folder, const QString &text)
{
    BrainMatch match;
    match.connection = BrainConnection(folder, folder.toUtf8());
    match.result.chunk = chunkOf(text);
    return match;
}

TEST(BrainRecordsTest, AConnectionKeyIsTheLowerCaseHexDigestOfItsBookmark)
{
    const BrainConnection connection(QStringLiteral("Notes"), QByteArray("abc"));
    EXPECT_EQ(connection.key, QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    EXPECT_EQ(connection.name, QStringLiteral("Notes"));
    // An empty bookmark still gives a key of full length, so code that uses keys need not treat it
    // as a special case.
    EXPECT_EQ(BrainConnection(QStringLiteral("Other"), QByteArray()).key.size(), 64);
    // The names are equal here, so only the bookmark bytes can make the keys differ.
    EXPECT_NE(BrainConnection(QStringLiteral("A"), QByteArray("x")).key, BrainConnection(QStringLiteral("A"), QByteArray("y")).key);
}

TEST(BrainRecordsTest, ErrorsDescribeThemselvesInThePersonsWords)
{
    struct Case
    {
        BrainError error;
        BrainError::Kind kind;
        QString text;
    };
    const Case cases[] = {
        {BrainError::sqlite(QStringLiteral("database is locked")), BrainError::Kind::Sqlite, QStringLiteral("database is locked")},
        {BrainError::bookmark(), BrainError::Kind::Bookmark,
         QStringLiteral("The folder permission could not be restored. Relink the folder.")},
        {BrainError::interrupted(), BrainError::Kind::Interrupted,
         QStringLiteral("Indexing paused and will resume when O.ru opens again.")},
        {BrainError::watcher(), BrainError::Kind::Watcher,
         QStringLiteral("Live file watching could not start. Refresh or relink the folder.")},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind);
        EXPECT_EQ(c.error.description(), c.text);
        // what() has to carry the same text as UTF-8, so a handler that reads only what() loses
        // nothing.
        EXPECT_EQ(QString::fromUtf8(c.error.what()), c.text);
    }
}

TEST(BrainRecordsTest, FullTextWeightFallsWithPositionButNeverBelowAFifth)
{
    // The expected values fit 1 - position / count with a floor of 0.2: 1 - 50/200 is 0.75, while
    // 1 - 199/200 is 0.005 and is raised to 0.2. A count of zero has to give the floor as well,
    // not a division by zero.
    EXPECT_DOUBLE_EQ(Candidate::lexicalWeight(0, 200), 1.0);
    EXPECT_DOUBLE_EQ(Candidate::lexicalWeight(50, 200), 0.75);
    EXPECT_DOUBLE_EQ(Candidate::lexicalWeight(199, 200), 0.2);
    EXPECT_DOUBLE_EQ(Candidate::lexicalWeight(0, 0), 0.2);
}

TEST(BrainRecordsTest, ACandidateFoundTwiceKeepsItsBestEvidence)
{
    Candidate candidate;
    // Position 10 of 100 weighs 0.9. The later noteLexical(0) must not lower it, because a note
    // only ever raises the stored value.
    candidate.noteLexical(Candidate::lexicalWeight(10, 100));
    candidate.noteSemantic(0.4);
    // The best value sits in the middle of the calls, so keeping either the first or the last one
    // would fail: 0.4 rises to 0.7, then 0.5 and -0.9 change nothing.
    candidate.noteSemantic(0.7);
    candidate.noteSemantic(0.5);
    candidate.noteSemantic(-0.9);
    candidate.noteLexical(0);
    EXPECT_DOUBLE_EQ(candidate.semantic, 0.7);
    EXPECT_DOUBLE_EQ(candidate.lexical, 0.9);
}

TEST(BrainRecordsTest, TheCombinedScoreLeavesOutTheSemanticPartWithoutAQuestionVector)
{
    Candidate candidate;
    candidate.semantic = 0.8;
    candidate.lexical = 0.4;
    candidate.metadata = 0.5;
    // With a question vector the sum is 0.40 + 0.14 + 0.075 = 0.615.
    EXPECT_DOUBLE_EQ(candidate.combinedScore(true), 0.5 * 0.8 + 0.35 * 0.4 + 0.15 * 0.5);
    // Without one, the 0.8 set above must have no effect: 0.30 + 0.125 = 0.425. The two remaining
    // weights again add up to 1, so scores stay on the same scale.
    EXPECT_DOUBLE_EQ(candidate.combinedScore(false), 0.75 * 0.4 + 0.25 * 0.5);
}

TEST(BrainRecordsTest, ARetrievalNamesEachFolderOnceAndOnlyFoldersThatGaveExcerpts)
{
    // Work comes first and twice, so the expected names show both sorting and the removal of
    // duplicates. The excerpts keep the order of the matches, and none is dropped for sharing a
    // folder.
    const BrainRetrieval retrieval = BrainRetrieval::of(
        {matchOf(QStringLiteral("Work"), QStringLiteral("one")), matchOf(QStringLiteral("Archive"), QStringLiteral("two")),
         matchOf(QStringLiteral("Work"), QStringLiteral("three"))});
    EXPECT_EQ(retrieval.connectionNames, QStringList({QStringLiteral("Archive"), QStringLiteral("Work")}));
    ASSERT_EQ(retrieval.chunks.size(), 3);
    EXPECT_EQ(retrieval.chunks[0].text, QStringLiteral("one"));
    EXPECT_EQ(retrieval.chunks[2].text, QStringLiteral("three"));
    EXPECT_EQ(BrainRetrieval::of({}), BrainRetrieval());
}

TEST(BrainRecordsTest, EdgeDraftsAreEqualAndHashedOverAllFields)
{
    const BrainRecords::EdgeDraft link{QStringLiteral("wikilink"), QStringLiteral("plan"), QStringLiteral("Plan"), 1.0};
    BrainRecords::EdgeDraft heavier = link;
    heavier.weight = 2.0;
    // Three values go in and two stay: the repeated link collapses, while the heavier one differs
    // in weight alone and still counts as another edge.
    QSet<BrainRecords::EdgeDraft> edges{link, link, heavier};
    EXPECT_EQ(edges.size(), 2);
    // Equal values must hash alike, or a hashed set could keep both copies.
    EXPECT_EQ(std::hash<BrainRecords::EdgeDraft>()(link), std::hash<BrainRecords::EdgeDraft>()(BrainRecords::EdgeDraft(link)));
}

TEST(BrainQueuesTest, TheQueuesHaveTheirNamesAndRunWorkOneAtATimeInOrder)
{
    EXPECT_EQ(BrainQueues::brain().name(), QStringLiteral("ai.quoril.oru.external-brain"));
    EXPECT_EQ(BrainQueues::retrieval().name(), QStringLiteral("ai.quoril.oru.external-brain.retrieval"));

    BrainSerialQueue queue(QStringLiteral("test.queue"), QThread::NormalPriority);
    std::mutex mutex;
    std::vector<int> order;
    std::atomic<int> running = 0;
    std::atomic<int> overlaps = 0;
    for (int i = 0; i < 50; ++i) {
        // The index is captured by value because the loop moves on while blocks wait. The other
        // locals are captured by reference, which holds only because the test waits for the queue
        // before it returns.
        queue.post([&, i] {
            // fetch_add returns the count before the addition, so anything but zero means another
            // block was still inside.
            if (running.fetch_add(1) != 0)
                ++overlaps;
            {
                std::lock_guard lock(mutex);
                order.push_back(i);
            }
            running.fetch_sub(1);
        });
    }
    // This block lines up behind the fifty posted ones, so once get() returns they have all run
    // and the order can be read without the lock.
    const bool onQueue = queue.submit([&] { return queue.isCurrent(); }).get();
    EXPECT_TRUE(onQueue);
    EXPECT_FALSE(queue.isCurrent());
    EXPECT_EQ(overlaps.load(), 0);
    ASSERT_EQ(order.size(), 50u);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[size_t(i)], i);
}

// A queue tells whether it was ever handed work, by each way of handing it.
TEST(BrainQueuesTest, AQueueTellsWhetherItWasEverHandedWork)
{
    struct Case
    {
        const char *what;
        std::function<void(BrainSerialQueue &)> hand;
    };
    const Case cases[] = {
        {"posted", [](BrainSerialQueue &queue) { queue.post([] {}); }},
        {"submitted", [](BrainSerialQueue &queue) { queue.submit([] { return 1; }).get(); }},
        {"awaited", [](BrainSerialQueue &queue) { OruTest::run(queue.run([] { return 2; })); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a new queue, since work handed over by an earlier case would already have
        // set the answer.
        BrainSerialQueue queue(QStringLiteral("test.queue"), QThread::NormalPriority);
        EXPECT_FALSE(queue.hasHadWork());
        c.hand(queue);
        EXPECT_TRUE(queue.hasHadWork());
    }
}

TEST(BrainQueuesTest, SubmittedWorkHandsBackItsResultOrItsFailure)
{
    BrainSerialQueue queue(QStringLiteral("test.queue"), QThread::NormalPriority);
    EXPECT_EQ(queue.submit([] { return 6 * 7; }).get(), 42);
    // The exception is thrown on the queue, kept in the future and thrown again by get() on the
    // calling thread.
    auto failing = queue.submit([]() -> int { throw BrainError::interrupted(); });
    EXPECT_THROW(failing.get(), BrainError);
    // A posted failure is logged and the queue goes on.
    queue.post([] { throw std::runtime_error("posted failure"); });
    // A result here shows that the queue outlived the exception of the posted block before it.
    EXPECT_EQ(queue.submit([] { return 1; }).get(), 1);
}

TEST(BrainQueuesTest, AwaitedWorkResumesWithItsResult)
{
    BrainSerialQueue queue(QStringLiteral("test.queue"), QThread::NormalPriority);
    auto work = [] { return QStringLiteral("done"); };
    EXPECT_EQ(OruTest::run(queue.run(work)), QStringLiteral("done"));
    auto failing = []() -> int { throw BrainError::watcher(); };
    // A failure on the queue has to come out of the await, just as a result does.
    EXPECT_THROW(OruTest::run(queue.run(failing)), BrainError);
}

TEST(BrainQueuesTest, TheRetrievalBarrierWaitsForEveryEarlierRetrieval)
{
    std::atomic<int> finished = 0;
    std::promise<void> release;
    // A shared future can be copied, so the posted block holds its own copy of the gate.
    std::shared_future<void> gate = release.get_future().share();
    BrainQueues::retrieval().post([gate, &finished] {
        gate.wait();
        ++finished;
    });
    BrainQueues::retrieval().post([&finished] { ++finished; });
    // The gate opens only after both blocks are posted, so both are ahead of the barrier. It must
    // open before the barrier is awaited, or the first block would hold the queue and the wait
    // would never end.
    release.set_value();
    OruTest::run(retrievalBarrier());
    EXPECT_EQ(finished.load(), 2);
    // With nothing running it returns as soon as the empty block has run.
    EXPECT_NO_THROW(OruTest::run(retrievalBarrier()));
}

} // namespace

}  // namespace BrainRecordsTests
