// Cost of preparing a streaming 100 KB answer's text for one refresh (the
// view refreshes at most every 100 ms): table reflow on compact width and
// citation linking, done by the text preparer that keeps what it prepared
// before; and, beside it, the incremental block parse of the prepared text.
// Target: a refresh that adds 240 characters prepares in well under 1 ms.
//
//   bench_AnswerPrepareBench
#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"

#include <benchmark/benchmark.h>

namespace {

// A long answer of varied content (headings, citations, code spans, lists,
// tasks, a quote, a wide and a narrow table, fenced code), about `size`
// characters.
QString longAnswer(qsizetype size)
{
    const QString section = QStringLiteral(
        "## Section %1\n\n"
        "This part of the answer explains step %1 in some detail, with a citation [%2] and a few more words "
        "so that the paragraph wraps over several lines in the answer view. It mentions `inline code [%3]`, "
        "**strong words** and *emphasis* as answers often do [%2, %3].\n\n"
        "- First point of step %1, short [%2].\n- Second point with a [link](https://example.com/%1).\n"
        "- [ ] A task left open\n- [x] A task done\n\n"
        "> A quoted remark that runs for a line or two [%3] and ends here.\n\n"
        "| Item | Value | Note | Source |\n|---|---|---|---|\n| a%1 | %2 | fine | [%2] |\n| b%1 | %3 | also | [%3] |\n\n"
        "| Key | Value |\n|---|---|\n| k%1 | [%2] |\n\n"
        "```swift\nlet value%1 = compute(%2) // step %1 [%3]\nprint(value%1)\n```\n\n");
    QString out = QStringLiteral("# A long answer\n\n");
    for (int i = 1; out.size() < size; ++i)
        out += section.arg(i).arg(i % 9 + 1).arg((i + 3) % 9 + 1);
    return out;
}

constexpr qsizetype kAnswerSize = 100 * 1024;
constexpr qsizetype kWindow = 5 * 1024; // the stream runs from 95 to 100 KB

// One refresh of the preparer while the answer streams: `step` more
// characters each time (40: about 400 characters a second; 240: a very fast
// stream). Arg 1 is compact width (tables reflowed).
void BM_PreparerRefresh(benchmark::State &state)
{
    const qsizetype step = state.range(0);
    const bool compact = state.range(1) != 0;
    const QString full = longAnswer(kAnswerSize + 1000);
    const qsizetype begin = kAnswerSize - kWindow;
    MarkdownAnswerText::Preparer preparer;
    preparer.update(full.left(begin), compact);
    qsizetype at = begin;
    for (auto _ : state) {
        at += step;
        if (at > kAnswerSize) {
            state.PauseTiming();
            at = begin + step;
            preparer.update(full.left(begin), compact);
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(preparer.update(full.left(at), compact));
    }
}
BENCHMARK(BM_PreparerRefresh)
    ->ArgNames({"step", "compact"})
    ->Args({40, 0})
    ->Args({240, 0})
    ->Args({40, 1})
    ->Args({240, 1})
    ->Unit(benchmark::kMicrosecond);

// The whole text prepared at once (the first refresh of an answer that is
// already long, and the preparer's fallback).
void BM_PrepareWhole(benchmark::State &state)
{
    const bool compact = state.range(0) != 0;
    const QString text = longAnswer(kAnswerSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownAnswerText::prepare(text, compact));
}
BENCHMARK(BM_PrepareWhole)->ArgName("compact")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The incremental block parse of the prepared text over the same stream.
void BM_BlockParseRefresh(benchmark::State &state)
{
    const qsizetype step = state.range(0);
    const QString full = longAnswer(kAnswerSize + 1000);
    const qsizetype begin = kAnswerSize - kWindow;
    QList<QString> prepared;
    for (qsizetype at = begin; at <= kAnswerSize; at += step)
        prepared.append(MarkdownAnswerText::prepare(full.left(at), false));
    MarkdownBlockParser parser;
    parser.update(prepared.first());
    qsizetype k = 0;
    for (auto _ : state) {
        if (++k == prepared.size()) {
            state.PauseTiming();
            k = 1;
            parser.update(prepared.first());
            state.ResumeTiming();
        }
        benchmark::DoNotOptimize(parser.update(prepared[k]));
    }
}
BENCHMARK(BM_BlockParseRefresh)->ArgName("step")->Arg(40)->Arg(240)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
