/*
 * Brings the index in line with what is on disk by writing only differences. A pass loads every
 * stored row, takes out the row of each file it meets and sorts the file as unchanged or pending;
 * rows left over are candidates for removal. Pending text documents are then read and written one
 * transaction at a time, while recordings are only collected and returned. One closing transaction
 * removes vanished documents, resolves links and stores the meta values, so an interrupted pass
 * leaves last_indexed as it was. Deciding has to finish before closing, because removal relies on
 * the leftover rows.
 */
#include "oru/Brain/BrainIndexJob.h"

#include "oru/Brain/BrainDocumentWriter.h"
#include "oru/Brain/BrainLinkGraph.h"
#include "oru/Brain/BrainLog.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/Brain/RagChunker.h"
#include "oru/Context/DocumentReader.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <sys/stat.h>

#include <limits>

namespace BrainIndexJob {
namespace {

using StoredDocument = BrainRecords::StoredDocument;
using PendingDocument = BrainRecords::PendingDocument;
using Availability = BrainAudioSupport::Availability;

QString now()
{
    // Seconds since the epoch with milliseconds as the fraction: 1500 ms is stored as 1.5.
    return BrainDatabase::metaNumber(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

QString count(qint64 value)
{
    return QString::number(value);
}

// A failed rollback must not hide the failure that led to it.
void rollback(BrainDatabase &database)
{
    try {
        // SQLite refuses this when no transaction is open, which happens when checkpoint() is
        // stopped between its COMMIT and its BEGIN.
        database.execute("ROLLBACK");
    } catch (const std::exception &error) {
        qCDebug(BrainLog::log()) << "rolling back an index transaction failed:" << error.what()
                                 << "- the original failure is reported instead";
    }
}

// Runs work between "BEGIN IMMEDIATE" and "COMMIT"; any failure rolls back
// and goes on to the caller.
template<class Work>
void inTransaction(BrainDatabase &database, Work &&work)
{
    // IMMEDIATE takes the write lock at once, so a busy database fails here and not halfway
    // through the work. It stands outside the try because a failed BEGIN leaves nothing to roll
    // back.
    database.execute("BEGIN IMMEDIATE");
    try {
        work();
        database.execute("COMMIT");
    } catch (...) {
        rollback(database);
        throw;
    }
}

// Callers must hold a transaction, so that the content and the document row disappear together or
// not at all.
void deleteDocument(BrainDatabase &database, qint64 id)
{
    database.deleteContent(id);
    BrainDatabase::Statement statement = database.prepare("DELETE FROM documents WHERE id = ?");
    statement.bindInteger(1, id);
    statement.finish();
}

// Modification time and size from one stat; nothing when it fails.
struct Attributes
{
    double mtime = 0;
    qint64 size = 0;
};

// The time becomes seconds with a fraction: 10 s and 500000000 ns give 10.5. A symbolic link
// reports its target's values, since stat follows links.
std::optional<Attributes> attributes(const QString &path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return std::nullopt;
    return Attributes{double(info.st_mtim.tv_sec) + double(info.st_mtim.tv_nsec) / 1e9, qint64(info.st_size)};
}

// True for a scope path itself and for what lies below it. The added "/" keeps the scope "notes"
// from claiming "notes2/a.md", while "notes/a.md" matches.
bool underScope(const QString &relative, const QSet<QString> &scope)
{
    for (const QString &path : scope) {
        if (relative == path || relative.startsWith(path + u'/'))
            return true;
    }
    return false;
}

// One pass over one database.
class Pass
{
public:
    // Keeps references to both arguments, so they must outlive the pass. The provider is
    // dereferenced here and must not be null.
    Pass(BrainDatabase &database, const Inputs &inputs)
        : m_db(database)
        , m_in(inputs)
        , m_identifier(inputs.provider->identifier())
    {
    }

    QList<BrainPendingRecording> run()
    {
        m_stored = m_db.storedDocuments();
        decideAll();
        if (m_in.fullScan)
            openJob();
        // The first report already counts the unchanged files: with 10 files of which 7 are
        // unchanged, progress starts at 7 of 10.
        report();
        for (const PendingDocument &pending : std::as_const(m_pendingDocuments))
            indexDocument(pending);
        QList<BrainPendingRecording> recordings;
        for (const PendingDocument &pending : std::as_const(m_pendingMedia))
            recordings.append(BrainPendingRecording{pending.file, pending.relativePath});
        // Recordings still waiting keep a full pass in the state "running" even though its text
        // documents are done.
        close(recordings.isEmpty());
        return recordings;
    }

private:
    // Deciding: nothing is written until every file is decided.

    void decideAll()
    {
        // With audio disabled, recordings are neither counted nor marked as seen. A complete full
        // pass therefore treats their stored documents as vanished and removes them.
        const bool withMedia = m_in.audio != Availability::disabled;
        m_total = m_in.documents.size() + (withMedia ? m_in.media.size() : 0);
        for (const QString &file : m_in.documents)
            decide(file, m_pendingDocuments);
        if (withMedia) {
            for (const QString &file : m_in.media)
                decide(file, m_pendingMedia);
        }
    }

    void decide(const QString &file, QList<PendingDocument> &pendingList)
    {
        const QString relative = relativePath(file, m_in.root);
        m_seen.insert(relative);
        std::optional<StoredDocument> old;
        if (auto found = m_stored.find(relative); found != m_stored.end()) {
            old = *found;
            // Taking the row out is what protects it: removeVanished() looks only at rows that
            // remain in m_stored.
            m_stored.erase(found);
        }
        const std::optional<Attributes> attrs = attributes(file);
        if (!attrs) {
            // Left as it is: its stored row (if any) stays and it is not pending.
            ++m_completed;
            return;
        }
        if (old && isUnchanged(*old, *attrs)) {
            ++m_completed;
            return;
        }
        // Time and size come from before the file is read. If the file changes in between, the
        // pending record still carries the older values.
        pendingList.append(PendingDocument{QUrl::fromLocalFile(file), relative, attrs->mtime, attrs->size, old});
    }

    // Times are compared for equality, not for newer, so a file restored with an older date is
    // indexed again. A different embedding provider or graph version also forces a rewrite, as
    // does a document whose writing was cut short.
    bool isUnchanged(const StoredDocument &old, const Attributes &attrs) const
    {
        return old.mtime == attrs.mtime && old.fileSize == attrs.size && old.vectorProvider == m_identifier
            && old.graphVersion == QLatin1String(BrainLinkGraph::currentGraphVersion) && old.indexComplete;
    }

    // Writing.

    void openJob()
    {
        // One transaction for all four values, so a reader never sees the new state beside the
        // counters of an earlier job.
        inTransaction(m_db, [&] {
            m_db.setMeta(QStringLiteral("index_job_state"), QStringLiteral("running"));
            m_db.setMeta(QStringLiteral("index_job_total"), count(m_total));
            m_db.setMeta(QStringLiteral("index_job_completed"), count(m_completed));
            m_db.setMeta(QStringLiteral("index_job_started"), now());
        });
    }

    void report() const
    {
        if (m_in.progress)
            m_in.progress(m_completed, m_total);
    }

    void askToContinue() const
    {
        // The exception leaves run() before close(), so nothing is removed and a full pass stays
        // recorded as "running".
        if (m_in.shouldContinue && !m_in.shouldContinue())
            throw BrainError::interrupted();
    }

    void indexDocument(const PendingDocument &pending)
    {
        askToContinue();
        // Read before the transaction: the write lock is not held while a file is parsed.
        const DocumentText::ReadResult text =
            DocumentText::read(pending.file.toLocalFile(), std::numeric_limits<qint64>::max());
        // The document and the completed counter are committed together, so the stored count does
        // not run ahead of the stored documents.
        inTransaction(m_db, [&] {
            if (const auto *doc = std::get_if<DocumentText::Doc>(&text)) {
                write(pending, *doc);
            } else {
                // An unreadable file still counts as completed, otherwise progress could not reach
                // the total. A new file has no old row and leaves nothing to delete.
                ++m_unreadable;
                if (pending.old)
                    deleteDocument(m_db, pending.old->id);
            }
            ++m_completed;
            if (m_in.fullScan)
                m_db.setMeta(QStringLiteral("index_job_completed"), count(m_completed));
        });
        report();
    }

    void write(const PendingDocument &pending, const DocumentText::Doc &doc)
    {
        BrainDocumentWriter::DocumentContent content;
        // The hash covers the extracted body as UTF-8, not the bytes of the file, so two files
        // with the same body share a hash.
        content.contentHash = Crypto::sha256Hex(doc.body.toUtf8());
        content.title = doc.title.value_or(documentTitle(pending.relativePath, doc.body));
        content.metadata = doc.metadata;
        content.text = doc.body;
        const QString source = pending.relativePath;
        // Chunking is passed as a callback that borrows source and doc, so the writer may call it
        // only before it returns.
        BrainDocumentWriter::writeDocument(
            m_db, pending, content, *m_in.provider, [&] { return RagChunker::chunkDocument(source, doc); },
            [this] { checkpoint(); });
    }

    // Called by the writer inside a long document: commit what it wrote so
    // far, let the caller see progress and stop us, then go on.
    void checkpoint()
    {
        m_db.execute("COMMIT");
        report();
        // Asked while no transaction is open: a stop here keeps the committed part, and no write
        // lock is held during the callbacks.
        askToContinue();
        // Opens the transaction that the COMMIT in inTransaction() will end, so this step must
        // follow whenever the pass goes on.
        m_db.execute("BEGIN IMMEDIATE");
    }

    // Closing.

    void close(bool noRecordings)
    {
        inTransaction(m_db, [&] {
            // Removal comes before link resolution, so that links are resolved against the
            // documents that remain.
            removeVanished();
            BrainLinkGraph::resolveLinks(m_db);
            writeClosingMeta(noRecordings);
        });
    }

    bool keeps(const QString &relative) const
    {
        if (m_seen.contains(relative))
            return true;
        if (m_in.scope)
            return !underScope(relative, *m_in.scope);
        if (m_in.truncated)
            return QFileInfo::exists(QDir(m_in.root).filePath(relative));
        return false;
    }

    void removeVanished()
    {
        for (auto it = m_stored.cbegin(); it != m_stored.cend(); ++it) {
            if (!keeps(it.key()))
                deleteDocument(m_db, it->id);
        }
    }

    // Every pass stores the schema version, provider and time; the scan findings and job counters
    // belong to full passes, since a scoped pass sees only part of the folder.
    void writeClosingMeta(bool noRecordings)
    {
        const bool full = m_in.fullScan;
        auto set = [&](const char *key, const QString &value) { m_db.setMeta(QString::fromLatin1(key), value); };
        if (full) {
            set("scan_audio_failed", QStringLiteral("0"));
            set("scan_audio_deferred", QString());
            set("scan_audio_unreadable", QStringLiteral("0"));
        }
        const QString time = now();
        set("schema_version", QString::fromLatin1(BrainDatabase::kSchemaVersion));
        set("embedding_provider", m_identifier);
        set("last_indexed", time);
        if (full) {
            set("last_full_scan", time);
            set("scan_truncated", m_in.truncated ? QStringLiteral("1") : QStringLiteral("0"));
            set("scan_oversize_skipped", count(m_in.oversizeSkipped));
            set("scan_unreadable", count(m_unreadable));
            set("repository", m_in.repository ? QStringLiteral("1") : QStringLiteral("0"));
            set("repository_branch", m_in.repository ? m_in.repository->branch.value_or(QString()) : QString());
            set("index_job_completed", count(m_completed));
            set("index_job_state", noRecordings ? QStringLiteral("complete") : QStringLiteral("running"));
            // While recordings wait, the earlier count of overlong media stays in place.
            if (noRecordings)
                set("scan_media_too_long", QStringLiteral("0"));
        }
        // Pruning drops transcripts whose hash no document has. It waits while recordings are
        // pending, as their documents may not be written yet, and is skipped with audio disabled,
        // when recordings have just lost their documents but their transcripts can still be
        // reused.
        if (full && noRecordings && m_in.audio != Availability::disabled)
            pruneTranscripts(m_db);
    }

    BrainDatabase &m_db;
    const Inputs &m_in;
    const QString m_identifier;
    // Stored rows by relative path; shrinks while files are decided.
    QHash<QString, StoredDocument> m_stored;
    QSet<QString> m_seen;
    QList<PendingDocument> m_pendingDocuments;
    QList<PendingDocument> m_pendingMedia;
    // Counts files that are unchanged, written, unreadable or without attributes; recordings still
    // pending are not included.
    qint64 m_completed = 0;
    // Counts only files whose text could not be read, not those whose attributes were missing.
    qint64 m_unreadable = 0;
    qint64 m_total = 0;
};

} // namespace

Inputs fullPass(const QString &root, const FolderScan::Result &scan, const EmbeddingProvider &provider,
                Availability audio)
{
    Inputs inputs;
    inputs.root = root;
    inputs.documents = scan.documents;
    inputs.media = scan.media;
    inputs.truncated = scan.truncated;
    inputs.oversizeSkipped = scan.oversizedCount;
    inputs.repository = scan.repository;
    inputs.fullScan = true;
    // Only the address is kept, so the provider must live until the pass has run. The scope stays
    // unset, which makes the whole folder subject to removal.
    inputs.provider = &provider;
    inputs.audio = audio;
    return inputs;
}

QList<BrainPendingRecording> runIndexJob(BrainDatabase &database, const Inputs &inputs)
{
    Q_ASSERT(inputs.provider);
    return Pass(database, inputs).run();
}

QString relativePath(const QString &file, const QString &root)
{
    const QString path = QDir::cleanPath(file);
    const QString base = QDir::cleanPath(root);
    // Only a whole leading folder counts: "/x/ab" does not lie in "/x/a".
    if (path.startsWith(base) && (path.size() == base.size() || path.at(base.size()) == u'/' || base.endsWith(u'/'))) {
        // "/x/a/b.md" under "/x/a" leaves "/b.md" and then "b.md". The root "/" already ends in a
        // slash, so "/b.md" gives "b.md" directly. The root itself yields an empty string.
        QString rest = path.mid(base.size());
        while (rest.startsWith(u'/'))
            rest.remove(0, 1);
        return rest;
    }
    return QFileInfo(path).fileName();
}

QString documentTitle(const QString &relativePath, const QString &text)
{
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        qsizetype start = 0;
        qsizetype end = line.size();
        while (start < end && (line.at(start) == u' ' || line.at(start) == u'\t'))
            ++start;
        while (end > start && (line.at(end - 1) == u' ' || line.at(end - 1) == u'\t'))
            --end;
        const QStringView trimmed = QStringView(line).mid(start, end - start);
        if (!trimmed.startsWith(u'#'))
            continue;
        // Number signs and spaces are skipped in any mix and no space is required: "## Plan" gives
        // "Plan" and "#tag" gives "tag".
        qsizetype skip = 0;
        while (skip < trimmed.size() && (trimmed.at(skip) == u'#' || trimmed.at(skip) == u' '))
            ++skip;
        if (skip < trimmed.size())
            return trimmed.mid(skip).toString();
        break; // the first heading line names nothing: fall back to the file name
    }
    const QString name = relativePath.section(u'/', -1);
    // Only the last extension is cut: "a/notes.v2.md" becomes "notes.v2".
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot < 0 ? name : name.left(dot);
}

void pruneTranscripts(BrainDatabase &database, const QSet<QString> &keep)
{
    if (keep.isEmpty()) {
        database.execute("DELETE FROM transcripts\nWHERE content_hash NOT IN (SELECT content_hash FROM documents)");
        return;
    }
    // A temporary table holds the hashes, so their number is not bound by SQLite's limit on
    // statement parameters. It belongs to this connection and may exist from an earlier call,
    // hence the clearing that follows.
    database.execute("CREATE TEMP TABLE IF NOT EXISTS transcript_keep(content_hash TEXT PRIMARY KEY)");
    database.execute("DELETE FROM transcript_keep");
    BrainDatabase::Statement insert =
        database.prepare("INSERT OR IGNORE INTO transcript_keep(content_hash) VALUES (?)");
    for (const QString &hash : keep) {
        insert.bindText(1, hash);
        insert.finish();
        // SQLite accepts new bindings only after a statement that has run is reset.
        insert.reset();
    }
    database.execute("DELETE FROM transcripts\nWHERE content_hash NOT IN (SELECT content_hash FROM documents)\n"
                     "  AND content_hash NOT IN (SELECT content_hash FROM transcript_keep)");
    database.execute("DELETE FROM transcript_keep");
}

} // namespace BrainIndexJob
