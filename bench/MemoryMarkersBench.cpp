// Reading memory markers the way a streaming answer does: the whole text is
// parsed again on every update, so one parse must stay linear in the text
// however many blocks, fences and suggestions it holds.
//
// Three shapes: ordinary prose without any marker (stripping returns at once),
// an answer of n mixed blocks on one line (the shape that makes a scanner that
// searches from the start again quadratic), and a growing answer parsed at
// every 64 units as a stream delivers it.
// Target: linear complexity for the first two (benchmark reports the fitted
// order), and a 20 KB answer parsed at every update in well under 100 ms in a
// release build.
#include "oru/Memory/Store/MemoryMarkers.h"

#include <benchmark/benchmark.h>

namespace {

using MemoryMarkers::MemoryBlock;

QString mixedBlocks(qsizetype repeats)
{
    return QStringLiteral("w <<<ORUMEMORYDELETE n>>><<<ORUFILE>>>f<<<ORUENDFILE>>><<<ORUSUGGEST s>>>b"
                          "<<<ORUENDSUGGEST>>><<<ORUMEMORY t>>>\nbody\n<<<RUDUZEREDIZO>>>\n")
        .repeated(static_cast<int>(repeats));
}

void plainProse(benchmark::State &state)
{
    const QString text = QStringLiteral("An ordinary answer with no memory work in it. ").repeated(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(MemoryBlock::strippingBlocks(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(plainProse)->RangeMultiplier(4)->Range(256, 65536)->Complexity(benchmark::oN);

void manyBlocksOnOneLine(benchmark::State &state)
{
    const QString text = mixedBlocks(state.range(0));
    for (auto _ : state)
        benchmark::DoNotOptimize(MemoryBlock::parse(text));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(manyBlocksOnOneLine)->RangeMultiplier(4)->Range(64, 16384)->Complexity(benchmark::oN);

void streamingUpdates(benchmark::State &state)
{
    const QString answer = mixedBlocks(150);
    for (auto _ : state)
        for (qsizetype cut = 64; cut <= answer.size(); cut += 64)
            benchmark::DoNotOptimize(MemoryBlock::parse(QStringView(answer).first(cut)));
}
BENCHMARK(streamingUpdates)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
