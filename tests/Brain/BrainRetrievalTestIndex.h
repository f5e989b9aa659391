/*
 * Builds small SQLite folder indexes row by row, so a retrieval test controls each document,
 * chunk, section and edge that a search can meet. A test describes a row with TestDocument or
 * TestChunk, TestIndex writes it through prepared statements and hands back the row id, and that
 * id ties later chunks and edges to their document. Documents have to go in first, because chunks
 * and links look up paths that document() remembers. Vectors are passed in ready-made, for
 * instance from KeywordEmbeddingProvider, since TestIndex embeds nothing itself.
 */
#pragma once
// Folder indexes for the retrieval tests, written with plain SQL the way the
// document writer lays rows out, and an embedder whose vectors a test can
// predict: one dimension per keyword, counting whether the text holds it.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainIndexHelpers.h"
#include "oru/Brain/EmbeddingProvider.h"

#include <QDir>
#include <QStringList>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <vector>

class KeywordEmbeddingProvider final : public EmbeddingProvider
{
public:
    explicit KeywordEmbeddingProvider(QStringList keywords) : m_keywords(std::move(keywords)) {}

    // TestIndex::document() writes this same string as vector_provider, so the two must change
    // together for stored rows to match this provider.
    QString identifier() const override { return QStringLiteral("test-keywords"); }
    std::optional<QList<double>> vector(const QString &text) const override
    {
        // One value per keyword, in list order: with the keywords garden and piano, "Gardener's
        // notes" gives {1, 0}, as case is ignored and part of a word counts. Text without a
        // keyword gives zeros, not nullopt.
        QList<double> values;
        for (const QString &keyword : m_keywords)
            values.append(text.contains(keyword, Qt::CaseInsensitive) ? 1.0 : 0.0);
        return values;
    }

    // The dereference relies on vector() returning a value for every text, which the override
    // above does even for an empty keyword list.
    std::vector<float> of(const QString &text) const { return BrainVectors::narrowed(*vector(text)); }

private:
    QStringList m_keywords;
};

// The constructor is implicit and has defaults, so a test can write document({path}) or
// document({path, title}) and name only what matters to it.
struct TestDocument
{
    TestDocument(QString relpath, QString title = QStringLiteral("Note"), QString metadata = QString(),
                 QString contentHash = QString(), bool complete = true,
                 std::optional<std::vector<float>> route = std::nullopt)
        : relpath(std::move(relpath)), title(std::move(title)), metadata(std::move(metadata)),
          contentHash(std::move(contentHash)), complete(complete), route(std::move(route))
    {
    }

    QString relpath;
    QString title;
    QString metadata;
    QString contentHash; // the path when empty, so documents differ
    bool complete;
    std::optional<std::vector<float>> route;
};

// Arguments are positional, so a test that needs only a page passes std::nullopt for the vector
// and the time before it.
struct TestChunk
{
    TestChunk(QString text, QString breadcrumb = QString(), std::optional<std::vector<float>> vector = std::nullopt,
              std::optional<double> timeStart = std::nullopt, std::optional<qint64> pageStart = std::nullopt,
              std::optional<QByteArray> rawVector = std::nullopt)
        : text(std::move(text)), breadcrumb(std::move(breadcrumb)), vector(std::move(vector)), timeStart(timeStart),
          pageStart(pageStart), rawVector(std::move(rawVector))
    {
    }

    QString text;
    QString breadcrumb;
    // Without a vector the chunk gets no section, but its text still goes into the full-text
    // table.
    std::optional<std::vector<float>> vector;
    std::optional<double> timeStart;
    std::optional<qint64> pageStart;
    std::optional<QByteArray> rawVector; // a stored blob as it is, for broken rows
};

// Writes one folder's index in its own directory under a root.
class TestIndex
{
public:
    explicit TestIndex(const QString &directory) : m_db(BrainDatabase::open(directory)) {}

    BrainDatabase &db() { return *m_db; }

    qint64 document(const TestDocument &doc)
    {
        // Five of the twelve columns are literals, so the bind positions count only the question
        // marks: position 5 is route_vector, not the fifth column.
        BrainDatabase::Statement insert =
            m_db->prepare("INSERT INTO documents(relpath, mtime, file_size, content_hash, title, metadata,\n"
                          "    vector_provider, graph_version, indexed_at, route_vector, route_norm, index_complete)\n"
                          "VALUES (?, 1.5, 10, ?, ?, ?, 'test-keywords', '2', 2.5, ?, ?, ?)");
        insert.bindText(1, doc.relpath);
        insert.bindText(2, doc.contentHash.isEmpty() ? doc.relpath : doc.contentHash);
        insert.bindText(3, doc.title);
        insert.bindText(4, doc.metadata);
        if (doc.route) {
            insert.bindVector(5, BrainVectors::pack(*doc.route));
            insert.bindReal(6, BrainVectors::norm(*doc.route));
        } else {
            insert.bindNull(5);
            insert.bindReal(6, 0);
        }
        insert.bindInteger(7, doc.complete ? 1 : 0);
        insert.finish();
        // The path is kept under the new row id because chunk() and link() receive ids but store
        // paths. Nothing is inserted between the two lastRow() calls, so both give the same id.
        m_paths.insert(lastRow(), doc.relpath);
        return lastRow();
    }

    // Chunks go in document order; each also gets one section of its own
    // when it has a vector, so routing finds it.
    qint64 chunk(qint64 documentID, const TestChunk &chunk)
    {
        // A document's first chunk creates its counter at 0, so ordinals run 0, 1, 2 per document.
        // The counter lives in this object, so all chunks of a document must go through the same
        // TestIndex.
        const int ordinal = m_ordinals[documentID]++;
        BrainDatabase::Statement insert = m_db->prepare(
            "INSERT INTO chunks(doc_id, ordinal, breadcrumb, text, page_start, page_end, vector, vector_norm, time_start, time_end)\n"
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
        insert.bindInteger(1, documentID);
        insert.bindInteger(2, ordinal);
        insert.bindText(3, chunk.breadcrumb);
        insert.bindText(4, chunk.text);
        if (chunk.pageStart) {
            insert.bindInteger(5, *chunk.pageStart);
            insert.bindInteger(6, *chunk.pageStart);
        } else {
            insert.bindNull(5);
            insert.bindNull(6);
        }
        // A raw blob wins over a normal vector. Its norm of 1.0 is claimed rather than computed,
        // because the bytes need not form a vector at all.
        if (chunk.rawVector) {
            insert.bindVector(7, *chunk.rawVector);
            insert.bindReal(8, 1.0);
        } else if (chunk.vector) {
            insert.bindVector(7, BrainVectors::pack(*chunk.vector));
            insert.bindReal(8, BrainVectors::norm(*chunk.vector));
        } else {
            insert.bindNull(7);
            insert.bindReal(8, 0);
        }
        if (chunk.timeStart) {
            insert.bindReal(9, *chunk.timeStart);
            // A chunk lasts 30 from its start, so a start of 5.0 is stored with an end of 35.0.
            insert.bindReal(10, *chunk.timeStart + 30);
        } else {
            insert.bindNull(9);
            insert.bindNull(10);
        }
        insert.finish();
        // The id has to be read here, because the full-text and section inserts below change what
        // last_insert_rowid() reports.
        const qint64 chunkID = lastRow();
        BrainDatabase::Statement fts =
            m_db->prepare("INSERT INTO chunks_fts(text, breadcrumb, source, chunk_id) VALUES (?, ?, ?, ?)");
        fts.bindText(1, chunk.text);
        fts.bindText(2, chunk.breadcrumb);
        fts.bindText(3, m_paths.value(documentID));
        fts.bindInteger(4, chunkID);
        fts.finish();
        // The section spans just this chunk, so its start and end are both the chunk's ordinal. A
        // chunk with only a raw blob gets no section.
        if (chunk.vector) {
            BrainDatabase::Statement section = m_db->prepare(
                "INSERT INTO sections(doc_id, ordinal, chunk_start, chunk_end, vector, vector_norm) VALUES (?, ?, ?, ?, ?, ?)");
            section.bindInteger(1, documentID);
            section.bindInteger(2, ordinal);
            section.bindInteger(3, ordinal);
            section.bindInteger(4, ordinal);
            section.bindVector(5, BrainVectors::pack(*chunk.vector));
            section.bindReal(6, BrainVectors::norm(*chunk.vector));
            section.finish();
        }
        return chunkID;
    }

    // A resolved link (toDocument set) or a tag or folder row (no target document).
    void edge(qint64 from, std::optional<qint64> to, const QString &kind, const QString &target, const QString &label,
              double weight)
    {
        BrainDatabase::Statement insert = m_db->prepare(
            "INSERT INTO edges(from_doc, to_doc, kind, target, label, weight) VALUES (?, ?, ?, ?, ?, ?)");
        insert.bindInteger(1, from);
        if (to)
            insert.bindInteger(2, *to);
        else
            insert.bindNull(2);
        insert.bindText(3, kind);
        insert.bindText(4, target);
        insert.bindText(5, label);
        insert.bindReal(6, weight);
        insert.finish();
    }

    // Target and label both come from the remembered path, so a link to other.md stores
    // "wiki:other.md" and "other.md". The target document must already have been added through
    // this object, or its path comes out empty.
    void link(qint64 from, qint64 to, double weight = 1.0)
    {
        edge(from, to, QStringLiteral("wikilink"), QStringLiteral("wiki:") + m_paths.value(to), m_paths.value(to), weight);
    }

    // The target is lower-cased and the label is not: Garden becomes "tag:garden" and "#Garden",
    // so spellings that differ in case share one target.
    void tag(qint64 document, const QString &tag)
    {
        edge(document, std::nullopt, QStringLiteral("tag"), QStringLiteral("tag:") + tag.toLower(),
             QStringLiteral("#") + tag, 0.5);
    }

    void folder(qint64 document, const QString &folder)
    {
        edge(document, std::nullopt, QStringLiteral("folder"), QStringLiteral("folder:") + folder, folder, 0.2);
    }

private:
    // The value belongs to the connection, so it must be read through m_db right after the insert
    // it is meant for. EXPECT is used because gtest's ASSERT macros need a function that returns
    // void.
    qint64 lastRow()
    {
        BrainDatabase::Statement row = m_db->prepare("SELECT last_insert_rowid()");
        EXPECT_TRUE(row.step());
        return row.integer(0);
    }

    std::unique_ptr<BrainDatabase> m_db;
    QHash<qint64, QString> m_paths;
    QHash<qint64, int> m_ordinals;
};
