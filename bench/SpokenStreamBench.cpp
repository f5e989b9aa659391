// Speaking an answer while it streams: a 100 KB Markdown answer (headings,
// prose with citations, links, lists, quotes, tables, code) arrives in
// 40-character pieces, and each piece is fed to the answer's spoken progress
// the way the chat session feeds it (the live voice and notes store
// installed): the piece is appended, every sentence it completes is made
// speakable and handed out, and the rest is flushed at the end.
//
// Per answer:
//   speak/…   feeding every piece and flushing; per piece, the time the
//             interface thread spends on it (piece_p50/p99/max_ms; cpu_*:
//             the thread time it used, without what a loaded machine took
//             away; over_1ms: pieces whose thread time passed 1 ms), and the
//             whole answer (answer_ms, also the benchmark's own time);
//   copy/…    the plain baseline in the same run: each piece appended to a
//             buffer and the buffer's new end copied out;
//   listing/… a worst case for the sentence finder: a 100 KB fenced code
//             listing that holds no sentence end until it closes, the
//             answer's last sentence after it (read whole at the flush);
//   closing/… the same listing with a third as much prose after it, so the
//             piece that completes the sentence after the listing speaks it
//             while the answer still streams;
//   listing_copy/… the plain baseline over the listing.
// The speak case also runs at 25, 50, 100 and 200 KB and reports its fitted
// order. Targets: linear in the answer; no piece over 1 ms.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/LongAnswer.h"
#include "bench/QtBenchmarkMain.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/ChatVoice.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"
#include "oru/Speech/Voice/SpokenProgressOps.h"
#include "oru/Speech/Voice/SpokenVoice.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

#include <time.h>

namespace {

constexpr qsizetype kPiece = 40;
constexpr double kPieceBudgetMs = 1.0;

// Each piece's wall time and thread time.
struct PieceTimes
{
    Latencies wall;
    Latencies cpu;
    int overBudget = 0;

    template <typename Call>
    void time(Call &&call)
    {
        const double cpuStart = threadCpuMilliseconds();
        wall.time(call);
        const double cpuMs = threadCpuMilliseconds() - cpuStart;
        cpu.add(cpuMs);
        if (cpuMs > kPieceBudgetMs)
            ++overBudget;
    }
};

// The live voice and notes store, as the application installs them.
struct LiveVoice
{
    LiveVoice()
    {
        VoiceServices::install(std::make_shared<SpokenVoice>());
        ChatMemoryStore::install(std::make_shared<MemoryStoreBlocks>());
    }
    ~LiveVoice()
    {
        VoiceServices::install(nullptr);
        ChatMemoryStore::install(nullptr);
    }
};

QString codeListing(qsizetype size)
{
    QString out = QStringLiteral("Here is the whole program:\n\n```cpp\n");
    for (int i = 0; out.size() < size; ++i)
        out += QStringLiteral("int value%1 = compute(%1); // keeps going, no end here\n").arg(i);
    return out + QStringLiteral("```\n\nThat is all of it.");
}

QString codeListingThenProse(qsizetype size)
{
    // Enough prose after it that the long tail is scanned again while the
    // answer streams, and the sentence after the listing is spoken then.
    return codeListing(size) + QStringLiteral(" Run it with the usual flags.\n\n") + OruBench::longAnswer(size / 3);
}

// Hands the answer to `onPiece` in 40-character pieces, timing each.
template <typename OnPiece>
void inPieces(const QString &answer, PieceTimes &pieces, OnPiece onPiece)
{
    for (qsizetype at = 0; at < answer.size(); at += kPiece) {
        const QString piece = answer.mid(at, kPiece);
        pieces.time([&] { onPiece(piece); });
    }
}

// Feeds the answer piece by piece, then flushes; returns the units spoken.
qint64 speakAnswer(const QString &answer, PieceTimes &pieces)
{
    SpokenProgress progress;
    qint64 spoken = 0;
    inPieces(answer, pieces, [&](const QString &piece) {
        for (const QString &sentence : Voice::SpokenProgressOps::feed(piece, progress))
            spoken += sentence.size();
    });
    pieces.time([&] {
        if (const auto rest = Voice::SpokenProgressOps::flushRemainder(progress))
            spoken += rest->size();
    });
    return spoken;
}

// The baseline: each piece appended to a buffer and its new end copied out.
qint64 copyAnswer(const QString &answer, PieceTimes &pieces)
{
    QString buffer;
    qint64 copied = 0;
    inPieces(answer, pieces, [&](const QString &piece) {
        buffer += piece;
        copied += buffer.right(piece.size()).size();
    });
    return copied;
}

template <typename Feed>
void run(benchmark::State &state, const QString &answer, Feed feed)
{
    LiveVoice voice;
    PieceTimes pieces;
    Latencies answers;
    qint64 units = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        units = feed(answer, pieces);
        answers.add(millisecondsSince(start));
        benchmark::DoNotOptimize(units);
    }
    pieces.wall.report(state, {50, 99}, "piece_");
    pieces.cpu.report(state, {50, 99}, "cpu_");
    state.counters["over_1ms"] = double(pieces.overBudget);
    answers.report(state, {50}, "answer_");
    state.counters["out_units"] = double(units);
    state.SetComplexityN(answer.size());
}

void speak(benchmark::State &state)
{
    run(state, OruBench::longAnswer(state.range(0)), speakAnswer);
}
BENCHMARK(speak)
    ->Arg(25 * 1024)->Arg(50 * 1024)->Arg(100 * 1024)->Arg(200 * 1024)
    ->Iterations(OruBench::iterations(5))->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);

void copy(benchmark::State &state)
{
    run(state, OruBench::longAnswer(state.range(0)), copyAnswer);
}
BENCHMARK(copy)->Arg(100 * 1024)->Iterations(OruBench::iterations(5))->Unit(benchmark::kMillisecond);

void listing(benchmark::State &state)
{
    run(state, codeListing(state.range(0)), speakAnswer);
}
BENCHMARK(listing)->Arg(100 * 1024)->Iterations(OruBench::iterations(5))->Unit(benchmark::kMillisecond);

void closing(benchmark::State &state)
{
    run(state, codeListingThenProse(state.range(0)), speakAnswer);
}
BENCHMARK(closing)->Arg(100 * 1024)->Iterations(OruBench::iterations(5))->Unit(benchmark::kMillisecond);

void listing_copy(benchmark::State &state)
{
    run(state, codeListing(state.range(0)), copyAnswer);
}
BENCHMARK(listing_copy)->Arg(100 * 1024)->Iterations(OruBench::iterations(5))->Unit(benchmark::kMillisecond);

} // namespace

ORU_QT_BENCHMARK_MAIN();
