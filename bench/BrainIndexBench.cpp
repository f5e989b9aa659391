// A linked vault of 2,000 Markdown notes (about 10 MB) with wiki links,
// Markdown links, tags and a few folders, indexed and searched as the brain
// does it.
//
// - Indexing: every note written through the document writer, one
//   transaction per note (embedding, chunks, sections, route vector, edges
//   and full-text rows), against a raw full-text insert of the same chunks,
//   also one transaction per note. The chunks are made beforehand for both.
//   Reported: seconds of each and writer_over_raw. Target: at most 1.5.
// - Retrieval: one question at a time over the indexed vault, the whole
//   retrieval (vector routing, full-text ranking, the merge and the link
//   graph expansion) at a limit of 17, against a raw bm25 query of the same
//   terms with the same row limit, asked alternately. Reported: p50/p95 of
//   each and p50_over_raw. Target: at most 2.
//
// Build in Release; a debug or sanitizer build says nothing about speed.
#include "bench/BenchIterations.h"
#include "oru/Brain/BrainDatabase.h"
#include "oru/Brain/BrainDocumentWriter.h"
#include "oru/Brain/BrainLinkGraph.h"
#include "oru/Brain/BrainRetrievalSearch.h"
#include "oru/Brain/BrainRetriever.h"
#include "oru/Brain/EmbeddingProvider.h"
#include "oru/Brain/RagChunker.h"
#include "oru/Platform/Crypto.h"
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>

namespace {

constexpr int kNotes = 2000;
constexpr qsizetype kNoteSize = 5000; // UTF-16 units, about 10 MB in all
constexpr int kFolders = 12;
constexpr int kTags = 40;

const QStringList &vocabulary()
{
    static const QStringList words = [] {
        QStringList list{QStringLiteral("garden"),   QStringLiteral("budget"), QStringLiteral("meeting"),
                         QStringLiteral("project"),  QStringLiteral("deadline"), QStringLiteral("the"),
                         QStringLiteral("and"),      QStringLiteral("with"),   QStringLiteral("offsite"),
                         QStringLiteral("invoice"),  QStringLiteral("recipe"), QStringLiteral("flight")};
        for (int n = 0; n < 3000; ++n)
            list.append(QStringLiteral("word%1").arg(n));
        return list;
    }();
    return words;
}

QString pathOf(int index)
{
    return QStringLiteral("area%1/note %2.md").arg(index % kFolders).arg(index);
}

QString sentence(std::mt19937 &rng, int words)
{
    std::geometric_distribution<int> pick(0.01);
    QStringList out;
    for (int w = 0; w < words; ++w)
        out.append(vocabulary().at(std::min<int>(pick(rng), int(vocabulary().size()) - 1)));
    return out.join(u' ') + u'.';
}

// One note: front matter with tags, headings, paragraphs, and links to a
// few other notes by wiki name and by relative Markdown path.
QString note(std::mt19937 &rng, int index)
{
    std::uniform_int_distribution<int> otherNote(0, kNotes - 1);
    std::uniform_int_distribution<int> tag(0, kTags - 1);
    QString text = QStringLiteral("---\ntags: [topic%1, topic%2]\n---\n# Note %3\n\n")
                       .arg(tag(rng))
                       .arg(tag(rng))
                       .arg(index);
    std::uniform_int_distribution<int> sentences(2, 7);
    int section = 0;
    while (text.size() < kNoteSize) {
        if (text.size() > (section + 1) * 1400)
            text += QStringLiteral("## Section %1\n\n").arg(++section);
        QString paragraph;
        for (int s = sentences(rng); s > 0; --s)
            paragraph += sentence(rng, 14) + u' ';
        const int linked = otherNote(rng);
        if (section % 2 == 0)
            paragraph += QStringLiteral("See [[note %1]] and #topic%2.").arg(linked).arg(tag(rng));
        else
            paragraph += QStringLiteral("More in [this](../area%1/note%20%2.md).").arg(linked % kFolders).arg(linked);
        text += paragraph + QStringLiteral("\n\n");
    }
    return text;
}

struct VaultNote
{
    QString path;
    QString text;
    QList<RagChunk> chunks;
};

const QList<VaultNote> &vault()
{
    static const QList<VaultNote> notes = [] {
        std::mt19937 rng(20);
        QList<VaultNote> list;
        for (int i = 0; i < kNotes; ++i) {
            VaultNote entry{pathOf(i), note(rng, i), {}};
            entry.chunks = RagChunker::chunk(entry.path, entry.text);
            list.append(std::move(entry));
        }
        return list;
    }();
    return notes;
}

double secondsOf(const std::function<void()> &work)
{
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Every note through the writer, one transaction each, then the links
// resolved once as an index pass ends.
void indexThroughWriter(BrainDatabase &db)
{
    const EmbeddingProvider &provider = sharedEmbeddingProvider();
    for (const VaultNote &entry : vault()) {
        BrainRecords::PendingDocument pending;
        pending.file = QUrl::fromLocalFile(QStringLiteral("/vault/") + entry.path);
        pending.relativePath = entry.path;
        pending.mtime = 1700000000;
        pending.size = entry.text.size();
        BrainDocumentWriter::DocumentContent content;
        content.contentHash = Crypto::sha256Hex(entry.text.toUtf8());
        content.title = QFileInfo(entry.path).completeBaseName();
        content.text = entry.text;
        db.execute("BEGIN IMMEDIATE");
        BrainDocumentWriter::writeDocument(
            db, pending, content, provider, [&entry] { return entry.chunks; },
            [&db] {
                db.execute("COMMIT");
                db.execute("BEGIN IMMEDIATE");
            });
        db.execute("COMMIT");
    }
}

void indexRawFullText(BrainDatabase &db)
{
    qint64 chunkID = 0;
    for (const VaultNote &entry : vault()) {
        db.execute("BEGIN IMMEDIATE");
        BrainDatabase::Statement &insert =
            db.cached("INSERT INTO chunks_fts(text, breadcrumb, source, chunk_id) VALUES (?, ?, ?, ?)");
        for (const RagChunk &chunk : entry.chunks) {
            insert.reset();
            insert.bindText(1, chunk.text);
            insert.bindText(2, chunk.breadcrumb);
            insert.bindText(3, entry.path);
            insert.bindInteger(4, ++chunkID);
            insert.finish();
        }
        db.execute("COMMIT");
    }
}

void BM_Indexing(benchmark::State &state)
{
    vault(); // generated and chunked outside the timing
    double writer = 0;
    double raw = 0;
    double links = 0;
    for (auto _ : state) {
        QTemporaryDir root;
        {
            std::unique_ptr<BrainDatabase> db = BrainDatabase::open(root.filePath(QStringLiteral("writer")));
            writer += secondsOf([&] { indexThroughWriter(*db); });
            links += secondsOf([&] {
                db->execute("BEGIN IMMEDIATE");
                BrainLinkGraph::resolveLinks(*db);
                db->execute("COMMIT");
            });
        }
        {
            std::unique_ptr<BrainDatabase> db = BrainDatabase::open(root.filePath(QStringLiteral("raw")));
            raw += secondsOf([&] { indexRawFullText(*db); });
        }
    }
    const double runs = double(state.iterations());
    qsizetype chunks = 0;
    for (const VaultNote &entry : vault())
        chunks += entry.chunks.size();
    state.counters["chunks"] = double(chunks);
    state.counters["writer_s"] = writer / runs;
    state.counters["raw_fts_s"] = raw / runs;
    state.counters["resolve_links_s"] = links / runs;
    state.counters["writer_over_raw"] = writer / raw;
}

// The indexed vault shared by the retrieval measurements.
class IndexedVault
{
public:
    IndexedVault()
    {
        m_connection = BrainConnection(QStringLiteral("Vault"), QByteArray("bench-vault-bookmark"));
        std::unique_ptr<BrainDatabase> db = BrainDatabase::open(QDir(m_root.path()).filePath(m_connection.key));
        indexThroughWriter(*db);
        db->execute("BEGIN IMMEDIATE");
        BrainLinkGraph::resolveLinks(*db);
        db->execute("COMMIT");
    }

    QString root() const { return m_root.path(); }
    const BrainConnection &connection() const { return m_connection; }
    QString directory() const { return QDir(m_root.path()).filePath(m_connection.key); }

private:
    QTemporaryDir m_root;
    BrainConnection m_connection;
};

IndexedVault &indexedVault()
{
    static IndexedVault indexed;
    return indexed;
}

const QStringList &questions()
{
    static const QStringList list = {
        QStringLiteral("What is the budget for the offsite?"), QStringLiteral("garden recipe"),
        QStringLiteral("When is the project deadline meeting?"), QStringLiteral("invoice for the flight"),
        QStringLiteral("word12 word40 word7"), QStringLiteral("word250 and word31"),
    };
    return list;
}

constexpr int kLimit = 17;

// The same terms and row limit straight through bm25, reading the rows'
// text, on a handle opened for the call as a retrieval opens its own: the
// least a full-text retrieval can cost.
void rawBm25(const QString &directory, const QString &question)
{
    std::unique_ptr<BrainDatabase> db = BrainDatabase::open(directory);
    BrainDatabase::Statement rows = db->prepare("SELECT chunk_id, text FROM chunks_fts\n"
                                                "WHERE chunks_fts MATCH ?\n"
                                                "ORDER BY bm25(chunks_fts, 1.0, 1.8, 2.4, 0.0)\n"
                                                "LIMIT ?");
    rows.bindText(1, BrainRetrievalSearch::matchExpression(BrainDatabase::searchTerms(question)));
    rows.bindInteger(2, std::max(128, 8 * kLimit));
    qsizetype seen = 0;
    while (rows.step())
        seen += rows.text(1).size();
    benchmark::DoNotOptimize(seen);
}

// Each iteration asks one question both ways, so both see the same machine.
void BM_Retrieval(benchmark::State &state)
{
    IndexedVault &indexed = indexedVault();
    BrainRetriever::Environment environment;
    environment.indexRoot = indexed.root();
    environment.isActive = [](const QString &) { return true; };
    environment.includeAudio = [] { return false; };
    const BrainRetriever retriever(environment);
    const QList<BrainConnection> connections{indexed.connection()};
    Latencies retrieval;
    Latencies raw;
    qsizetype at = 0;
    qsizetype excerpts = 0;
    for (auto _ : state) {
        const QString &question = questions().at(at++ % questions().size());
        retrieval.time([&] {
            const std::optional<BrainRetrieval> found = retriever.retrieveHere(question, connections, kLimit);
            excerpts += found ? found->chunks.size() : 0;
        });
        raw.time([&] { rawBm25(indexed.directory(), question); });
    }
    state.counters["excerpts_per_call"] = double(excerpts) / double(state.iterations());
    retrieval.report(state, {50, 95});
    raw.report(state, {50, 95}, "raw_");
    state.counters["p50_over_raw"] = retrieval.percentile(0.5) / raw.percentile(0.5);
}

} // namespace

BENCHMARK(BM_Indexing)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(1));
BENCHMARK(BM_Retrieval)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(60));

ORU_QT_BENCHMARK_MAIN();
