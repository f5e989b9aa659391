/*
 * Supplies the database tests with an index path, a way to open it and helpers that insert rows
 * directly by SQL. A document goes in first, because sections and chunks refer to the id it
 * returns. Ids are read back on the same connection straight after the insert, before another
 * insert can replace them.
 */
#pragma once
// A fresh index in a temporary folder per test, and small writers that put
// rows in place the way the document writer would.
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainIndexHelpers.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

class BrainIndexFixture : public ::testing::Test
{
protected:
    QString connectionPath() const { return m_folder.filePath(QStringLiteral("ExternalBrain/0123abcd")); }
    // Each call is a new connection to the same file, owned by the caller, so two calls give two
    // independent views of one index.
    std::unique_ptr<BrainDatabase> openIndex() const { return BrainDatabase::open(connectionPath()); }

    // Reads the first column of the first row; a query without rows fails the test.
    static qint64 count(BrainDatabase &db, const char *sql)
    {
        BrainDatabase::Statement statement = db.prepare(sql);
        EXPECT_TRUE(statement.step());
        return statement.integer(0);
    }

    static qint64 addDocument(BrainDatabase &db, const QString &relpath, const QString &metadata = QString(),
                              bool complete = true, const std::optional<std::vector<float>> &route = std::nullopt)
    {
        BrainDatabase::Statement insert =
            db.prepare("INSERT INTO documents(relpath, mtime, file_size, content_hash, title, metadata,\n"
                       "    vector_provider, graph_version, indexed_at, route_vector, route_norm, index_complete)\n"
                       "VALUES (?, 1.5, 10, 'hash', 'Title', ?, 'p', '2', 2.5, ?, ?, ?)");
        insert.bindText(1, relpath);
        insert.bindText(2, metadata);
        // Vector and norm go together: without a route they are NULL and 0.
        if (route) {
            insert.bindVector(3, BrainVectors::pack(*route));
            insert.bindReal(4, BrainVectors::norm(*route));
        } else {
            insert.bindNull(3);
            insert.bindReal(4, 0);
        }
        insert.bindInteger(5, complete ? 1 : 0);
        insert.finish();
        return sqlite3_last_insert_rowid_of(db);
    }

    // Takes the blob and norm separately, so a test can store a pair that does not match; the
    // overload below derives both from one vector.
    static void addSection(BrainDatabase &db, qint64 document, int ordinal, const QByteArray &vector, double norm)
    {
        BrainDatabase::Statement insert = db.prepare(
            "INSERT INTO sections(doc_id, ordinal, chunk_start, chunk_end, vector, vector_norm) VALUES (?, ?, 0, 7, ?, ?)");
        insert.bindInteger(1, document);
        insert.bindInteger(2, ordinal);
        insert.bindVector(3, vector);
        insert.bindReal(4, norm);
        insert.finish();
    }

    static void addSection(BrainDatabase &db, qint64 document, int ordinal, const std::vector<float> &vector)
    {
        addSection(db, document, ordinal, BrainVectors::pack(vector), BrainVectors::norm(vector));
    }

    static qint64 addChunk(BrainDatabase &db, qint64 document, int ordinal, const QString &text)
    {
        BrainDatabase::Statement insert =
            db.prepare("INSERT INTO chunks(doc_id, ordinal, breadcrumb, text) VALUES (?, ?, '', ?)");
        insert.bindInteger(1, document);
        insert.bindInteger(2, ordinal);
        insert.bindText(3, text);
        insert.finish();
        // Read before the full-text insert, which would change last_insert_rowid.
        const qint64 chunk = sqlite3_last_insert_rowid_of(db);
        BrainDatabase::Statement fts =
            db.prepare("INSERT INTO chunks_fts(text, breadcrumb, source, chunk_id) VALUES (?, '', 'Title', ?)");
        fts.bindText(1, text);
        fts.bindInteger(2, chunk);
        fts.finish();
        return chunk;
    }

    static qint64 sqlite3_last_insert_rowid_of(BrainDatabase &db)
    {
        return count(db, "SELECT last_insert_rowid()");
    }

    // Outlives databases local to a test body, so they close before the folder is removed.
    QTemporaryDir m_folder;
};
