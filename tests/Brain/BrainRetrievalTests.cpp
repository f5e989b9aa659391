// One question over several linked folders: which folders take part, how
// their hits rank together, the places given to linked notes, and what the
// caller receives.
#include "BrainRetrievalTestIndex.h"

#include "oru/Brain/BrainLiveRefresh.h"
#include "oru/Brain/BrainQueues.h"
#include "oru/Brain/BrainRetriever.h"

#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <map>

namespace BrainRetrievalTests {

namespace {

class BrainRetrievalTest : public ::testing::Test
{
protected:
    // Declared before the indexes so that it is destroyed after them: the databases close before
    // their directory is removed.
    QTemporaryDir m_root;
    NullEmbeddingProvider noVectors;
    QSet<QString> active;
    std::map<QString, std::unique_ptr<TestIndex>> indexes;
    bool includeAudio = false;

    // Creates nothing on disk. A connection that never goes through indexOf() therefore stands for
    // a folder without an index, and isActive = false for one that is switched off.
    BrainConnection folder(const QString &name, bool isActive = true)
    {
        BrainConnection connection(name, name.toUtf8() + "-bookmark");
        if (isActive)
            active.insert(connection.key);
        return connection;
    }

    // Opens the index on first use and returns the same object afterwards, which matters because
    // TestIndex keeps paths and ordinals in memory. The directory is named after the key, directly
    // under the root that retriever() passes on.
    TestIndex &indexOf(const BrainConnection &connection)
    {
        auto &slot = indexes[connection.key];
        if (!slot)
            slot = std::make_unique<TestIndex>(QDir(m_root.path()).filePath(connection.key));
        return *slot;
    }

    BrainRetriever retriever(const EmbeddingProvider *provider = nullptr)
    {
        BrainRetriever::Environment environment;
        environment.indexRoot = m_root.path();
        // The environment gets an address, not a copy, so a provider passed in has to outlive the
        // retriever.
        environment.provider = provider ? provider : &noVectors;
        // Both callbacks read the fixture's fields when they are called, so a later change to
        // active or includeAudio counts. They capture this, so the retriever must not outlive the
        // fixture.
        environment.isActive = [this](const QString &key) { return active.contains(key); };
        environment.includeAudio = [this] { return includeAudio; };
        return BrainRetriever(environment);
    }

    // Asks directly, without a coroutine to wait for, and builds a new retriever each time, so no
    // retriever state carries over between two questions of a test.
    std::optional<BrainRetrieval> retrieve(const QString &question, const QList<BrainConnection> &connections,
                                           int limit)
    {
        return retriever().retrieveHere(question, connections, limit);
    }

    static QStringList sources(const BrainRetrieval &retrieval)
    {
        QStringList list;
        for (const RagChunk &chunk : retrieval.chunks)
            list.append(chunk.source);
        return list;
    }
};

TEST_F(BrainRetrievalTest, NothingToAskOrNoRoomGivesNothing)
{
    const BrainConnection notes = folder(QStringLiteral("Notes"));
    // The document row is written first because its id is an argument of chunk(). Both indexOf()
    // calls return the same TestIndex, so it does not matter which runs first.
    indexOf(notes).chunk(indexOf(notes).document({QStringLiteral("a.md")}), {QStringLiteral("garden")});
    EXPECT_EQ(retrieve(QStringLiteral("garden"), {}, 17), std::nullopt);
    EXPECT_EQ(retrieve(QStringLiteral("garden"), {notes}, 0), std::nullopt);
    EXPECT_EQ(retrieve(QStringLiteral("garden"), {notes}, -3), std::nullopt);
    EXPECT_EQ(retrieve(QStringLiteral("piano"), {notes}, 17), std::nullopt);
    // The same index does answer, so the empty results above come from the folder list, the limit
    // or the question and not from the setup.
    EXPECT_NE(retrieve(QStringLiteral("garden"), {notes}, 17), std::nullopt);
}

TEST_F(BrainRetrievalTest, ExcerptsNameTheirFolderAndWhereToOpenThem)
{
    const BrainConnection notes = folder(QStringLiteral("Notes"));
    TestIndex &index = indexOf(notes);
    const qint64 paper = index.document({QStringLiteral("papers/study.pdf"), QStringLiteral("Study")});
    index.chunk(paper, {QStringLiteral("garden soil study"), QStringLiteral("Page 4"), std::nullopt, std::nullopt, 4});
    // This document has no chunk, so it cannot be a hit itself. It is there to be named in the
    // relation of the paper.
    const qint64 other = index.document({QStringLiteral("other.md")});
    index.link(paper, other);

    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {notes}, 1);
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->chunks.size(), 1);
    const RagChunk &chunk = found->chunks[0];
    EXPECT_EQ(chunk.source, QStringLiteral("Notes/papers/study.pdf"));
    EXPECT_EQ(chunk.text, QStringLiteral("garden soil study"));
    EXPECT_EQ(chunk.relation, QStringLiteral("links: other.md"));
    ASSERT_TRUE(chunk.localSource.has_value());
    OruLocalSource expected;
    expected.connectionKey = notes.key;
    expected.connectionName = QStringLiteral("Notes");
    expected.relativePath = QStringLiteral("papers/study.pdf");
    expected.relation = QStringLiteral("links: other.md");
    expected.pageStart = 4;
    // chunk() stores the one page it is given as both start and end, hence 4 twice.
    expected.pageEnd = 4;
    // Compares the whole struct, so fields not set above must still hold their defaults, such as
    // the times of a chunk that has none.
    EXPECT_EQ(*chunk.localSource, expected);
    EXPECT_EQ(found->connectionNames, QStringList{QStringLiteral("Notes")});
}

TEST_F(BrainRetrievalTest, InactiveUnindexedAndOddlyNamedFoldersAreSkippedWithoutCreatingAnything)
{
    const BrainConnection live = folder(QStringLiteral("Live"));
    indexOf(live).chunk(indexOf(live).document({QStringLiteral("a.md")}), {QStringLiteral("garden")});
    const BrainConnection gone = folder(QStringLiteral("Gone"), false);
    // Gone holds matching text, so it can only be missing from the result because it is inactive.
    indexOf(gone).chunk(indexOf(gone).document({QStringLiteral("b.md")}), {QStringLiteral("garden")});
    const BrainConnection fresh = folder(QStringLiteral("Fresh"));
    BrainConnection odd = folder(QStringLiteral("Odd"));
    odd.key = QStringLiteral("../") + live.key;
    // The active check looks up the changed key, so without this line the folder would already
    // drop out as inactive and its odd key would not matter.
    active.insert(odd.key);

    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {gone, fresh, odd, live}, 17);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(sources(*found), QStringList{QStringLiteral("Live/a.md")});
    EXPECT_EQ(found->connectionNames, QStringList{QStringLiteral("Live")});
    // Asking about a folder without an index must not leave an empty directory behind.
    EXPECT_FALSE(QFileInfo::exists(QDir(m_root.path()).filePath(fresh.key)));
}

TEST(BrainRetrieverPaths, WithoutARootOfItsOwnItReadsWhereTheIndexRunsWrite)
{
    const QString key(64, QLatin1Char('a'));
    const BrainRetriever retriever{BrainRetriever::Environment{}};
    // The expected path is built from the writer's own directory function and file name, so the
    // test fails if the reader and the writer drift apart.
    EXPECT_EQ(retriever.indexFilePath(key),
              BrainLiveRefresh::indexDirectory(key) + QLatin1Char('/') + QLatin1String(BrainDatabase::kFileName));
    // A key that steps out of the root gives no path at all, not a shortened or cleaned one.
    EXPECT_FALSE(retriever.indexFilePath(QStringLiteral("../") + key).has_value());
}

TEST_F(BrainRetrievalTest, FoldersRankTogetherAndEachIsSearchedOnce)
{
    const BrainConnection work = folder(QStringLiteral("Work"));
    const BrainConnection home = folder(QStringLiteral("Home"));
    // One equal hit in each folder, one better hit (title match) in Work.
    indexOf(work).chunk(indexOf(work).document({QStringLiteral("zeta.md")}), {QStringLiteral("garden")});
    indexOf(home).chunk(indexOf(home).document({QStringLiteral("alpha.md")}), {QStringLiteral("garden")});
    indexOf(work).chunk(indexOf(work).document({QStringLiteral("beds.md"), QStringLiteral("Garden beds")}),
                        {QStringLiteral("garden")});
    // The same folder twice is searched once.
    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {work, home, work}, 1 + 4 + 1);
    ASSERT_TRUE(found.has_value());
    // Only the first place is checked here, since the other two hits tie; the next test covers the
    // order of ties.
    EXPECT_EQ(sources(*found).first(), QStringLiteral("Work/beds.md"));
    // The limit of 6 leaves room for repeats: searching Work twice would add its two hits again
    // and give 5 instead of 3.
    EXPECT_EQ(sources(*found).size(), 3);
    // Names come sorted and once each: Work is asked first and has the best hit, yet Home leads.
    EXPECT_EQ(found->connectionNames, (QStringList{QStringLiteral("Home"), QStringLiteral("Work")}));
}

// Both documents share the same text and the default title, so nothing but the order rule
// separates them. Work is asked first and still comes second, which rules out the order of the
// request.
TEST_F(BrainRetrievalTest, EqualScoresOfTwoFoldersFollowThePathOrder)
{
    const BrainConnection work = folder(QStringLiteral("Work"));
    const BrainConnection home = folder(QStringLiteral("Home"));
    indexOf(work).chunk(indexOf(work).document({QStringLiteral("zeta.md")}), {QStringLiteral("garden")});
    indexOf(home).chunk(indexOf(home).document({QStringLiteral("alpha.md")}), {QStringLiteral("garden")});
    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {work, home}, 17);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(sources(*found), (QStringList{QStringLiteral("Home/alpha.md"), QStringLiteral("Work/zeta.md")}));
}

TEST_F(BrainRetrievalTest, LinkedNotesFollowTheDirectHitsWithTheirRelation)
{
    const BrainConnection notes = folder(QStringLiteral("Notes"));
    TestIndex &index = indexOf(notes);
    // The title also matches the question, which lifts this document above second.md and makes it
    // the best hit.
    const qint64 hit = index.document({QStringLiteral("hit.md"), QStringLiteral("Garden")});
    index.chunk(hit, {QStringLiteral("garden plan")});
    const qint64 second = index.document({QStringLiteral("second.md")});
    index.chunk(second, {QStringLiteral("garden too")});
    // Linked from the best hit and mentioning the question only weakly.
    const qint64 linked = index.document({QStringLiteral("linked.md")});
    index.chunk(linked, {QStringLiteral("tools for the garden shed")});
    index.link(hit, linked);
    // Linked, but already a direct hit: never repeated.
    index.link(hit, second);
    // A neighbour with nothing for the question adds nothing.
    const qint64 silent = index.document({QStringLiteral("silent.md")});
    index.chunk(silent, {QStringLiteral("unrelated words")});
    index.link(hit, silent);

    // Limit 2: the best hit seeds the graph, and one place goes to a neighbour.
    const std::optional<BrainRetrieval> two = retrieve(QStringLiteral("garden"), {notes}, 2);
    ASSERT_TRUE(two.has_value());
    // With two places, second.md would be the next direct hit, but it gives way to linked.md
    // because one place is kept for a neighbour.
    EXPECT_EQ(sources(*two), (QStringList{QStringLiteral("Notes/hit.md"), QStringLiteral("Notes/linked.md")}));
    EXPECT_EQ(two->chunks[1].relation, QStringLiteral("linked from hit.md"));
    // The relation is carried twice, on the chunk and on its local source, and the two must agree.
    EXPECT_EQ(two->chunks[1].localSource->relation, QStringLiteral("linked from hit.md"));
    // The direct hit says how it is linked.
    EXPECT_EQ(two->chunks[0].relation, QStringLiteral("links: linked.md, second.md, silent.md"));

    // Limit 1 has no place for neighbours.
    const std::optional<BrainRetrieval> one = retrieve(QStringLiteral("garden"), {notes}, 1);
    ASSERT_TRUE(one.has_value());
    EXPECT_EQ(sources(*one), QStringList{QStringLiteral("Notes/hit.md")});

    // With room for all, each document comes once and neighbours come last.
    const std::optional<BrainRetrieval> all = retrieve(QStringLiteral("garden"), {notes}, 17);
    ASSERT_TRUE(all.has_value());
    // linked.md appears once although its own text matches too, and silent.md stays out although
    // it is linked.
    EXPECT_EQ(sources(*all), (QStringList{QStringLiteral("Notes/hit.md"), QStringLiteral("Notes/second.md"),
                                          QStringLiteral("Notes/linked.md")}));
}

TEST_F(BrainRetrievalTest, AtMostFourNeighboursAndTheRestAreDirectHits)
{
    const BrainConnection notes = folder(QStringLiteral("Notes"));
    TestIndex &index = indexOf(notes);
    QList<qint64> hits;
    for (int i = 0; i < 20; ++i) {
        // The number is padded to two digits, hit00 to hit19, so that path order and number order
        // agree. Otherwise hit10 would sort before hit2.
        const qint64 doc = index.document({QStringLiteral("hit%1.md").arg(i, 2, 10, QLatin1Char('0'))});
        index.chunk(doc, {QStringLiteral("garden")});
        hits.append(doc);
    }
    // Weaker hits (longer text), ranked below the first 17, so not yet shown.
    for (int i = 0; i < 6; ++i) {
        const qint64 doc = index.document({QStringLiteral("near%1.md").arg(i)});
        index.chunk(doc, {QStringLiteral("garden ") + QStringLiteral("word ").repeated(30)});
        // All six links start from hit00.md, which ranks first among the equal hits by path and so
        // is shown and can bring in its neighbours.
        index.link(hits[0], doc);
    }
    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {notes}, 17);
    ASSERT_TRUE(found.has_value());
    const QStringList list = sources(*found);
    // 20 hits and 6 neighbours compete for 17 places: 4 go to neighbours and 13 remain for hits,
    // so near4.md and near5.md are left out. ASSERT stops the test here if the list is shorter,
    // before the loop reads by position.
    ASSERT_EQ(list.size(), 17);
    for (int i = 0; i < 13; ++i)
        EXPECT_TRUE(list[i].startsWith(QStringLiteral("Notes/hit"))) << list[i].toStdString();
    // Equal neighbours: their order is the path order of the graph read.
    EXPECT_EQ(list.mid(13), (QStringList{QStringLiteral("Notes/near0.md"), QStringLiteral("Notes/near1.md"),
                                         QStringLiteral("Notes/near2.md"), QStringLiteral("Notes/near3.md")}));
}

TEST_F(BrainRetrievalTest, ABrokenIndexIsLeftOutAndTheOtherFoldersGoOn)
{
    const BrainConnection broken = folder(QStringLiteral("Broken"));
    const BrainConnection good = folder(QStringLiteral("Good"));
    indexOf(good).chunk(indexOf(good).document({QStringLiteral("a.md")}), {QStringLiteral("garden")});
    // The directory is made by hand because indexOf() would put a working database in it.
    QDir(m_root.path()).mkpath(broken.key);
    // The name must be the one the retriever opens. With another name the folder would merely
    // count as unindexed, and the test would pass without reading a broken file.
    QFile file(QDir(m_root.path()).filePath(broken.key + QStringLiteral("/index.sqlite3")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // An SQLite file starts with a fixed header, which these bytes lack, so the file exists but
    // cannot be read as a database.
    file.write(QByteArray(4096, 'x'));
    file.close();

    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {broken, good}, 17);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(sources(*found), QStringList{QStringLiteral("Good/a.md")});
}

TEST_F(BrainRetrievalTest, RecordingsComeBackOnlyWithThePersonsConsent)
{
    const BrainConnection notes = folder(QStringLiteral("Notes"));
    TestIndex &index = indexOf(notes);
    const qint64 talk = index.document({QStringLiteral("talk.m4a"), QStringLiteral("Talk"), QStringLiteral("transcript")});
    index.chunk(talk, {QStringLiteral("[0:05] the garden"), QString(), std::nullopt, 5.0});

    // The same index and question are used before and after the switch, so this empty result is
    // due to includeAudio alone.
    EXPECT_EQ(retrieve(QStringLiteral("garden"), {notes}, 17), std::nullopt);
    includeAudio = true;
    const std::optional<BrainRetrieval> found = retrieve(QStringLiteral("garden"), {notes}, 17);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->chunks[0].localSource->timeStart, 5.0);
    // The end was not given by the test: chunk() adds 30 to the start of 5.0.
    EXPECT_EQ(found->chunks[0].localSource->timeEnd, 35.0);
}

TEST_F(BrainRetrievalTest, AnAwaitedRetrievalRunsOnTheRetrievalQueue)
{
    const BrainConnection notes = folder(QStringLiteral("Notes"));
    indexOf(notes).chunk(indexOf(notes).document({QStringLiteral("a.md")}), {QStringLiteral("garden")});
    bool ranOnQueue = false;
    // Built by hand instead of with retriever(), because isActive has to record where it runs.
    BrainRetriever::Environment environment;
    environment.indexRoot = m_root.path();
    environment.provider = &noVectors;
    environment.isActive = [this, &ranOnQueue](const QString &key) {
        // The flag starts as false, so the test also fails if this callback is not called at all.
        // It is captured by reference, which holds because waitFor() below returns only once the
        // retrieval is done.
        ranOnQueue = BrainQueues::retrieval().isCurrent();
        return active.contains(key);
    };
    environment.includeAudio = [] { return false; };
    const BrainRetriever retriever(environment);

    const std::optional<BrainRetrieval> found =
        QCoro::waitFor(retriever.retrieve(QStringLiteral("garden"), {notes}, 17));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(sources(*found), QStringList{QStringLiteral("Notes/a.md")});
    EXPECT_TRUE(ranOnQueue);
    // The awaited path must give nullopt for an empty folder list too, just as the direct one
    // does.
    EXPECT_EQ(QCoro::waitFor(retriever.retrieve(QStringLiteral("garden"), {}, 17)), std::nullopt);
}

} // namespace

}  // namespace BrainRetrievalTests
