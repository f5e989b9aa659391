// Cutting a linked folder's worth of Markdown into excerpts and embedding
// them, as an index run does: a generated vault of 2,000 notes, about 10 MB,
// with headings, ordinary paragraphs, lists, a long pasted paragraph now and
// then (cut into windows), and some accented and emoji text so the
// character counting leaves its fast path.
//
// - Chunk: the chunker alone over every note.
// - Embed: the hashed embedder over every excerpt made once beforehand.
// - ChunkAndEmbed: both, note by note, as the index writer runs them.
// - RankQuestion: ranking 1,000 excerpts for a question with the vectors
//   already cached, timed per call (p50, p95), as the question context asks
//   when attached folders are large.
//
// Bytes per second are the note text's UTF-16 size. Target: chunking and
// embedding together well above 10 MB/s in a release build, so embedding is
// never what an index run waits for, and ranking well under 50 ms.
#include "bench/BenchIterations.h"
#include "oru/Brain/HashedEmbeddingProvider.h"
#include "oru/Brain/RagChunker.h"
#include "bench/BenchLatencies.h"

#include <benchmark/benchmark.h>

#include <random>

namespace {

constexpr int kNotes = 2000;
constexpr qsizetype kNoteSize = 5000; // UTF-16 units, about 10 MB of notes in all

const QStringList &vocabulary()
{
    static const QStringList words = [] {
        QStringList list{QStringLiteral("garden"),  QStringLiteral("budget"),  QStringLiteral("meeting"),
                         QStringLiteral("project"), QStringLiteral("deadline"), QStringLiteral("the"),
                         QStringLiteral("and"),     QStringLiteral("with"),    QStringLiteral("for"),
                         QStringLiteral("café"),    QStringLiteral("Zürich"),  QStringLiteral("naïve"),
                         QStringLiteral("recipe"),  QStringLiteral("flight"),  QStringLiteral("index")};
        for (int n = 0; n < 2000; ++n)
            list.append(QStringLiteral("term%1").arg(n));
        return list;
    }();
    return words;
}

QString sentence(std::mt19937 &rng, int words)
{
    std::geometric_distribution<int> pick(0.02);
    QStringList out;
    for (int w = 0; w < words; ++w)
        out.append(vocabulary().at(std::min<int>(pick(rng), int(vocabulary().size()) - 1)));
    return out.join(u' ') + u'.';
}

// One note: a title, sections under headings, paragraphs and lists; every
// tenth note holds one long paragraph and every fifth some emoji.
QString note(std::mt19937 &rng, int index)
{
    QString text = QStringLiteral("# Note %1\n\n").arg(index);
    std::uniform_int_distribution<int> sentences(1, 8);
    int section = 0;
    while (text.size() < kNoteSize) {
        if (text.size() > (section + 1) * 1200)
            text += QStringLiteral("## Section %1\n\n").arg(++section);
        QString paragraph;
        for (int s = sentences(rng); s > 0; --s)
            paragraph += sentence(rng, 12) + u' ';
        if (index % 5 == 0 && section == 1)
            paragraph += QStringLiteral("\U0001F44D\U0001F3FD done \U0001F468\u200D\U0001F469\u200D\U0001F467 ");
        text += paragraph.trimmed() + QStringLiteral("\n\n");
        if (index % 10 == 0 && section == 2) {
            for (int s = 0; s < 30; ++s)
                text += sentence(rng, 12) + u' ';
            text += QStringLiteral("\n\n");
        }
        if (section % 2 == 1)
            text += QStringLiteral("- %1\n- %2\n\n").arg(sentence(rng, 5), sentence(rng, 5));
    }
    return text;
}

const QStringList &vault()
{
    static const QStringList notes = [] {
        std::mt19937 rng(8);
        QStringList list;
        for (int i = 0; i < kNotes; ++i)
            list.append(note(rng, i));
        return list;
    }();
    return notes;
}

qint64 vaultBytes()
{
    qint64 bytes = 0;
    for (const QString &text : vault())
        bytes += text.size() * qint64(sizeof(char16_t));
    return bytes;
}

QString pathOf(int index)
{
    return QStringLiteral("notes/%1.md").arg(index);
}

const QList<RagChunk> &allChunks()
{
    static const QList<RagChunk> chunks = [] {
        QList<RagChunk> list;
        for (int i = 0; i < kNotes; ++i)
            list += RagChunker::chunk(pathOf(i), vault().at(i));
        return list;
    }();
    return chunks;
}

void BM_Chunk(benchmark::State &state)
{
    const QStringList &notes = vault();
    qsizetype chunks = 0;
    for (auto _ : state) {
        chunks = 0;
        for (int i = 0; i < kNotes; ++i)
            chunks += RagChunker::chunk(pathOf(i), notes.at(i)).size();
        benchmark::DoNotOptimize(chunks);
    }
    state.SetBytesProcessed(state.iterations() * vaultBytes());
    state.counters["chunks"] = double(chunks);
}

void BM_Embed(benchmark::State &state)
{
    const QList<RagChunk> &chunks = allChunks();
    const HashedEmbeddingProvider provider;
    for (auto _ : state) {
        qsizetype vectors = 0;
        for (const RagChunk &chunk : chunks)
            vectors += provider.vector(chunk.text) ? 1 : 0;
        benchmark::DoNotOptimize(vectors);
    }
    state.SetItemsProcessed(state.iterations() * chunks.size());
}

void BM_ChunkAndEmbed(benchmark::State &state)
{
    const QStringList &notes = vault();
    const EmbeddingProvider &provider = sharedEmbeddingProvider();
    for (auto _ : state) {
        qsizetype vectors = 0;
        for (int i = 0; i < kNotes; ++i) {
            for (const RagChunk &chunk : RagChunker::chunk(pathOf(i), notes.at(i)))
                vectors += provider.vector(chunk.text) ? 1 : 0;
        }
        benchmark::DoNotOptimize(vectors);
    }
    state.SetBytesProcessed(state.iterations() * vaultBytes());
}

void BM_RankQuestion(benchmark::State &state)
{
    const QList<RagChunk> excerpts = allChunks().first(1000);
    const HashedEmbeddingProvider provider;
    RagChunkerVectorCache cache;
    const QStringList questions = {QStringLiteral("What is the garden budget?"),
                                   QStringLiteral("project deadline term12 meeting"),
                                   QStringLiteral("café recipe from Zürich")};
    RagChunker::bestChunks(questions.first(), excerpts, 17, provider, {}, cache); // fills the cache
    Latencies latencies;
    qsizetype at = 0;
    for (auto _ : state) {
        const QString &question = questions.at(at++ % questions.size());
        latencies.time([&] {
            benchmark::DoNotOptimize(RagChunker::bestChunks(question, excerpts, 17, provider, {}, cache));
        });
    }
    latencies.report(state, {50, 95});
}

} // namespace

BENCHMARK(BM_Chunk)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(3));
BENCHMARK(BM_Embed)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(3));
BENCHMARK(BM_ChunkAndEmbed)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(3));
BENCHMARK(BM_RankQuestion)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(30));

BENCHMARK_MAIN();
