// Handles kept open between questions: a kept handle answers as a new one
// would, whatever changed in between; it is not used once its file was
// replaced, and closing it then leaves the new file whole; removal and the
// idle limit close it; a handle given back mid-transaction or after a
// failure is not kept.
#include "BrainRetrievalTestIndex.h"

#include "oru/Brain/BrainRetrievalHandles.h"
#include "oru/Brain/BrainRetriever.h"
#include "oru/Brain/BrainRoutingTable.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>

#include <gtest/gtest.h>

#include <random>

namespace BrainRetrievalHandlesTests {

namespace {

const QStringList kWords{QStringLiteral("budget"),  QStringLiteral("offsite"), QStringLiteral("garden"),
                         QStringLiteral("harbour"), QStringLiteral("violin"),  QStringLiteral("lantern"),
                         QStringLiteral("meadow"),  QStringLiteral("copper"),  QStringLiteral("orchard")};

class KeptHandleTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        BrainRetrievalHandles::shared().closeAll();
        BrainRoutingTable::forgetAll();
    }
    void TearDown() override
    {
        BrainRetrievalHandles::shared().closeAll();
        BrainRetrievalHandles::shared().setIdleLimit(BrainRetrievalHandles::kIdleLimit);
    }

    QTemporaryDir m_root;
    KeywordEmbeddingProvider keywords{kWords};
    BrainConnection connection{QStringLiteral("Notes"), QByteArray("notes-bookmark")};
    std::unique_ptr<TestIndex> index;
    QList<qint64> documents;
    std::mt19937 rng{51};

    QString directory() const { return QDir(m_root.path()).filePath(connection.key); }

    BrainRetriever retriever() const
    {
        BrainRetriever::Environment environment;
        environment.indexRoot = m_root.path();
        environment.provider = &keywords;
        environment.isActive = [](const QString &) { return true; };
        environment.includeAudio = [] { return false; };
        return BrainRetriever(environment);
    }

    QString words(int count)
    {
        QStringList picked;
        for (int i = 0; i < count; ++i)
            picked.append(kWords.at(int(rng() % kWords.size())));
        return picked.join(u' ');
    }

    // Notes of a few chunks each, with vectors, links, tags and folders.
    void addNotes(int count)
    {
        if (!index)
            index = std::make_unique<TestIndex>(directory());
        for (int n = 0; n < count; ++n) {
            const QString title = words(2);
            const qint64 id = index->document(TestDocument(
                QStringLiteral("area%1/%2 %3.md").arg(documents.size() % 3).arg(title).arg(documents.size()), title,
                QString(), QString(), true, keywords.of(title)));
            for (int c = 1 + int(rng() % 3); c > 0; --c) {
                const QString text = words(6);
                index->chunk(id, TestChunk(text, words(1), keywords.of(text)));
            }
            if (!documents.isEmpty())
                index->link(id, documents.at(int(rng() % documents.size())), 0.5 + double(rng() % 5) / 10);
            index->tag(id, kWords.at(int(rng() % kWords.size())));
            index->folder(id, QStringLiteral("area%1").arg(documents.size() % 3));
            documents.append(id);
        }
    }

    // Folds the journal into the file, as a run's last handle does when it
    // closes: a kept handle is then used again.
    void foldJournal() { index->db().execute("PRAGMA wal_checkpoint(TRUNCATE)"); }

    std::optional<BrainRetrieval> ask(const QString &question)
    {
        return retriever().retrieveHere(question, {connection}, 17);
    }

    std::optional<BrainRetrieval> askAfresh(const QString &question)
    {
        BrainRetrievalHandles::shared().closeAll();
        return ask(question);
    }
};

TEST_F(KeptHandleTest, AKeptHandleAnswersAsANewOneThroughEveryChange)
{
    addNotes(40);
    foldJournal();
    const QStringList questions{QStringLiteral("budget offsite"), QStringLiteral("violin"),
                                QStringLiteral("Where is the harbour lantern?"), QStringLiteral("copper orchard meadow"),
                                QStringLiteral("nothing here matches")};
    const auto changes = std::vector<std::function<void()>>{
        [] {},
        [&] { addNotes(5); },
        [&] { index->db().execute("UPDATE documents SET index_complete = 0 WHERE id % 4 = 0"); },
        [&] {
            index->db().execute("DELETE FROM chunks_fts WHERE chunk_id IN (SELECT id FROM chunks WHERE doc_id % 3 = 0)");
            index->db().execute("DELETE FROM sections WHERE doc_id % 3 = 0");
            index->db().execute("DELETE FROM chunks WHERE doc_id % 3 = 0");
        },
        [&] { index->db().execute("DELETE FROM edges WHERE kind = 'tag'"); },
    };
    for (std::size_t step = 0; step < changes.size(); ++step) {
        changes[step]();
        foldJournal();
        for (const QString &question : questions) {
            SCOPED_TRACE(testing::Message() << "change " << step << ", question " << question.toStdString());
            // The handle kept from before the change answers first.
            ASSERT_EQ(BrainRetrievalHandles::shared().keptCount(), step == 0 && question == questions.first() ? 0 : 1);
            const std::optional<BrainRetrieval> kept = ask(question);
            const std::optional<BrainRetrieval> fresh = askAfresh(question);
            EXPECT_EQ(kept, fresh);
            if (question != questions.last()) {
                EXPECT_TRUE(fresh.has_value());
            }
        }
    }
}

TEST_F(KeptHandleTest, AKeptHandleIsUsedAgainOnlyWhileItsFileIsTheSameAndHoldsNoPendingCommits)
{
    addNotes(6);
    foldJournal();
    BrainRetrievalHandles keeper;
    BrainDatabase *first = nullptr;
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        EXPECT_FALSE(lease.wasKept());
        first = &lease.database();
    }
    EXPECT_EQ(keeper.keptCount(), 1);
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        EXPECT_TRUE(lease.wasKept());
        EXPECT_EQ(&lease.database(), first);
        // A second retrieval meanwhile gets a handle of its own.
        BrainRetrievalHandles::Lease other = keeper.take(directory());
        EXPECT_FALSE(other.wasKept());
        EXPECT_NE(&other.database(), first);
    }
    EXPECT_EQ(keeper.keptCount(), 1) << "one handle per index is kept";

    addNotes(1); // a commit waits in the journal
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        EXPECT_FALSE(lease.wasKept());
    }
    foldJournal();
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        EXPECT_TRUE(lease.wasKept());
    }

    // Given back inside a transaction, or marked after a failure: closed.
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        lease.database().execute("BEGIN");
        lease.database().prepare("SELECT COUNT(*) FROM documents").step();
    }
    EXPECT_EQ(keeper.keptCount(), 0);
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        lease.discard();
    }
    EXPECT_EQ(keeper.keptCount(), 0);

    // Closed while lent: not kept when given back.
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
        keeper.close(directory() + QStringLiteral("/."));
    }
    EXPECT_EQ(keeper.keptCount(), 0);
    {
        BrainRetrievalHandles::Lease lease = keeper.take(directory());
    }
    keeper.close(QDir(directory()).filePath(QStringLiteral("../") + connection.key));
    EXPECT_EQ(keeper.keptCount(), 0) << "the same folder, however it is named";
}

TEST_F(KeptHandleTest, AReplacedIndexIsReadAfreshAndClosingTheOldHandleLeavesTheNewOneWhole)
{
    addNotes(8);
    foldJournal();
    ASSERT_TRUE(ask(QStringLiteral("budget violin garden harbour")).has_value());
    ASSERT_EQ(BrainRetrievalHandles::shared().keptCount(), 1);

    // The index is deleted and built again from other notes while the
    // handle is kept, and its journal folded in, as after a finished run.
    index.reset();
    ASSERT_TRUE(QDir(directory()).removeRecursively());
    documents.clear();
    index = std::make_unique<TestIndex>(directory());
    const qint64 only = index->document(TestDocument(QStringLiteral("fresh.md"), QStringLiteral("Fresh"), QString(),
                                                     QString(), true, keywords.of(QStringLiteral("lantern"))));
    index->chunk(only, TestChunk(QStringLiteral("a lantern by the harbour"), QString(),
                                 keywords.of(QStringLiteral("lantern harbour"))));
    foldJournal();

    const std::optional<BrainRetrieval> found = ask(QStringLiteral("lantern harbour"));
    ASSERT_TRUE(found.has_value());
    ASSERT_EQ(found->chunks.size(), 1);
    EXPECT_EQ(found->chunks.first().text, QStringLiteral("a lantern by the harbour"));

    // The old handle went without touching the new index.
    BrainRetrievalHandles::shared().closeAll();
    index.reset();
    const auto reader = BrainDatabase::openExisting(directory());
    BrainDatabase::Statement count = reader->prepare("SELECT COUNT(*) FROM chunks");
    ASSERT_TRUE(count.step());
    EXPECT_EQ(count.integer(0), 1);
}

TEST_F(KeptHandleTest, AHandleUnusedForTheIdleLimitIsClosed)
{
    addNotes(4);
    foldJournal();
    BrainRetrievalHandles::shared().setIdleLimit(std::chrono::milliseconds(30));
    ASSERT_TRUE(ask(QStringLiteral("budget garden violin")).has_value());
    QElapsedTimer waited;
    waited.start();
    while (BrainRetrievalHandles::shared().keptCount() > 0 && waited.elapsed() < 10'000)
        QThread::msleep(5);
    EXPECT_EQ(BrainRetrievalHandles::shared().keptCount(), 0);
    // And a later question opens one again.
    ASSERT_TRUE(ask(QStringLiteral("budget garden violin")).has_value());
    EXPECT_EQ(BrainRetrievalHandles::shared().keptCount(), 1);
}

} // namespace

} // namespace BrainRetrievalHandlesTests
