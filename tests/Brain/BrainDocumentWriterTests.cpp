// The document writer: which stored rows it keeps, how it groups chunks into
// sections, where it checkpoints, and how an interrupted write resumes.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainDocumentWriter.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainIndexHelpers.h"
#include "oru/Brain/EmbeddingProvider.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

namespace BrainDocumentWriterTests {

namespace {

using BrainDocumentWriter::DocumentContent;

// A provider whose vectors the test scripts: by default every chunk of the
// form "chunk N" gets (1, N); texts that contain "silent" get none.
class ScriptedProvider final : public EmbeddingProvider
{
public:
    // The identifier is what the writer stores as the document's provider, so a second instance
    // with another one acts as a change of provider.
    explicit ScriptedProvider(QString identifier = QStringLiteral("scripted-v1"))
        : m_identifier(std::move(identifier))
    {
    }

    QString identifier() const override { return m_identifier; }

    std::optional<QList<double>> vector(const QString &text) const override
    {
        // Recorded before the "silent" check, so the list counts every request, including those
        // answered without a vector.
        asked.append(text);
        if (text.contains(QLatin1String("silent")))
            return std::nullopt;
        // The text arrives with title and breadcrumb in front, so the number is taken after the
        // last "chunk " and up to the next line break. "Plan\n# Plan\nchunk 12" gives (1, 12); a
        // text without "chunk " gives (1, 0).
        const qsizetype at = text.lastIndexOf(QLatin1String("chunk "));
        const double n = at < 0 ? 0 : text.mid(at + 6).section(QLatin1Char('\n'), 0, 0).toDouble();
        return QList<double>{1.0, n};
    }

    // Mutable because vector() is const in the interface. Tests clear it between writes to count
    // just the second one's requests.
    mutable QStringList asked;

private:
    QString m_identifier;
};

QList<RagChunk> makeChunks(int count, const std::function<bool(int)> &silent = {})
{
    QList<RagChunk> chunks;
    for (int i = 0; i < count; ++i) {
        RagChunk chunk;
        chunk.source = QStringLiteral("notes/plan.md");
        chunk.breadcrumb = QStringLiteral("# Plan");
        // An empty function is allowed and makes no chunk silent. The number stays in silent texts
        // too, so texts remain distinct.
        chunk.text = (silent && silent(i) ? QStringLiteral("silent chunk ") : QStringLiteral("chunk ")) + QString::number(i);
        chunks.append(chunk);
    }
    return chunks;
}

struct DocumentRow
{
    // The -1 defaults keep a missing row from passing as a document with zero chunks.
    qint64 chunkCount = -1;
    qint64 sectionCount = -1;
    bool complete = false;
    qint64 chunksCompleted = -1;
    bool hasRoute = false;
    QString provider;
};

struct SectionRow
{
    // Both ends are inclusive chunk ordinals: {1, 8, 8} is the second section and holds one chunk.
    qint64 ordinal;
    qint64 start;
    qint64 end;
    bool operator==(const SectionRow &) const = default;
};

class DocumentWriterTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_db = BrainDatabase::open(m_folder.filePath(QStringLiteral("index")));
    }

    DocumentContent content(const QString &title = QStringLiteral("Plan"), const QString &hash = QStringLiteral("h1"),
                            const QString &text = QStringLiteral("See [[Other]] and #work")) const
    {
        // The default text has one wiki link and one tag. With the folder of notes/plan.md that
        // makes the three edges the edge tests count on.
        return {hash, title, QString(), text};
    }

    // One write inside its own transaction, as the index job does it; the
    // checkpoint commits and begins again. A failure rolls back.
    void write(const DocumentContent &content, const EmbeddingProvider &provider, const QList<RagChunk> &chunks,
               const std::function<void()> &onCheckpoint = {})
    {
        BrainRecords::PendingDocument pending;
        pending.relativePath = QStringLiteral("notes/plan.md");
        pending.mtime = 100;
        pending.size = 42;
        // Looked up anew for each write, so a second call sees what the first one stored; that is
        // how rewriting and resuming are set off.
        pending.old = m_db->storedDocument(pending.relativePath);
        // Reset per write, unlike checkpoints, which keeps growing until a test clears it.
        producerCalls = 0;
        m_db->execute("BEGIN IMMEDIATE");
        try {
            BrainDocumentWriter::writeDocument(
                *m_db, pending, content, provider,
                [&] {
                    // Chunks are handed over through a callback, so a count of 0 proves that the
                    // writer decided without splitting the text at all.
                    ++producerCalls;
                    return chunks;
                },
                [&] {
                    // Read before the COMMIT, so it records the progress that this very commit
                    // makes durable.
                    checkpoints.append(row().chunksCompleted);
                    m_db->execute("COMMIT");
                    m_db->execute("BEGIN IMMEDIATE");
                    // Runs after the new transaction has begun. If it throws, the rollback below
                    // undoes only that empty transaction, and the checkpoint just committed
                    // survives. That is what the interruption tests rely on.
                    if (onCheckpoint)
                        onCheckpoint();
                });
            m_db->execute("COMMIT");
        } catch (...) {
            // The exception is passed on after the rollback, so the connection is out of its
            // transaction and the next write can begin one.
            m_db->execute("ROLLBACK");
            throw;
        }
    }

    DocumentRow row()
    {
        // There is no WHERE clause, as these tests store a single document.
        BrainDatabase::Statement statement =
            m_db->prepare("SELECT chunk_count, section_count, index_complete, chunks_completed,\n"
                          "       route_vector IS NOT NULL, vector_provider FROM documents");
        DocumentRow result;
        if (statement.step()) {
            result.chunkCount = statement.integer(0);
            result.sectionCount = statement.integer(1);
            result.complete = statement.integer(2) == 1;
            result.chunksCompleted = statement.integer(3);
            result.hasRoute = statement.integer(4) == 1;
            result.provider = statement.text(5);
        }
        return result;
    }

    std::vector<SectionRow> sections()
    {
        BrainDatabase::Statement statement =
            m_db->prepare("SELECT ordinal, chunk_start, chunk_end FROM sections ORDER BY ordinal");
        std::vector<SectionRow> result;
        while (statement.step())
            result.push_back({statement.integer(0), statement.integer(1), statement.integer(2)});
        return result;
    }

    qint64 count(const char *sql)
    {
        BrainDatabase::Statement statement = m_db->prepare(sql);
        // A query without rows gives -1, which no real count can equal.
        return statement.step() ? statement.integer(0) : -1;
    }

    // Marks the stored edges, so that a later look tells kept rows from
    // rewritten ones (row ids come back after a delete).
    qint64 markEdges()
    {
        // Rewritten edges get a fresh label from the writer, so those still reading 'kept' were
        // never touched.
        m_db->execute("UPDATE edges SET label = 'kept'");
        return count("SELECT COUNT(*) FROM edges");
    }
    qint64 markedEdges() { return count("SELECT COUNT(*) FROM edges WHERE label = 'kept'"); }

    // Writes a 130-chunk document and stops it at the checkpoint after
    // chunk 128, leaving the committed progress in place.
    void interruptAt128(const ScriptedProvider &provider, const QList<RagChunk> &chunks)
    {
        // The checkpoints come after chunks 64 and 128, so the second entry in the list is the one
        // at 128. The list must be empty on entry; it is cleared afterwards so that the resumed
        // write starts its own.
        EXPECT_THROW(write(content(), provider, chunks,
                           [&] {
                               if (checkpoints.size() == 2)
                                   throw BrainError::interrupted();
                           }),
                     BrainError);
        checkpoints.clear();
    }

    QTemporaryDir m_folder;
    std::unique_ptr<BrainDatabase> m_db;
    QList<qint64> checkpoints;
    int producerCalls = 0;
};

TEST_F(DocumentWriterTest, ANewDocumentWithoutChunksIsCompleteAndEmpty)
{
    ScriptedProvider provider;
    // No chunks still means a finished document. Otherwise an empty note would look interrupted
    // and be taken up again on each run.
    write(content(), provider, {});
    const DocumentRow stored = row();
    EXPECT_EQ(stored.chunkCount, 0);
    EXPECT_EQ(stored.sectionCount, 0);
    EXPECT_FALSE(stored.hasRoute);
    EXPECT_TRUE(stored.complete);
    EXPECT_EQ(stored.provider, provider.identifier());
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE graph_version = '2'"), 1);
}

struct GroupingCase
{
    int chunks;
    std::vector<SectionRow> sections;
    QList<qint64> checkpoints;
};

class DocumentWriterGroupingTest : public DocumentWriterTest, public ::testing::WithParamInterface<GroupingCase>
{
};

// Builds count full sections of eight, plus a shorter last one when lastEnd is not negative.
// fullSections(16, 129) ends with {15, 120, 127} and {16, 128, 129}; with -1 it stops at {15, 120,
// 127}.
std::vector<SectionRow> fullSections(int count, qint64 lastEnd)
{
    std::vector<SectionRow> result;
    for (int i = 0; i < count; ++i)
        result.push_back({i, i * 8, i * 8 + 7});
    if (lastEnd >= 0)
        result.push_back({count, count * 8, lastEnd});
    return result;
}

TEST_P(DocumentWriterGroupingTest, GroupsChunksIntoSectionsOfEightAndCheckpointsEvery64)
{
    const GroupingCase &c = GetParam();
    ScriptedProvider provider;
    write(content(), provider, makeChunks(c.chunks));
    EXPECT_EQ(sections(), c.sections);
    EXPECT_EQ(checkpoints, c.checkpoints);
    const DocumentRow stored = row();
    EXPECT_EQ(stored.chunkCount, c.chunks);
    // The last chunks need no checkpoint of their own: the final update brings the counter up to
    // the full number.
    EXPECT_EQ(stored.chunksCompleted, c.chunks);
    EXPECT_EQ(stored.sectionCount, qint64(c.sections.size()));
    EXPECT_TRUE(stored.complete);
    EXPECT_TRUE(stored.hasRoute);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts"), c.chunks);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE vector IS NOT NULL AND vector_norm > 0"), c.chunks);
}

// The sizes sit on the edges of the grouping. Nine chunks spill one into a second section. At 128
// the sole checkpoint is 64, because the document ends where the next would fall; 130 chunks go
// past that point and get both 64 and 128.
INSTANTIATE_TEST_SUITE_P(Counts, DocumentWriterGroupingTest,
                         ::testing::Values(GroupingCase{1, {{0, 0, 0}}, {}},
                                           GroupingCase{8, {{0, 0, 7}}, {}},
                                           GroupingCase{9, {{0, 0, 7}, {1, 8, 8}}, {}},
                                           GroupingCase{128, fullSections(16, -1), {64}},
                                           GroupingCase{130, fullSections(16, 129), {64, 128}}));

TEST_F(DocumentWriterTest, SectionAndRouteVectorsAreMeansOfTheChunkVectors)
{
    ScriptedProvider provider;
    write(content(), provider, makeChunks(9));
    BrainDatabase::Statement section = m_db->prepare("SELECT vector, vector_norm FROM sections ORDER BY ordinal");
    ASSERT_TRUE(section.step());
    const auto first = BrainVectors::unpack(section.blob(0));
    ASSERT_TRUE(first);
    // Chunks 0..7 give (1, 0..7): the mean is (1, 3.5).
    EXPECT_EQ(*first, (std::vector<float>{1.0f, 3.5f}));
    EXPECT_FLOAT_EQ(float(section.real(1)), BrainVectors::norm(*first));
    ASSERT_TRUE(section.step());
    EXPECT_EQ(*BrainVectors::unpack(section.blob(0)), (std::vector<float>{1.0f, 8.0f}));

    // The route is the mean of the section means, not of all chunks: (3.5 + 8) / 2 = 5.75, whereas
    // the nine chunks would average 36 / 9 = 4. A short last section thus weighs as much as a full
    // one.
    BrainDatabase::Statement route = m_db->prepare("SELECT route_vector FROM documents");
    ASSERT_TRUE(route.step());
    EXPECT_EQ(*BrainVectors::unpack(route.blob(0)), (std::vector<float>{1.0f, 5.75f}));
}

// A provider that answers one chunk with a vector of another length.
class MixedLengthProvider final : public EmbeddingProvider
{
public:
    QString identifier() const override { return QStringLiteral("mixed"); }
    // With three chunks, the middle one gets three numbers and its neighbours two, so the odd one
    // is not what sets the section's length.
    std::optional<QList<double>> vector(const QString &text) const override
    {
        if (text.endsWith(QLatin1String("chunk 1")))
            return QList<double>{9.0, 9.0, 9.0};
        return QList<double>{2.0, 0.0};
    }
};

TEST_F(DocumentWriterTest, AVectorOfAnotherLengthIsStoredButLeftOutOfItsSection)
{
    QList<RagChunk> chunks = makeChunks(3);
    // Pages go on chunk 0 and times on chunk 2, to show that fields left unset become NULL and do
    // not carry over from one chunk to the next.
    chunks[0].pageStart = 4;
    chunks[0].pageEnd = 4;
    chunks[2].timeStart = 1.5;
    chunks[2].timeEnd = 9.25;
    MixedLengthProvider provider;
    write(content(), provider, chunks);

    BrainDatabase::Statement section = m_db->prepare("SELECT vector FROM sections");
    ASSERT_TRUE(section.step());
    // The mean of chunks 0 and 2. Chunk 1 is left out altogether, with no padding or cutting to
    // fit.
    EXPECT_EQ(*BrainVectors::unpack(section.blob(0)), (std::vector<float>{2.0f, 0.0f}));
    EXPECT_FALSE(section.step());

    BrainDatabase::Statement stored = m_db->prepare(
        "SELECT length(vector), page_start, page_end, time_start, time_end FROM chunks ORDER BY ordinal");
    ASSERT_TRUE(stored.step());
    // Lengths are in bytes at four per float: 8 for two numbers, and 12 for the three of chunk 1
    // below.
    EXPECT_EQ(stored.integer(0), 8);
    EXPECT_EQ(stored.integer(1), 4);
    EXPECT_EQ(stored.integer(2), 4);
    EXPECT_TRUE(stored.isNull(3));
    ASSERT_TRUE(stored.step());
    EXPECT_EQ(stored.integer(0), 12);
    EXPECT_TRUE(stored.isNull(1));
    ASSERT_TRUE(stored.step());
    EXPECT_DOUBLE_EQ(stored.real(3), 1.5);
    EXPECT_DOUBLE_EQ(stored.real(4), 9.25);
}

TEST_F(DocumentWriterTest, ChunksWithoutVectorsAreStoredButMakeNoSection)
{
    NullEmbeddingProvider provider;
    write(content(), provider, makeChunks(10));
    // Text without a vector is still stored, with norm 0, so the document counts as complete
    // although it has no sections and no route.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks WHERE vector IS NULL AND vector_norm = 0"), 10);
    EXPECT_TRUE(sections().empty());
    const DocumentRow stored = row();
    EXPECT_EQ(stored.sectionCount, 0);
    EXPECT_FALSE(stored.hasRoute);
    EXPECT_TRUE(stored.complete);
}

TEST_F(DocumentWriterTest, AnInterruptedWriteKeepsItsLastCheckpointAndResumesThere)
{
    ScriptedProvider provider;
    const QList<RagChunk> chunks = makeChunks(130);
    interruptAt128(provider, chunks);
    DocumentRow stored = row();
    EXPECT_FALSE(stored.complete);
    // Progress and rows agree: both stand at 128, since they were committed together at the
    // checkpoint.
    EXPECT_EQ(stored.chunksCompleted, 128);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 128);

    provider.asked.clear();
    write(content(), provider, chunks);
    // Only the two chunks after the checkpoint were embedded again.
    EXPECT_EQ(provider.asked.size(), 2);
    // Chunks are produced again in full, as the writer needs the texts after the resume point; the
    // saving is in embedding.
    EXPECT_EQ(producerCalls, 1);
    stored = row();
    EXPECT_TRUE(stored.complete);
    EXPECT_EQ(stored.chunkCount, 130);
    EXPECT_EQ(stored.sectionCount, 17);
    EXPECT_EQ(sections(), fullSections(16, 129));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 130);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts"), 130);
}

TEST_F(DocumentWriterTest, AResumedWriteCountsTheSectionsItReallyHas)
{
    // The first eight chunks have no vectors, so the stored part holds 15
    // sections, not the 16 the resume point would suggest.
    ScriptedProvider provider;
    // Chunks 0 to 7 would have formed the first section. With no vector among them none is
    // written, and the section for chunks 8 to 15 takes ordinal 0.
    const QList<RagChunk> chunks = makeChunks(130, [](int i) { return i < 8; });
    interruptAt128(provider, chunks);
    EXPECT_EQ(sections().size(), 15u);

    write(content(), provider, chunks);
    const std::vector<SectionRow> stored = sections();
    // The 15 stored sections plus one for chunks 128 and 129. Deriving the next ordinal from 128 /
    // 8 = 16 would leave a gap at 15 and a wrong section count.
    ASSERT_EQ(stored.size(), 16u);
    EXPECT_EQ(row().sectionCount, 16);
    for (std::size_t i = 0; i < stored.size(); ++i)
        EXPECT_EQ(stored[i].ordinal, qint64(i));
    EXPECT_EQ(stored.back(), (SectionRow{15, 128, 129}));
}

TEST_F(DocumentWriterTest, AChangedTitleStartsAnInterruptedDocumentAgain)
{
    ScriptedProvider provider;
    const QList<RagChunk> chunks = makeChunks(130);
    interruptAt128(provider, chunks);

    provider.asked.clear();
    // The title is part of the embedded text and of the full-text source, so the 128 stored chunks
    // no longer fit although the content hash is the same.
    write(content(QStringLiteral("Renamed")), provider, chunks);
    EXPECT_EQ(provider.asked.size(), 130);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 130);
    // Exactly 130 also shows that the earlier full-text rows were removed; they do not go away
    // with their chunks.
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts"), 130);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sections"), 17);
    EXPECT_EQ(row().chunkCount, 130);
}

TEST_F(DocumentWriterTest, ProgressThatIsNoCheckpointIsNeverResumed)
{
    ScriptedProvider provider;
    const QList<RagChunk> chunks = makeChunks(130);
    write(content(), provider, chunks);
    // 100 is not a multiple of 64, so no checkpoint can have left it. The row is made to look
    // unfinished by hand, and the writer must not trust the counter.
    m_db->execute("UPDATE documents SET index_complete = 0, chunks_completed = 100");

    provider.asked.clear();
    write(content(), provider, chunks);
    EXPECT_EQ(provider.asked.size(), 130);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 130);
    EXPECT_EQ(row().chunkCount, 130);
}

TEST_F(DocumentWriterTest, FewerChunksThanTheResumePointStartAgainFromZero)
{
    ScriptedProvider provider;
    interruptAt128(provider, makeChunks(130));

    provider.asked.clear();
    // The hash and title still match, so the stored row offers 128 as its resume point, but ten
    // chunks cannot continue from there. The old rows have to go, or 128 chunks would remain.
    write(content(), provider, makeChunks(10));
    EXPECT_EQ(provider.asked.size(), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 10);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts"), 10);
    EXPECT_EQ(sections(), (std::vector<SectionRow>{{0, 0, 7}, {1, 8, 9}}));
    const DocumentRow stored = row();
    EXPECT_EQ(stored.chunkCount, 10);
    EXPECT_TRUE(stored.complete);
}

TEST_F(DocumentWriterTest, AnUnchangedCompleteDocumentOnlyTouchesItsRow)
{
    ScriptedProvider provider;
    write(content(), provider, makeChunks(9));
    // Marked after the first write, so a count equal to this one later means that no edge was
    // replaced.
    const qint64 edges = markEdges();
    provider.asked.clear();
    write(content(), provider, makeChunks(9));
    EXPECT_EQ(producerCalls, 0);
    EXPECT_TRUE(provider.asked.isEmpty());
    EXPECT_EQ(markedEdges(), edges);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE mtime = 100 AND file_size = 42"), 1);
}

TEST_F(DocumentWriterTest, AnotherProviderRewritesChunksButKeepsEdges)
{
    ScriptedProvider first;
    write(content(), first, makeChunks(9));
    const qint64 edges = markEdges();
    // A wiki link, a tag and the folder.
    ASSERT_EQ(edges, 3);

    ScriptedProvider second(QStringLiteral("scripted-v2"));
    // Vectors from different providers cannot be mixed, so all nine chunks are embedded anew.
    // Edges come from the text, which has not changed, and keep their marks.
    write(content(), second, makeChunks(9));
    EXPECT_EQ(second.asked.size(), 9);
    EXPECT_EQ(markedEdges(), edges);
    EXPECT_EQ(row().provider, QStringLiteral("scripted-v2"));
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 9);
    EXPECT_EQ(count("SELECT COUNT(*) FROM sections"), 2);
}

TEST_F(DocumentWriterTest, ANewContentHashRewritesChunksAndEdges)
{
    ScriptedProvider provider;
    write(content(), provider, makeChunks(9));
    markEdges();

    provider.asked.clear();
    // A new hash means new text, so chunks and edges are both replaced. Link targets are stored in
    // lower case behind "wiki:", hence the spelling in the queries below.
    write(content(QStringLiteral("Plan"), QStringLiteral("h2"), QStringLiteral("Now [[Elsewhere]]")), provider,
          makeChunks(9));
    EXPECT_EQ(provider.asked.size(), 9);
    EXPECT_EQ(markedEdges(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE target = 'wiki:elsewhere'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges WHERE target = 'wiki:other'"), 0);
}

TEST_F(DocumentWriterTest, AnOldGraphVersionRewritesOnlyTheEdges)
{
    ScriptedProvider provider;
    write(content(), provider, makeChunks(9));
    // Pretends that the edges came from older rules. The chunks do not depend on this version, so
    // the producer is not called, while the three edges are written again and lose their marks.
    m_db->execute("UPDATE documents SET graph_version = '1'");
    markEdges();
    provider.asked.clear();
    write(content(), provider, makeChunks(9));
    EXPECT_EQ(producerCalls, 0);
    EXPECT_EQ(markedEdges(), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM edges"), 3);
    EXPECT_EQ(count("SELECT COUNT(*) FROM documents WHERE graph_version = '2'"), 1);
}

TEST_F(DocumentWriterTest, EmbeddingTextAndFullTextRowCarryTitleAndSource)
{
    ScriptedProvider provider;
    write({QStringLiteral("h"), QStringLiteral("Plan"), QStringLiteral("meta"), QString()}, provider, makeChunks(1));
    ASSERT_EQ(provider.asked.size(), 1);
    // Title, metadata, breadcrumb and chunk text, one per line. Changing this order changes what
    // is embedded, so vectors already stored would no longer match new ones.
    EXPECT_EQ(provider.asked.front(), QStringLiteral("Plan\nmeta\n# Plan\nchunk 0"));
    BrainDatabase::Statement fts = m_db->prepare("SELECT source FROM chunks_fts");
    ASSERT_TRUE(fts.step());
    // The full-text source joins title, metadata and path with spaces, which makes a chunk
    // findable by words that occur only there.
    EXPECT_EQ(fts.text(0), QStringLiteral("Plan meta notes/plan.md"));
}

// Describes one stored row and the chunk at which writing should go on; 0 means from the start.
struct ResumeCase
{
    const char *name;
    bool complete;
    qint64 completed;
    QString provider;
    QString graphVersion;
    QString title;
    qint64 expected;
};

class ResumePointTest : public ::testing::TestWithParam<ResumeCase>
{
};

TEST_P(ResumePointTest, ResumesOnlyAnUnfinishedRowOfTheSameTextAndProvider)
{
    const ResumeCase &c = GetParam();
    // Built by hand without a database, as resumePoint decides from the stored row, the new
    // content and the provider's identifier.
    BrainRecords::StoredDocument stored;
    stored.contentHash = QStringLiteral("h");
    stored.title = c.title;
    stored.vectorProvider = c.provider;
    stored.graphVersion = c.graphVersion;
    stored.indexComplete = c.complete;
    stored.chunksCompleted = c.completed;
    EXPECT_EQ(BrainDocumentWriter::resumePoint(stored, {QStringLiteral("h"), QStringLiteral("T"), QString(), QString()},
                                               QStringLiteral("p")),
              c.expected)
        << c.name;
}

// The first two rows match in every respect and resume at 128 and 64. The others each spoil one
// condition and must give 0: a count between checkpoints, no progress, a finished row, or another
// provider, graph version or title.
INSTANTIATE_TEST_SUITE_P(
    Rows, ResumePointTest,
    ::testing::Values(ResumeCase{"checkpoint", false, 128, "p", "2", "T", 128},
                      ResumeCase{"first checkpoint", false, 64, "p", "2", "T", 64},
                      ResumeCase{"no checkpoint", false, 100, "p", "2", "T", 0},
                      ResumeCase{"nothing done", false, 0, "p", "2", "T", 0},
                      ResumeCase{"complete", true, 128, "p", "2", "T", 0},
                      ResumeCase{"other provider", false, 128, "q", "2", "T", 0},
                      ResumeCase{"old graph", false, 128, "p", "1", "T", 0},
                      ResumeCase{"other title", false, 128, "p", "2", "U", 0}));

} // namespace

}  // namespace BrainDocumentWriterTests
