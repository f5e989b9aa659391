#include "oru/Brain/BrainRoutingTable.h"

#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainIndexHelpers.h"
#include "oru/Brain/BrainRetrievalSql.h"

#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include <sys/stat.h>

namespace {

// What the process keeps of all indexes together; an index whose table is
// larger is read for each question as before.
constexpr qsizetype kKeptBytes = 64 * 1024 * 1024;

std::atomic<quint64> s_commits{0};

// What a write from outside the process would change: the files' identity,
// size and time of change. The journal beside the file counts too.
struct FileStamp
{
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 changedSeconds = 0;
    qint64 changedNanoseconds = 0;

    bool operator==(const FileStamp &) const = default;

    static FileStamp of(const QString &path)
    {
        struct stat info{};
        FileStamp stamp;
        if (::stat(QFile::encodeName(path).constData(), &info) != 0)
            return stamp;
        stamp.present = true;
        stamp.device = info.st_dev;
        stamp.inode = info.st_ino;
        stamp.size = info.st_size;
        stamp.changedSeconds = qint64(info.st_mtim.tv_sec);
        stamp.changedNanoseconds = qint64(info.st_mtim.tv_nsec);
        return stamp;
    }
};

struct IndexStamp
{
    quint64 commits = 0;
    FileStamp file;
    FileStamp journal;

    bool operator==(const IndexStamp &) const = default;

    static IndexStamp of(const QString &filePath)
    {
        IndexStamp stamp;
        // Counted first: a commit after this reading makes the table read
        // below (whatever it saw) older than the count, never newer.
        stamp.commits = s_commits.load(std::memory_order_acquire);
        stamp.file = FileStamp::of(filePath);
        // SQLite removes an emptied journal when its last handle closes and
        // makes it again with the next open: an empty journal, whenever it
        // was made, holds nothing the file does not.
        stamp.journal = FileStamp::of(filePath + QStringLiteral("-wal"));
        if (stamp.journal.size == 0)
            stamp.journal = FileStamp();
        return stamp;
    }
};

struct Kept
{
    QString filePath;
    IndexStamp stamp;
    std::shared_ptr<const BrainRoutingTable> table;
    quint64 lastUse = 0;
};

struct Store
{
    std::mutex mutex;
    std::vector<Kept> kept;
    quint64 uses = 0;
};

Store &store()
{
    static Store instance;
    return instance;
}

bool inTransaction(BrainDatabase &db)
{
    return db.database() && sqlite3_get_autocommit(db.database()) == 0;
}

} // namespace

BrainRoutingTable::Stored BrainRoutingTable::keep(QByteArrayView blob, double norm)
{
    Stored stored{m_bytes.size(), blob.size(), norm};
    m_bytes.append(blob.data(), blob.size());
    return stored;
}

double BrainRoutingTable::cosine(const std::vector<float> &question, double questionNorm, const Stored &stored) const
{
    return BrainVectors::cosine(question, questionNorm, QByteArrayView(m_bytes.constData() + stored.offset, stored.bytes),
                                stored.norm);
}

std::shared_ptr<const BrainRoutingTable> BrainRoutingTable::read(BrainDatabase &db)
{
    auto table = std::make_shared<BrainRoutingTable>();
    const BrainRetrievalSql::ReadTransaction transaction(db);
    {
        BrainDatabase::Statement rows = db.prepare("SELECT id, route_vector IS NOT NULL, route_vector, route_norm,\n"
                                                   "       metadata = 'transcript'\n"
                                                   "FROM documents WHERE index_complete = 1 ORDER BY id");
        while (rows.step()) {
            Document document;
            document.id = rows.integer(0);
            document.routed = rows.integer(1) != 0;
            document.transcript = rows.integer(4) != 0;
            if (document.routed)
                document.route = table->keep(rows.blob(2), rows.real(3));
            table->m_documents.push_back(document);
        }
    }
    {
        BrainDatabase::Statement rows = db.prepare("SELECT s.id, s.doc_id, s.vector, s.vector_norm,\n"
                                                   "       d.metadata = 'transcript'\n"
                                                   "FROM sections s JOIN documents d ON d.id = s.doc_id\n"
                                                   "WHERE d.index_complete = 1 ORDER BY s.id");
        while (rows.step()) {
            Section section;
            section.id = rows.integer(0);
            section.documentID = rows.integer(1);
            section.transcript = rows.integer(4) != 0;
            section.vector = table->keep(rows.blob(2), rows.real(3));
            table->m_sections.push_back(section);
        }
    }
    {
        // Every tag and folder edge, whatever its document's state: the
        // search of shared tags reads them so.
        BrainDatabase::Statement rows = db.prepare("SELECT kind, target, from_doc, weight FROM edges\n"
                                                   "WHERE kind IN ('tag', 'folder')\n"
                                                   "ORDER BY kind, target, from_doc, weight, id");
        QString kind;
        QString target;
        std::vector<Holder> *group = nullptr;
        while (rows.step()) {
            const QString rowKind = rows.text(0);
            const QString rowTarget = rows.text(1);
            if (!group || rowKind != kind || rowTarget != target) {
                kind = rowKind;
                target = rowTarget;
                group = &table->m_holders[kind + QLatin1Char('\n') + target];
                table->m_holderBytes += (kind.size() + target.size()) * 2 + 64;
            }
            group->push_back(Holder{rows.integer(2), rows.real(3)});
            table->m_holderBytes += qsizetype(sizeof(Holder));
        }
    }
    std::vector<std::size_t> &byDocument = table->m_byDocument;
    byDocument.resize(table->m_sections.size());
    for (std::size_t i = 0; i < byDocument.size(); ++i)
        byDocument[i] = i;
    // Sections are read in id order, so a stable sort keeps that order within a document.
    std::stable_sort(byDocument.begin(), byDocument.end(), [&sections = table->m_sections](std::size_t a, std::size_t b) {
        return sections[a].documentID < sections[b].documentID;
    });
    return table;
}

std::shared_ptr<const BrainRoutingTable> BrainRoutingTable::of(BrainDatabase &db)
{
    // Commits are counted as they land in the write-ahead journal; a file
    // in another journal mode gives no such count and is read every time.
    {
        BrainDatabase::Statement mode = db.prepare("PRAGMA journal_mode");
        if (!mode.step() || mode.text(0) != QLatin1String("wal"))
            return read(db);
    }
    // Inside a caller's read transaction the snapshot may be older than
    // anything stamped now: a kept table serves only when no commit came
    // since it was read (so it shows what the snapshot shows), and a table
    // read here is not kept, because the stamp it would be kept under could
    // be newer than what it holds. Reading a row first fixes the snapshot.
    const bool snapshot = inTransaction(db);
    if (snapshot)
        BrainRetrievalSql::ReadTransaction(db).fixSnapshot();
    const QString filePath = db.filePath();
    const IndexStamp stamp = IndexStamp::of(filePath);
    Store &kept = store();
    {
        std::lock_guard lock(kept.mutex);
        for (Kept &entry : kept.kept) {
            if (entry.filePath == filePath && entry.stamp == stamp) {
                entry.lastUse = ++kept.uses;
                return entry.table;
            }
        }
    }
    std::shared_ptr<const BrainRoutingTable> table = read(db);
    if (snapshot || table->byteCount() > kKeptBytes)
        return table;
    std::lock_guard lock(kept.mutex);
    std::erase_if(kept.kept, [&](const Kept &entry) { return entry.filePath == filePath; });
    kept.kept.push_back(Kept{filePath, stamp, table, ++kept.uses});
    qsizetype total = 0;
    for (const Kept &entry : kept.kept)
        total += entry.table->byteCount();
    while (total > kKeptBytes) {
        const auto oldest = std::min_element(kept.kept.begin(), kept.kept.end(),
                                             [](const Kept &a, const Kept &b) { return a.lastUse < b.lastUse; });
        total -= oldest->table->byteCount();
        kept.kept.erase(oldest);
    }
    return table;
}

void BrainRoutingTable::noteCommit()
{
    s_commits.fetch_add(1, std::memory_order_acq_rel);
}

void BrainRoutingTable::forgetAll()
{
    Store &kept = store();
    std::lock_guard lock(kept.mutex);
    kept.kept.clear();
}

const std::vector<BrainRoutingTable::Holder> &BrainRoutingTable::holders(const QString &kind, const QString &target) const
{
    static const std::vector<Holder> none;
    const auto found = m_holders.constFind(kind + QLatin1Char('\n') + target);
    return found == m_holders.cend() ? none : *found;
}

qsizetype BrainRoutingTable::byteCount() const
{
    return m_holderBytes + m_bytes.size() + qsizetype(m_documents.size() * sizeof(Document) + m_sections.size() * (sizeof(Section) + sizeof(std::size_t)));
}

QHash<qint64, double> BrainRoutingTable::documentRoutes(const std::vector<float> &question,
                                                        const QList<qint64> &documentIDs, bool includeTranscripts,
                                                        double questionNorm) const
{
    QHash<qint64, double> scores;
    const auto score = [&](const Document &document) {
        if (document.routed && (includeTranscripts || !document.transcript))
            scores.insert(document.id, cosine(question, questionNorm, document.route));
    };
    if (documentIDs.isEmpty()) {
        scores.reserve(qsizetype(m_documents.size()));
        for (const Document &document : m_documents)
            score(document);
        return scores;
    }
    for (const qint64 id : documentIDs) {
        const auto found = std::lower_bound(m_documents.cbegin(), m_documents.cend(), id,
                                            [](const Document &document, qint64 wanted) { return document.id < wanted; });
        if (found != m_documents.cend() && found->id == id)
            score(*found);
    }
    return scores;
}

QList<BrainRecords::SectionRoute> BrainRoutingTable::sectionRoutes(const std::vector<float> &question,
                                                                   const QHash<qint64, double> &documentScores,
                                                                   const QList<qint64> &documentIDs,
                                                                   bool includeTranscripts, int limit,
                                                                   double questionNorm) const
{
    QList<BrainRecords::SectionRoute> routes;
    const auto route = [&](const Section &section) {
        if (!includeTranscripts && section.transcript)
            return;
        const double own = 0.85 * cosine(question, questionNorm, section.vector);
        const double document = 0.15 * documentScores.value(section.documentID, 0.0);
        routes.append(BrainRecords::SectionRoute{section.id, own + document});
    };
    if (documentIDs.isEmpty()) {
        routes.reserve(qsizetype(m_sections.size()));
        for (const Section &section : m_sections)
            route(section);
    } else {
        // The order a filtered read gives: by document, then by section id.
        QList<qint64> wanted = documentIDs;
        std::sort(wanted.begin(), wanted.end());
        wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
        for (const qint64 id : wanted) {
            auto at = std::lower_bound(m_byDocument.cbegin(), m_byDocument.cend(), id,
                                       [this](std::size_t place, qint64 wanted) {
                                           return m_sections[place].documentID < wanted;
                                       });
            for (; at != m_byDocument.cend() && m_sections[*at].documentID == id; ++at)
                route(m_sections[*at]);
        }
    }
    std::stable_sort(routes.begin(), routes.end(),
                     [](const BrainRecords::SectionRoute &a, const BrainRecords::SectionRoute &b) {
                         return a.score > b.score;
                     });
    if (limit >= 0 && routes.size() > limit)
        routes.resize(limit);
    return routes;
}
