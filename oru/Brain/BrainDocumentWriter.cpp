/*
 * Stores a document's row, link edges, chunks, full-text rows and sections. It compares the stored
 * row with the file's present content and decides separately whether edges and whether chunks must
 * be rewritten. Then it refreshes the row, writes the edges and hands the chunks to a single-use
 * writer object, which embeds and inserts them in order, averages their vectors into sections and
 * derives the route vector from the stored sections. Progress is kept in the document row, so a
 * resumed write relies on this order of row, edges, chunks and final mark.
 */
#include "oru/Brain/BrainDocumentWriter.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainIndexHelpers.h"
#include "oru/Brain/BrainLinkGraph.h"
#include "oru/Brain/EmbeddingProvider.h"

#include <QDateTime>

#include <cmath>

#include <sqlite3.h>

using BrainRecords::PendingDocument;
using BrainRecords::StoredDocument;

namespace {

constexpr const char *kInsertDocumentSql = "INSERT INTO documents(\n"
                                           "    relpath, mtime, file_size, content_hash, title, metadata,\n"
                                           "    vector_provider, graph_version, indexed_at\n"
                                           ")\n"
                                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)";
// Touches the documents table only; the sections and chunks of an existing document have to be
// deleted separately.
constexpr const char *kResetProgressSql = "UPDATE documents\n"
                                          "SET route_vector = NULL, route_norm = 0, chunk_count = 0,\n"
                                          "    section_count = 0, index_complete = 0, chunks_completed = 0\n"
                                          "WHERE id = ?";
// Leaves index_complete and chunks_completed alone, so a row that can be resumed keeps its
// progress while its file facts are refreshed.
constexpr const char *kUpdateDocumentSql = "UPDATE documents\n"
                                           "SET mtime = ?, file_size = ?, content_hash = ?, title = ?, metadata = ?,\n"
                                           "    vector_provider = ?, graph_version = ?, indexed_at = ?\n"
                                           "WHERE id = ?";
constexpr const char *kInsertChunkSql = "INSERT INTO chunks(\n"
                                        "    doc_id, ordinal, breadcrumb, text, page_start, page_end,\n"
                                        "    time_start, time_end, vector, vector_norm\n"
                                        ")\n"
                                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)";
constexpr const char *kInsertFtsSql = "INSERT INTO chunks_fts(text, breadcrumb, source, chunk_id)\n"
                                      "VALUES (?, ?, ?, ?)";
constexpr const char *kInsertSectionSql = "INSERT INTO sections(\n"
                                          "    doc_id, ordinal, chunk_start, chunk_end, vector, vector_norm\n"
                                          ") VALUES (?, ?, ?, ?, ?, ?)";
constexpr const char *kCheckpointSql = "UPDATE documents\n"
                                       "SET index_complete = 0, chunks_completed = ?\n"
                                       "WHERE id = ?";
constexpr const char *kFinishSql = "UPDATE documents\n"
                                   "SET route_vector = ?, route_norm = ?, chunk_count = ?, section_count = ?,\n"
                                   "    index_complete = 1, chunks_completed = ?\n"
                                   "WHERE id = ?";
// Gives one row even for a document without sections: the count is then 0 and MAX(ordinal) is
// NULL.
constexpr const char *kSectionsSoFarSql = "SELECT COUNT(*), MAX(ordinal) FROM sections WHERE doc_id = ?";

double secondsNow()
{
    return double(QDateTime::currentMSecsSinceEpoch()) / 1000.0;
}

void resetProgress(BrainDatabase &database, qint64 documentID)
{
    BrainDatabase::Statement &reset = database.cached(kResetProgressSql);
    reset.bindInteger(1, documentID);
    reset.finish();
}

// A missing value is stored as NULL, which keeps a chunk without pages distinct from one on page
// 0.
void bindOptionalInteger(BrainDatabase::Statement &statement, int index, const std::optional<qint64> &value)
{
    if (value)
        statement.bindInteger(index, *value);
    else
        statement.bindNull(index);
}

void bindOptionalReal(BrainDatabase::Statement &statement, int index, const std::optional<double> &value)
{
    if (value)
        statement.bindReal(index, *value);
    else
        statement.bindNull(index);
}

// Leaving out empty parts avoids doubled separators: "Plan", "" and "notes" joined by a space give
// "Plan notes".
QString joinedNonEmpty(std::initializer_list<QString> parts, QChar separator)
{
    QStringList kept;
    for (const QString &part : parts) {
        if (!part.isEmpty())
            kept.append(part);
    }
    return kept.join(separator);
}

// The running mean of one section's chunk vectors. The first vector sets
// the dimension; a vector of another length is left out.
class SectionAccumulator
{
public:
    bool isEmpty() const { return m_count == 0; }
    qint64 firstChunk() const { return m_firstChunk; }

    // The chunk number is kept for the first vector only, so a section can start late: if chunks 8
    // and 9 have no vector, firstChunk() is 10.
    void add(const std::vector<float> &vector, qint64 chunk)
    {
        if (m_count == 0) {
            m_sum.assign(vector.size(), 0.0f);
            m_firstChunk = chunk;
        } else if (vector.size() != m_sum.size()) {
            // m_count stays unchanged too, so the mean is still divided by the number of vectors
            // really summed.
            return;
        }
        for (std::size_t i = 0; i < m_sum.size(); ++i)
            m_sum[i] += vector[i];
        ++m_count;
    }

    // Divides by the vectors added, not by kSectionSize: five vectors in a group of eight are
    // divided by 5. With none added the result is empty.
    std::vector<float> mean() const
    {
        std::vector<float> result(m_sum);
        const float count = float(m_count);
        for (float &value : result)
            value /= count;
        return result;
    }

    // m_firstChunk may keep its old value, because the next add() finds a count of 0 and sets it
    // again.
    void clear()
    {
        m_sum.clear();
        m_count = 0;
    }

private:
    std::vector<float> m_sum;
    qint64 m_count = 0;
    qint64 m_firstChunk = 0;
};

// The sections a document already holds: how many, and the number the
// next one takes.
struct SectionsSoFar
{
    qint64 count = 0;
    qint64 nextOrdinal = 0;
};

SectionsSoFar sectionsSoFar(BrainDatabase &database, qint64 documentID)
{
    BrainDatabase::Statement statement = database.prepare(kSectionsSoFarSql);
    statement.bindInteger(1, documentID);
    SectionsSoFar result;
    if (statement.step()) {
        result.count = statement.integer(0);
        // Numbering goes on after the highest stored ordinal: 15 gives 16, no section gives 0.
        result.nextOrdinal = statement.isNull(1) ? 0 : statement.integer(1) + 1;
    }
    return result;
}

// Writes the chunks of one document in a single call of write(). The database, content and
// provider are held by reference and must outlive it.
class ChunkWriter
{
public:
    ChunkWriter(BrainDatabase &database, qint64 documentID, const BrainDocumentWriter::DocumentContent &content,
                const EmbeddingProvider &provider)
        : m_database(database)
        , m_documentID(documentID)
        , m_content(content)
        , m_provider(provider)
    {
    }

    // Chunks before resume must already be stored. With 130 chunks and resume 0, sections close
    // after chunks 7, 15 and so on up to 127, checkpoints fall after 64 and 128 chunks, and chunks
    // 128 and 129 form a short last section. An empty list skips all of this and still marks the
    // document complete.
    void write(const QList<RagChunk> &chunks, qint64 resume, const BrainDocumentWriter::CheckpointHandler &checkpoint)
    {
        // Sections already stored before a resume keep their rows. Runs of
        // chunks without vectors made none, so the rows are counted rather
        // than derived from the resume point.
        const SectionsSoFar before = resume > 0 ? sectionsSoFar(m_database, m_documentID) : SectionsSoFar{};
        m_sectionCount = before.count;
        m_nextOrdinal = before.nextOrdinal;

        const qint64 count = chunks.size();
        for (qint64 i = resume; i < count; ++i) {
            writeChunk(chunks[qsizetype(i)], i);
            // Groups are counted from the start of the document, not from resume. A group in which
            // no chunk got a vector stores no section and uses up no ordinal.
            if ((i + 1) % BrainDocumentWriter::kSectionSize == 0 && !m_section.isEmpty())
                closeSection(i);
            // Has to follow the closing of the section. As 64 is a multiple of 8, the accumulator
            // is empty at each checkpoint and a resume loses no partial sum; with an interval that
            // is not a multiple of kSectionSize, chunks of the open section would drop out of the
            // mean. The last chunk gets no checkpoint, since finish() follows directly.
            if ((i + 1) % BrainDocumentWriter::kCheckpointInterval == 0 && i + 1 < count) {
                BrainDatabase::Statement &mark = m_database.cached(kCheckpointSql);
                // The number of chunks done is also the index of the next one: after chunk 63 the
                // row holds 64, and a resume starts at i = 64.
                mark.bindInteger(1, i + 1);
                mark.bindInteger(2, m_documentID);
                mark.finish();
                if (checkpoint)
                    checkpoint();
            }
        }
        if (!m_section.isEmpty())
            closeSection(std::max<qint64>(count - 1, 0));
        finish(count);
    }

private:
    // A chunk for which the provider gives no vector is stored all the same, with a NULL vector
    // and norm 0. It joins no section mean but still gets its full-text row.
    void writeChunk(const RagChunk &chunk, qint64 ordinal)
    {
        std::optional<std::vector<float>> vector;
        if (const std::optional<QList<double>> embedded =
                m_provider.vector(BrainDatabase::embeddingText(m_content.title, m_content.metadata, chunk));
            embedded && !embedded->isEmpty()) {
            // Narrowed once, so the section mean, the stored bytes and the norm all come from the
            // same float values.
            vector = BrainVectors::narrowed(*embedded);
            m_section.add(*vector, ordinal);
        }

        BrainDatabase::Statement &insert = m_database.cached(kInsertChunkSql);
        insert.bindInteger(1, m_documentID);
        insert.bindInteger(2, ordinal);
        insert.bindText(3, chunk.breadcrumb);
        insert.bindText(4, chunk.text);
        bindOptionalInteger(insert, 5, chunk.pageStart);
        bindOptionalInteger(insert, 6, chunk.pageEnd);
        bindOptionalReal(insert, 7, chunk.timeStart);
        bindOptionalReal(insert, 8, chunk.timeEnd);
        if (vector) {
            insert.bindVector(9, BrainVectors::pack(*vector));
            insert.bindReal(10, double(BrainVectors::norm(*vector)));
        } else {
            insert.bindNull(9);
            insert.bindReal(10, 0.0);
        }
        insert.finish();
        // Must be read before the full-text insert, which would replace the connection's last row
        // id.
        const qint64 chunkID = sqlite3_last_insert_rowid(m_database.database());

        BrainDatabase::Statement &fts = m_database.cached(kInsertFtsSql);
        fts.bindText(1, chunk.text);
        fts.bindText(2, chunk.breadcrumb);
        fts.bindText(3, joinedNonEmpty({m_content.title, m_content.metadata, chunk.source}, QLatin1Char(' ')));
        fts.bindInteger(4, chunkID);
        fts.finish();
    }

    // lastChunk is the end of the group even if that chunk has no vector, so chunk_end can lie
    // past the last chunk that counted in the mean.
    void closeSection(qint64 lastChunk)
    {
        const std::vector<float> mean = m_section.mean();
        BrainDatabase::Statement &insert = m_database.cached(kInsertSectionSql);
        insert.bindInteger(1, m_documentID);
        insert.bindInteger(2, m_nextOrdinal);
        insert.bindInteger(3, m_section.firstChunk());
        insert.bindInteger(4, lastChunk);
        insert.bindVector(5, BrainVectors::pack(mean));
        insert.bindReal(6, double(BrainVectors::norm(mean)));
        insert.finish();
        ++m_nextOrdinal;
        ++m_sectionCount;
        m_section.clear();
    }

    // Must run after the last closeSection(), because the route vector is computed from the
    // section rows in the database, not from anything held in memory.
    void finish(qint64 chunkCount)
    {
        // The mean of every section, including those written before a resume.
        const std::optional<std::vector<float>> route = m_database.meanSectionVector(m_documentID);
        BrainDatabase::Statement &update = m_database.cached(kFinishSql);
        if (route) {
            update.bindVector(1, BrainVectors::pack(*route));
            update.bindReal(2, double(BrainVectors::norm(*route)));
        } else {
            update.bindNull(1);
            update.bindReal(2, 0.0);
        }
        update.bindInteger(3, chunkCount);
        update.bindInteger(4, m_sectionCount);
        update.bindInteger(5, chunkCount);
        update.bindInteger(6, m_documentID);
        update.finish();
    }

    BrainDatabase &m_database;
    qint64 m_documentID;
    const BrainDocumentWriter::DocumentContent &m_content;
    const EmbeddingProvider &m_provider;
    SectionAccumulator m_section;
    qint64 m_sectionCount = 0;
    qint64 m_nextOrdinal = 0;
};

// The eight values a document row takes from its file on every write, in
// the column order both the insert and the update use.
void bindFileFacts(BrainDatabase::Statement &statement, int first, const PendingDocument &pending,
                   const BrainDocumentWriter::DocumentContent &content, const QString &providerIdentifier)
{
    // first is 2 for the insert, where the path comes before, and 1 for the update, where the id
    // follows as parameter 9.
    statement.bindReal(first, pending.mtime);
    statement.bindInteger(first + 1, pending.size);
    statement.bindText(first + 2, content.contentHash);
    statement.bindText(first + 3, content.title);
    statement.bindText(first + 4, content.metadata);
    // Provider and graph version are stamped before the chunks are written, so a committed
    // checkpoint already carries them and resumePoint() can match them on the next run.
    statement.bindText(first + 5, providerIdentifier);
    statement.bindText(first + 6, QString::fromUtf8(BrainLinkGraph::currentGraphVersion));
    statement.bindReal(first + 7, secondsNow());
}

// Title and metadata count as text because they go into each chunk's embedding and full-text row;
// a new title under the same content hash therefore rewrites the chunks.
bool sameText(const StoredDocument &stored, const BrainDocumentWriter::DocumentContent &content)
{
    return stored.contentHash == content.contentHash && stored.title == content.title
        && stored.metadata == content.metadata;
}

} // namespace

namespace BrainDocumentWriter {

// An unfinished, matching row at 128 gives 128, while 100 gives 0 as it is no multiple of 64. A
// finished row gives 0 as well, so 0 alone does not mean that chunks must be written.
qint64 resumePoint(const StoredDocument &stored, const DocumentContent &content, const QString &providerIdentifier)
{
    const bool resumable = !stored.indexComplete && sameText(stored, content)
                        && stored.vectorProvider == providerIdentifier
                        && stored.graphVersion == QLatin1String(BrainLinkGraph::currentGraphVersion)
                        && stored.chunksCompleted > 0 && stored.chunksCompleted % kCheckpointInterval == 0;
    return resumable ? stored.chunksCompleted : 0;
}

void writeDocument(BrainDatabase &database, const PendingDocument &pending, const DocumentContent &content,
                   const EmbeddingProvider &provider, const ChunkProducer &chunks, const CheckpointHandler &checkpoint)
{
    const QString providerIdentifier = provider.identifier();
    const QString graphVersion = QString::fromUtf8(BrainLinkGraph::currentGraphVersion);
    qint64 documentID = 0;
    qint64 resume = 0;
    bool mustWriteChunks = true;
    bool mustWriteEdges = true;

    if (!pending.old) {
        BrainDatabase::Statement &insert = database.cached(kInsertDocumentSql);
        insert.bindText(1, pending.relativePath);
        bindFileFacts(insert, 2, pending, content, providerIdentifier);
        insert.finish();
        documentID = sqlite3_last_insert_rowid(database.database());
        // A fresh row reads complete by the column default until its chunks
        // are written.
        resetProgress(database, documentID);
    } else {
        const StoredDocument &old = *pending.old;
        documentID = old.id;
        resume = resumePoint(old, content, providerIdentifier);
        // The two tests look at different fields. A new provider or title rewrites the chunks and
        // keeps the edges; a new graph version on a finished row rewrites the edges and keeps the
        // chunks.
        mustWriteChunks = !(sameText(old, content) && old.vectorProvider == providerIdentifier && old.indexComplete);
        mustWriteEdges = !(old.contentHash == content.contentHash && old.graphVersion == graphVersion);

        // Runs even when nothing else has to be written, so a file whose time alone changed gets
        // its new mtime and keeps its chunks.
        BrainDatabase::Statement &update = database.cached(kUpdateDocumentSql);
        bindFileFacts(update, 1, pending, content, providerIdentifier);
        update.bindInteger(9, documentID);
        update.finish();

        if (mustWriteChunks && resume == 0) {
            database.deleteContent(documentID);
            resetProgress(database, documentID);
        }
    }

    // Edges go before the chunks because a checkpoint may commit the row with its current hash and
    // graph version. A resumed write then takes the edges for up to date and skips them, so edges
    // written after the chunks would be lost if the write stopped in between.
    if (mustWriteEdges)
        BrainLinkGraph::writeEdges(database, documentID, pending.relativePath, content.text);
    if (!mustWriteChunks)
        return;

    QList<RagChunk> produced = chunks ? chunks() : QList<RagChunk>();
    // With stored progress of 128 and only 100 chunks now, the write loop would not run at all and
    // the row would claim 100 chunks beside 128 stored ones.
    if (produced.size() < resume) {
        // The document no longer reaches the stored progress: start over.
        database.deleteContent(documentID);
        resetProgress(database, documentID);
        resume = 0;
    }
    ChunkWriter(database, documentID, content, provider).write(produced, resume, checkpoint);
}

} // namespace BrainDocumentWriter
