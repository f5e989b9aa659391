// Upkeep around one folder's index: its size on disk, the repository facts
// of the last full pass, the stored documents and the removal of one
// document's content.
#include "oru/Brain/BrainDatabase.h"

#include <QDir>
#include <QFileInfo>

#include <sqlite3.h>

namespace {

// In write-ahead mode SQLite keeps recent changes in the "-wal" file and shared memory in "-shm",
// so all three make up the size on disk.
constexpr const char *kIndexFiles[] = {"index.sqlite3", "index.sqlite3-wal", "index.sqlite3-shm"};

// storedDocumentOf() reads these columns by position, so their order must change in both places
// together.
constexpr const char *kStoredColumns = "SELECT id, relpath, mtime, file_size, content_hash, title, metadata,\n"
                                       "       vector_provider, graph_version, index_complete, chunks_completed\n"
                                       "FROM documents";

// The statement must stand on a row. Column 1, the path, is left to the caller, which uses it as
// the key or already knows it.
BrainDatabase::StoredDocument storedDocumentOf(const BrainDatabase::Statement &row)
{
    BrainDatabase::StoredDocument document;
    document.id = row.integer(0);
    document.mtime = row.real(2);
    document.fileSize = row.integer(3);
    document.contentHash = row.text(4);
    document.title = row.text(5);
    document.metadata = row.text(6);
    document.vectorProvider = row.text(7);
    document.graphVersion = row.text(8);
    document.indexComplete = row.integer(9) != 0;
    document.chunksCompleted = row.integer(10);
    return document;
}

} // namespace

qint64 BrainDatabase::indexByteCount() const noexcept
{
    qint64 total = 0;
    const QDir directory(m_directoryPath);
    for (const char *name : kIndexFiles) {
        const QFileInfo info(directory.filePath(QString::fromLatin1(name)));
        // The side files can be absent, and a missing file adds nothing.
        if (info.exists())
            total += info.size();
    }
    return total;
}

// Reads what the last full pass recorded. That pass stores an empty branch when none is known, so
// an empty value comes back as no branch.
std::optional<BrainRepository> BrainDatabase::repository()
{
    if (metaValue(QStringLiteral("repository")) != QStringLiteral("1"))
        return std::nullopt;
    BrainRepository repository;
    const std::optional<QString> branch = metaValue(QStringLiteral("repository_branch"));
    if (branch && !branch->isEmpty())
        repository.branch = *branch;
    return repository;
}

// Keyed by relative path, the form in which the index job looks up each scanned file.
QHash<QString, BrainDatabase::StoredDocument> BrainDatabase::storedDocuments()
{
    Statement rows = prepare(kStoredColumns);
    QHash<QString, StoredDocument> documents;
    while (rows.step())
        documents.insert(rows.text(1), storedDocumentOf(rows));
    return documents;
}

std::optional<BrainDatabase::StoredDocument> BrainDatabase::storedDocument(const QString &relativePath)
{
    Statement row = prepare(QByteArray(kStoredColumns) + " WHERE relpath = ?");
    row.bindText(1, relativePath);
    if (!row.step())
        return std::nullopt;
    return storedDocumentOf(row);
}

// Leaves the row in documents alone. The three deletions open no transaction themselves; the
// caller needs one if they are to succeed or fail together.
void BrainDatabase::deleteContent(qint64 documentID)
{
    // The full-text rows are found through the chunks, so they go first.
    for (const char *sql : {"DELETE FROM sections WHERE doc_id = ?",
                            "DELETE FROM chunks_fts\nWHERE chunk_id IN (SELECT id FROM chunks WHERE doc_id = ?)",
                            "DELETE FROM chunks WHERE doc_id = ?"}) {
        Statement statement = prepare(sql);
        statement.bindInteger(1, documentID);
        // A DELETE returns no rows, so any result other than SQLITE_DONE is a failure. Throwing
        // lets the caller's transaction roll back the deletions already made.
        if (sqlite3_step(statement.handle()) != SQLITE_DONE)
            throw writeFailure();
    }
}
