#pragma once
// One linked folder's index: a SQLite file "index.sqlite3" in the folder's
// own index directory, and the only code that speaks SQL to it.
//
// Each instance is opened, used and released by one piece of work (an index
// run, a status read, a retrieval) on one thread at a time; several instances
// may be open on the same file at once (write-ahead journaling lets readers go
// on while a run writes). The handle closes when the instance goes.
//
// Every outside value reaches SQL as a bound parameter. Text is bound with
// its byte length, so a NUL inside it is stored rather than cutting it off.
// Every failure is a BrainError of kind Sqlite with SQLite's message or one
// of the fixed texts of BrainError.
#include "oru/Brain/BrainError.h"
#include "oru/Brain/BrainRecords.h"
#include "oru/FolderWalk/BrainRepository.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

class BrainDatabase
{
public:
    using StoredDocument = BrainRecords::StoredDocument;
    using PendingDocument = BrainRecords::PendingDocument;
    using EventScope = BrainRecords::EventScope;
    using EdgeDraft = BrainRecords::EdgeDraft;
    using GraphDocument = BrainRecords::GraphDocument;
    using SectionRoute = BrainRecords::SectionRoute;
    using Candidate = BrainRecords::Candidate;

    static constexpr const char *kFileName = "index.sqlite3";
    static constexpr const char *kSchemaVersion = "7";
    static constexpr int kBusyTimeoutMs = 5000;

    // A prepared statement, finalized when it goes. Steps treat SQLite's
    // "row" as a row and "done" as the end; anything else throws.
    class Statement
    {
    public:
        Statement() = default;
        Statement(sqlite3 *db, sqlite3_stmt *stmt);
        ~Statement();
        Statement(Statement &&other) noexcept;
        Statement &operator=(Statement &&other) noexcept;
        Statement(const Statement &) = delete;
        Statement &operator=(const Statement &) = delete;

        sqlite3_stmt *handle() const { return m_stmt; }

        // Parameters count from 1. Text and blobs are copied by SQLite.
        void bindText(int index, const QString &text);
        void bindVector(int index, QByteArrayView bytes);
        void bindInteger(int index, qint64 value);
        void bindReal(int index, double value);
        void bindNull(int index);

        // True for a row, false when done; anything else throws SQLite's
        // message (or the fixed write text when no connection is left).
        bool step();
        // Steps a statement that returns no rows to its end.
        void finish();
        // Makes the statement ready for another use with new values.
        void reset();

        QString text(int column) const;          // NULL reads as ""
        qint64 integer(int column) const;
        double real(int column) const;
        bool isNull(int column) const;
        QByteArrayView blob(int column) const;   // empty for NULL

    private:
        sqlite3 *m_db = nullptr;
        sqlite3_stmt *m_stmt = nullptr;
    };

    // Opens or creates the index in directoryPath, creating the directory
    // and its parents (a failure there throws std::filesystem's error), then
    // sets up journaling and brings the schema up to date. A file written by
    // an older version is upgraded in place; a current file is left as it is.
    static std::unique_ptr<BrainDatabase> open(const QString &directoryPath);
    // Opens an index that is already there, as open() does, but never makes
    // its folder or its file: readers that run beside the brain queue (status,
    // retrieval) would otherwise bring back an index a removal is deleting.
    // A missing index throws BrainError. It upgrades the schema as open()
    // does but leaves the version columns of older rows to the next writer.
    static std::unique_ptr<BrainDatabase> openExisting(const QString &directoryPath);
    ~BrainDatabase();

    BrainDatabase(const BrainDatabase &) = delete;
    BrainDatabase &operator=(const BrainDatabase &) = delete;

    const QString &directoryPath() const { return m_directoryPath; }
    QString filePath() const;
    // The connection; absent once the instance was closed.
    sqlite3 *database() const { return m_db; }
    // Closes the connection early; every later call fails with "closed".
    void close();

    // Runs SQL that returns no rows (pragmas, schema, transactions).
    void execute(const char *sql);
    // Prepares one statement for one use; an empty text is a failure.
    Statement prepare(const char *sql);
    Statement prepare(const QByteArray &sql);
    // The same statement again for a job that runs it per chunk: prepared
    // on first use, reset and unbound on every later one. sql must be a
    // fixed text of the program. The cache goes with the instance.
    Statement &cached(const char *sql);

    // Meta: text values under text keys, only ever upserted.
    void setMeta(const QString &key, const QString &value);
    // The value, "" for a stored NULL, or nothing when no row has the key.
    std::optional<QString> metaValue(const QString &key);
    // A time or other double in the shortest text that reads back the same.
    static QString metaNumber(double value);

    // Schema upkeep, run by every open; table, column and declaration are
    // fixed texts of the program, never input.
    void setUp();
    void createSchema();
    bool schemaIsCurrent();
    void createSchemaObjects();
    void addColumnIfMissing(const char *table, const char *column, const char *declaration);
    // Stamps rows written before documents carried a provider and a graph
    // version with the provider the index last recorded and version "2".
    void backfillVersions();
    void addSharedEdgeIndex();

    // Binding with a private copy; a refusal throws the fixed bind texts.
    static void bindText(const QString &text, sqlite3_stmt *statement, int index);
    static void bindVector(QByteArrayView bytes, sqlite3_stmt *statement, int index);

    // Upkeep of the stored documents.
    qint64 indexByteCount() const noexcept;
    std::optional<BrainRepository> repository();
    QHash<QString, StoredDocument> storedDocuments();
    std::optional<StoredDocument> storedDocument(const QString &relativePath);
    // Deletes a document's sections, full-text rows and chunks (in that
    // order: the full-text rows are found through the chunks); the row stays.
    void deleteContent(qint64 documentID);

    // Routing reads. Vectors are single-precision; the question's norm is
    // passed in because the caller has it already. An empty id list means
    // every document.
    std::optional<std::vector<float>> meanSectionVector(qint64 documentID);
    QHash<qint64, double> documentRoutes(const std::vector<float> &question, const QList<qint64> &documentIDs,
                                         bool includeTranscripts, double questionNorm);
    QList<SectionRoute> sectionRoutes(const std::vector<float> &question, const QHash<qint64, double> &documentScores,
                                      const QList<qint64> &documentIDs, bool includeTranscripts, int limit,
                                      double questionNorm);
    QList<GraphDocument> graphDocuments();

    // Helpers that need no database.
    // The text embedded for a chunk: title, metadata, breadcrumb and text,
    // the empty ones left out, joined by line breaks.
    static QString embeddingText(const QString &title, const QString &metadata, const RagChunk &chunk);
    // Lower-cased words of three or more characters, stop words left out,
    // distinct and sorted by code point.
    static QStringList searchTerms(const QString &text);
    // The share of the question's terms found among the text's terms.
    static double termOverlap(const QStringList &questionTerms, const QString &text);
    // One ranked excerpt and its content hash per candidate, in chunk id order.
    static QList<std::pair<ScoredBrainChunk, QString>> scoreCandidates(
        const std::map<qint64, Candidate> &candidates, const std::optional<std::vector<float>> &questionVector);

    // The process-wide connection registry (see BrainRegistry.h).
    static void registerConnections(const QList<BrainConnection> &connections);
    static QHash<QString, BrainConnection> retainConnections(const QSet<QString> &activeKeys,
                                                             const QHash<QString, BrainConnection> &registry);

    // Tells the interface, on its own thread and later, that some folder's
    // index or status changed. Returns at once; never fails.
    static void notifyIndexChanged();

private:
    BrainDatabase(QString directoryPath, sqlite3 *db);
    static std::unique_ptr<BrainDatabase> openFile(const QString &directoryPath, const QString &filePath,
                                                   int createFlag);
    BrainError failure() const;
    BrainError writeFailure() const;

    QString m_directoryPath;
    sqlite3 *m_db = nullptr;
    std::unordered_map<std::string, Statement> m_cache;
    bool m_upgradeRows = true; // fills version columns of older rows on open
};
