// Reading memory markers the way a streaming answer does.
//
// Linearity: ordinary prose without any marker (stripping returns at once),
// an answer of n mixed blocks on one line (the shape that makes a scanner that
// searches from the start again quadratic), and a growing answer parsed at
// every 64 units. Target: linear complexity (benchmark reports the fitted
// order).
//
// One refresh of a streaming answer's row: every 100 ms the row is handed
// the revealed text, grown by a stream's step (40 units for a slow stream,
// 240 for a fast one), and gives back the text it shows (memory blocks
// hidden) and whether a block is there (the "Saving to Memory" line), up to
// an answer of 18 KB or of 100 KB, with marker blocks of every kind from its
// start or with none. Each case times every refresh and reports the median,
// the 99th percentile and the slowest in milliseconds, four times:
//   whole_*     the markers read over the whole revealed text (strippingBlocks
//               and scanPieces, as MessageRowText does): the baseline;
//   scan_*      the same read on from the refresh before (StreamScan), told
//               that the text only grew;
//   rowwhole_*  the row's reveal filter, as the streaming answer's reveal
//               calls it for each new text, with a notes store that has no
//               stream reader (the row then searches only a marker-free
//               text's new end, and reads a text with a marker whole);
//   row_*       the same with the notes store the app installs, told that
//               the text only grew: the row as the app drives it.
// Budget: well under a frame (16 ms) at p99 for every refresh, so the
// markers never hold up the view.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/QuickBenchmarkMain.h"
#include "oru/Chat/ChatNotesStore.h"
#include "oru/Chat/Message.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Rows/RevealedAnswerText.h"
#include "oru/Interface/ChatWindow/Rows/RowsRegistration.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryStoreBlocks.h"


#include <benchmark/benchmark.h>

#include <memory>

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

// ---------------------------------------------------------------- one refresh

// An answer as the model writes one, about `size` units: sections of
// markdown prose; with `blocks`, a note written near the start and, every
// few sections, a note deleted, a note written, a quoted file and, at the
// end, a suggestion.
QString answerText(qsizetype size, bool blocks)
{
    const QString section = QStringLiteral(
        "## Step %1\n\n"
        "This part of the answer explains step %1 in some detail, with a citation [%2] and a few more words "
        "so that the paragraph wraps over several lines. It mentions `inline code`, **strong words** and "
        "*emphasis* as answers often do [%2, %3].\n\n"
        "- First point of step %1, short.\n- Second point with a [link](https://example.com/%1).\n\n"
        "| Item | Value |\n|---|---|\n| a%1 | %2 |\n\n"
        "```python\nvalue%1 = compute(%2)  # step %1\n```\n\n");
    const QString write = QStringLiteral(
        "<<<ORUMEMORY Plan %1>>>\nThe person is working through step %1; next time start from step %2 and "
        "keep the same tools. They prefer short answers with the code first.\n<<<RUDUZEREDIZO>>>\n");
    const QString remove = QStringLiteral("<<<ORUMEMORYDELETE Old plan %1>>>\n");
    const QString file = QStringLiteral(
        "<<<ORUFILE notes-%1.md>>>\n# Notes %1\nA quoted line that mentions <<<ORUMEMORY nothing>>> as text.\n"
        "<<<ORUENDFILE>>>\n");
    const QString suggest = QStringLiteral(
        "<<<ORUSUGGEST Steps done>>>\nThe person finished the steps of this guide.\n<<<ORUENDSUGGEST>>>\n");

    QString out = QStringLiteral("Here is the whole guide, step by step.\n\n");
    if (blocks)
        out += write.arg(0).arg(1);
    for (int i = 1; out.size() < size; ++i) {
        out += section.arg(i).arg(i % 9 + 1).arg((i + 3) % 9 + 1);
        if (blocks && i % 6 == 2)
            out += remove.arg(i);
        if (blocks && i % 6 == 4)
            out += write.arg(i).arg(i + 1);
        if (blocks && i % 12 == 9)
            out += file.arg(i);
    }
    if (blocks)
        out += suggest;
    return out;
}

// The refreshes of one answer: the revealed text at each, grown by `step`.
QList<QString> reveals(const QString &answer, qsizetype step)
{
    QList<QString> out;
    for (qsizetype at = step; at < answer.size() + step; at += step)
        out.append(answer.first(std::min(at, answer.size())));
    return out;
}

// What MessageRowText does for the revealed text, with the notes store's
// own reading of the markers.
struct WholeText
{
    QString display;
    bool holds = false;
    void read(const QString &revealed)
    {
        if (!revealed.contains(MemoryMarkers::kWriteOpener.first(4))) {
            display = revealed;
            holds = false;
            return;
        }
        display = MemoryBlock::strippingBlocks(revealed);
        const auto pieces = MemoryBlock::scanPieces(revealed);
        holds = std::any_of(pieces.begin(), pieces.end(),
                            [](const MemoryBlock::Piece &piece) { return piece.kind != MemoryBlock::Piece::Kind::prose; });
    }
};

// The notes store's marker reading without its stream reader: the row then
// reads the whole revealed text at every refresh, as it did before it had one.
class WholeTextStore : public MemoryStoreBlocks
{
public:
    std::unique_ptr<::MemoryBlock::StreamReading> streamReading() const override { return nullptr; }
};

struct ShownRow
{
    std::shared_ptr<Message> message =
        Message::create(QString::fromLatin1(Message::kRoleAssistant), QString(), MessageStatus::Streaming);
    MessageRowModel row{message, MessageRowCallbacks{}};
    RevealedAnswerText *filter = qobject_cast<RevealedAnswerText *>(row.revealedText());
    QString shown;
};

void markerRefresh(benchmark::State &state)
{
    const qsizetype size = state.range(0) * 1024;
    const qsizetype step = state.range(1);
    const bool blocks = state.range(2) != 0;
    const QString answer = answerText(size, blocks);
    const QList<QString> texts = reveals(answer, step);

    // Each row takes its reader from the store installed when it first
    // reads: the app's store for one, the store without a reader for the other.
    ShownRow viaScan;
    ShownRow viaWhole;
    const auto appStore = std::make_shared<MemoryStoreBlocks>();
    const auto wholeStore = std::make_shared<WholeTextStore>();
    for (auto [shown, store] : {std::pair{&viaScan, std::shared_ptr<ChatMemoryStore>(appStore)},
                                std::pair{&viaWhole, std::shared_ptr<ChatMemoryStore>(wholeStore)}}) {
        ChatMemoryStore::install(store);
        shown->filter->shownFor(QString(), -1);
    }

    Latencies whole;
    Latencies scanned;
    Latencies rowWhole;
    Latencies row;
    bool agree = true;
    for (auto _ : state) {
        WholeText reading;
        MemoryBlock::StreamScan scan;
        viaScan.filter->shownFor(QString(), -1);
        viaWhole.filter->shownFor(QString(), -1);
        // Each text grew from the one before, as the streaming text tells
        // the readers it feeds.
        qsizetype kept = 0;
        for (const QString &text : texts) {
            whole.time([&] { reading.read(text); });
            scanned.time([&] { scan.read(text, kept); });
            rowWhole.time([&] { viaWhole.shown = viaWhole.filter->shownFor(text, -1); });
            row.time([&] { viaScan.shown = viaScan.filter->shownFor(text, kept); });
            kept = text.size();
            agree = agree && scan.displayText() == reading.display && scan.holdsBlocks() == reading.holds;
            for (const ShownRow *shown : {&viaScan, &viaWhole})
                agree = agree && shown->shown == reading.display && shown->row.revealedHoldsBlocks() == reading.holds;
        }
    }
    ChatMemoryStore::install(nullptr);
    if (!agree)
        state.SkipWithError("a reading differs from the whole-text one");
    whole.report(state, {50, 99}, "whole_");
    scanned.report(state, {50, 99}, "scan_");
    rowWhole.report(state, {50, 99}, "rowwhole_");
    row.report(state, {50, 99}, "row_");
}
BENCHMARK(markerRefresh)
    ->ArgNames({"kb", "step", "blocks"})
    ->ArgsProduct({{18, 100}, {40, 240}, {0, 1}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(1));

} // namespace

ORU_QUICK_BENCHMARK_MAIN(registerRowsTypes);
