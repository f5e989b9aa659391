// Cost of one refresh of a streaming 100 KB answer (the view refreshes at
// most every 100 ms): text preparation, incremental parse of the changed
// tail, the model's row update, rich text of the changed rows and their text
// layout at the answer's width. Target: under 4 ms per refresh.
//
//   QT_QPA_PLATFORM=offscreen bench_AnswerRenderBench
#include "oru/Interface/Answer/AnswerRegistration.h"
#include "oru/Interface/Answer/MarkdownAnswer.h"
#include "oru/Interface/Answer/MarkdownAnswerBlocks.h"
#include "oru/Interface/Answer/MarkdownAnswerModel.h"
#include "oru/Interface/Kit/KitPalette.h"
#include "oru/Interface/Kit/KitRegistration.h"

#include <QAbstractTextDocumentLayout>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextDocument>
#include "bench/LongAnswer.h"
#include "bench/QuickBenchmarkMain.h"

#include <benchmark/benchmark.h>
#include <memory>

namespace {

using OruBench::longAnswer;

QString cutAt(const QString &full, qsizetype at)
{
    return full.left(at);
}

constexpr qsizetype kAnswerSize = 100 * 1024;
constexpr qsizetype kStep = 240; // characters a fast stream adds in 100 ms

void BM_FullParse100KB(benchmark::State &state)
{
    const QString text = MarkdownAnswerText::prepare(longAnswer(kAnswerSize), false);
    for (auto _ : state)
        benchmark::DoNotOptimize(parseMarkdownBlocks(text));
    state.SetBytesProcessed(state.iterations() * text.size() * 2);
}
BENCHMARK(BM_FullParse100KB)->Unit(benchmark::kMillisecond);

void BM_PrepareText100KB(benchmark::State &state)
{
    const QString text = longAnswer(kAnswerSize);
    for (auto _ : state)
        benchmark::DoNotOptimize(MarkdownAnswerText::prepare(text, true));
}
BENCHMARK(BM_PrepareText100KB)->Unit(benchmark::kMillisecond);

void BM_IncrementalParseRefresh(benchmark::State &state)
{
    const QString full = longAnswer(kAnswerSize + kStep);
    const QString a = MarkdownAnswerText::prepare(cutAt(full, kAnswerSize - kStep), false);
    const QString b = MarkdownAnswerText::prepare(cutAt(full, kAnswerSize), false);
    MarkdownBlockParser parser;
    parser.update(a);
    bool flip = false;
    qsizetype parsed = 0;
    for (auto _ : state) {
        parser.update(flip ? a : b);
        parsed += parser.parsedChars();
        flip = !flip;
    }
    state.counters["parsedChars"] = benchmark::Counter(double(parsed) / double(state.iterations()));
}
BENCHMARK(BM_IncrementalParseRefresh)->Unit(benchmark::kMillisecond);

// What one refresh costs the interface thread: the model takes the new text
// (prepare, incremental parse, row update); the changed rows' rich text is
// built and laid out at the answer width as the view's text items do. The
// stream runs from 95 to 100 KB, `step` characters per refresh.
void BM_ModelRefreshWithLayout(benchmark::State &state)
{
    const qsizetype step = state.range(0);
    const QString full = longAnswer(kAnswerSize + 1000);
    const qsizetype begin = kAnswerSize - 5 * 1024;
    KitPaletteObject palette;
    MarkdownAnswerModel model;
    model.setPalette(&palette);
    model.setIsStreaming(true);
    model.setProse(full.left(begin));
    int first = 0;
    QObject::connect(&model, &MarkdownAnswerModel::blocksUpdated, [&first](int row) { first = row; });
    qint64 touched = 0;
    qsizetype at = begin;
    for (auto _ : state) {
        at += step;
        if (at > kAnswerSize)
            at = begin;
        model.setProse(full.left(at));
        touched += model.rowCount() - qMax(0, first - 1);
        for (int row = qMax(0, first - 1); row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row);
            const QString html = model.data(index, MarkdownAnswerModel::RichTextRole).toString();
            const QString code = model.data(index, MarkdownAnswerModel::CodeHtmlRole).toString();
            QTextDocument doc;
            doc.setDocumentMargin(0);
            doc.setDefaultFont(model.data(index, MarkdownAnswerModel::FontRole).value<QFont>());
            doc.setHtml(html.isEmpty() ? code : html);
            doc.setTextWidth(680);
            benchmark::DoNotOptimize(doc.documentLayout()->documentSize());
        }
    }
    state.counters["rowsLaidOut"] = double(touched) / double(state.iterations());
    state.counters["rows"] = model.rowCount();
}
BENCHMARK(BM_ModelRefreshWithLayout)->Arg(40)->Arg(240)->Unit(benchmark::kMillisecond);

// The whole view as a person sees it: the answer inside a scrolling
// transcript in an offscreen window (software renderer), 95 to 100 KB long.
// Every iteration shows `step` more characters (40: an answer arriving at
// about 400 characters a second, refreshed every 100 ms; 240: a very fast
// one); the model takes the text, the view creates and lays out what changed
// (polish) and one frame is drawn. With `follow` the transcript keeps its end
// in view as it does while pinned; without it the reader stays near the top
// while the tail grows out of sight. Step 0 draws the same text each time
// (the cost of a frame alone). setProseMs is the part before the frame.
// Target: under 4 ms per refresh.
const char *kTranscriptQml = R"qml(
import QtQuick
import Oru.Interface.Answer
Flickable {
    id: scroller
    property alias prose: answer.prose
    property bool follow: true
    width: 680
    height: 800
    contentWidth: width
    contentHeight: answer.height
    clip: true
    // Pinned: every growth keeps the end at the bottom edge.
    onContentHeightChanged: if (follow) contentY = Math.max(0, contentHeight - height)
    MarkdownAnswer {
        id: answer
        width: scroller.width
        isStreaming: true
    }
}
)qml";

void BM_ViewRefreshOffscreen(benchmark::State &state)
{
    const qsizetype step = state.range(0);
    const bool follow = state.range(1) != 0;
    const QString full = longAnswer(kAnswerSize + 1000);
    const qsizetype begin = kAnswerSize - 5 * 1024;
    QQmlEngine engine;
    registerKitEngine(engine);
    QQmlComponent component(&engine);
    component.setData(kTranscriptQml, QUrl(QStringLiteral("qrc:/bench/Transcript.qml")));
    std::unique_ptr<QObject> object(component.createWithInitialProperties(
        {{QStringLiteral("prose"), full.left(begin)}, {QStringLiteral("follow"), follow}}));
    auto *item = qobject_cast<QQuickItem *>(object.get());
    if (!item) {
        state.SkipWithError(qPrintable(component.errorString()));
        return;
    }
    QQuickWindow window;
    item->setParentItem(window.contentItem());
    window.resize(680, 800);
    window.show();
    QCoreApplication::processEvents();
    for (int i = 0; i < 3; ++i) { // settle the first layout outside the measurement
        window.grabWindow();
        QCoreApplication::processEvents();
    }
    qsizetype at = begin;
    QElapsedTimer clock;
    qint64 setNs = 0;
    for (auto _ : state) {
        if (step > 0 && at + step > kAnswerSize) {
            // Start the stream again from 95 KB outside the measurement: a
            // text that shrinks by 5 KB is a retry, not a refresh.
            state.PauseTiming();
            at = begin;
            item->setProperty("prose", full.left(at));
            QCoreApplication::processEvents();
            window.grabWindow();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        clock.start();
        if (step > 0) {
            at += step;
            item->setProperty("prose", full.left(at));
        }
        setNs += clock.nsecsElapsed();
        // What the event loop runs before the frame (work the view queued
        // during the last one), then the frame itself.
        QCoreApplication::processEvents();
        benchmark::DoNotOptimize(window.grabWindow());
    }
    state.counters["setProseMs"] = double(setNs) / 1e6 / double(state.iterations());
    // ORU_BENCH_SNAPSHOT_DIR=<folder> keeps the last frame of each run, to look at.
    const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
    if (!shots.isEmpty())
        window.grabWindow().save(QStringLiteral("%1/answer-view-step%2-follow%3.png").arg(shots).arg(step).arg(int(follow)));
    state.counters["contentHeight"] = item->property("contentHeight").toDouble();
    item->setParentItem(nullptr);
}
BENCHMARK(BM_ViewRefreshOffscreen)
    ->ArgNames({"step", "follow"})
    ->Args({0, 1})
    ->Args({40, 1})
    ->Args({240, 1})
    ->Args({40, 0})
    ->Args({240, 0})
    ->Unit(benchmark::kMillisecond);

} // namespace

ORU_QUICK_BENCHMARK_MAIN(registerAnswerTypes);
