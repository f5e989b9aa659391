// What one transcript row makes and keeps, per kind of row: the person's
// question, a stored answer of one long paragraph (the rows a reopened
// conversation shows at launch), and a stored answer with a heading,
// paragraphs, a list, code and a table. Offscreen, software renderer, the
// rows drawn at the transcript's width (724 points) inside a scrolling view,
// as the transcript's list holds them.
//
//   bench_RowCostBench [--benchmark_filter=kind:1]
//
// One iteration makes kRows rows of the kind (each from its own stored
// message), has them laid out, then draws them once; the time is that of the
// whole (per row: divide by kRows). Counters, per row:
//   bytes_made   heap held once the rows are made and laid out (what a row
//                made ahead above or below the visible ones keeps: those are
//                not drawn);
//   bytes_drawn  heap held once they are drawn as well (a visible row);
//   items        Qt Quick items in the row's visual tree;
//   objects      items and the other objects they own (handlers, attached
//                objects, timers, connections, models);
//   text_edits   text items that hold a whole document (TextEdit);
//   texts        plain text items (Text);
//   loaders      Loaders, made or not.
// ORU_BENCH_VERBOSE=1 writes the count of each class a row of the kind holds.
#include "bench/BenchIterations.h"
#include "bench/ChatBenchSupport.h"
#include "bench/ChatWindowBenchmarkMain.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Interface/ChatWindow/ChatOpening.h"
#include "oru/Interface/ChatWindow/ChatViewModel.h"
#include "oru/Interface/ChatWindow/ChatWindowRegistration.h"
#include "oru/Interface/ChatWindow/Rows/MessageRowModel.h"
#include "oru/Interface/ChatWindow/Transcript/ChatTranscript.h"
#include "oru/Interface/Kit/KitIncubation.h"
#include "oru/Interface/Kit/KitRegistration.h"
#include "oru/Platform/AppPaths.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QMap>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <memory>
#include <vector>

namespace {

// ORU_BENCH_ROWS sets another count (a heap profile of many rows).
const int kRows = qEnvironmentVariableIntValue("ORU_BENCH_ROWS") > 0 ? qEnvironmentVariableIntValue("ORU_BENCH_ROWS") : 20;
constexpr qreal kRowWidth = 724;

enum class Kind { Question = 0, PlainAnswer = 1, RichAnswer = 2 };

// An answer of the shapes a person meets: heading, paragraphs with inline
// marks and a citation, a list, a code block and a small table.
QString richAnswer(int seed)
{
    return QStringLiteral("## Planning the trip\n\n") + ChatBench::filler(420, seed)
        + QStringLiteral("\n\nThe **main** points, with `inline code` and a source [1]:\n\n"
                         "- the train leaves at nine\n- the hotel is near the station\n- tickets are cheaper online\n\n"
                         "```python\ndef fare(adults, children):\n    total = adults * 42 + children * 21\n"
                         "    return round(total * 0.9, 2)\n```\n\n"
                         "| Day | Place | Cost |\n|---|---|---|\n| Monday | Lyon | 120 |\n| Tuesday | Annecy | 95 |\n"
                         "| Wednesday | Geneva | 140 |\n\n")
        + ChatBench::filler(300, seed + 5);
}

// A stored conversation of kRows + 1 questions, each followed by a plain
// answer, then as many each followed by a rich one.
struct Fixture : ChatBench::StoreOnDisk
{
    std::shared_ptr<Conversation> conversation;
    Fixture()
    {
        auto &context = container->mainContext();
        conversation = Conversation::create(QStringLiteral("Rows"), QUuid::createUuid());
        context.insert(conversation);
        int seed = 0;
        for (int rich = 0; rich < 2; ++rich) {
            for (int i = 0; i <= kRows; ++i, ++seed) {
                auto question = Message::create(QStringLiteral("user"), ChatBench::filler(200, seed), MessageStatus::Done);
                context.insert(question);
                question->setConversation(conversation);
                auto answer = Message::create(QStringLiteral("assistant"),
                                              rich ? richAnswer(seed) : ChatBench::filler(1500, seed), MessageStatus::Done);
                context.insert(answer);
                answer->setConversation(conversation);
            }
        }
        context.save();
    }
};

// The rows of one kind, in the order the conversation holds them.
std::vector<MessageRowModel *> rowsOf(TranscriptRowList &rows, Kind kind)
{
    std::vector<MessageRowModel *> out;
    const int half = rows.count() / 2;
    for (int i = 0; i < rows.count(); ++i) {
        const bool question = i % 2 == 0;
        const bool rich = i >= half;
        const bool wanted = kind == Kind::Question ? question && !rich
                          : kind == Kind::PlainAnswer ? !question && !rich
                                                      : !question && rich;
        if (wanted)
            out.push_back(rows.rowAt(i));
    }
    return out;
}

size_t heapInUse()
{
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
}

struct Tally
{
    int items = 0;
    int objects = 0;
    int textEdits = 0;
    int texts = 0;
    int loaders = 0;
    QMap<QString, int> classes;
};

void count(QObject *object, Tally &tally)
{
    ++tally.objects;
    const QString name = QString::fromLatin1(object->metaObject()->className());
    ++tally.classes[name];
    if (object->inherits("QQuickTextEdit"))
        ++tally.textEdits;
    else if (object->inherits("QQuickText"))
        ++tally.texts;
    if (object->inherits("QQuickLoader"))
        ++tally.loaders;
    // The objects it owns that are not items (handlers, attached objects...).
    for (QObject *child : object->children()) {
        if (!qobject_cast<QQuickItem *>(child))
            count(child, tally);
    }
    if (auto *item = qobject_cast<QQuickItem *>(object)) {
        ++tally.items;
        for (QQuickItem *child : item->childItems())
            count(child, tally);
    }
}

void drain()
{
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

void polishAll(QQuickItem *item)
{
    item->ensurePolished();
    for (QQuickItem *child : item->childItems())
        polishAll(child);
}

class Rows
{
public:
    Rows(QQmlEngine &engine, QQuickItem *space)
        : m_component(&engine, QUrl(QStringLiteral("qrc:/qt/qml/Oru/Interface/ChatWindow/Rows/MessageRow.qml")))
        , m_space(space)
    {
    }
    QString error() const { return m_component.errorString(); }

    bool make(const std::vector<MessageRowModel *> &rows)
    {
        for (MessageRowModel *row : rows) {
            row->viewAttached();
            auto *item = qobject_cast<QQuickItem *>(
                m_component.createWithInitialProperties({{QStringLiteral("row"), QVariant::fromValue(row)}}));
            if (!item)
                return false;
            item->setParentItem(m_space);
            item->setWidth(kRowWidth);
            m_made.emplace_back(item, row);
            if (qEnvironmentVariableIsSet("ORU_BENCH_STEPS"))
                qInfo("step made %zu", heapInUse());
        }
        if (qEnvironmentVariableIsSet("ORU_BENCH_STEPS"))
            qInfo("step before events %zu", heapInUse());
        QCoreApplication::processEvents();
        if (qEnvironmentVariableIsSet("ORU_BENCH_STEPS"))
            qInfo("step after events %zu", heapInUse());
        for (auto &made : m_made)
            polishAll(made.first);
        return true;
    }
    void clear()
    {
        for (auto &made : m_made) {
            made.first->setParentItem(nullptr);
            delete made.first;
            made.second->viewDetached();
        }
        m_made.clear();
        drain();
    }
    QQuickItem *first() const { return m_made.empty() ? nullptr : m_made.front().first; }

private:
    QQmlComponent m_component;
    QQuickItem *m_space;
    std::vector<std::pair<QQuickItem *, MessageRowModel *>> m_made;
};

void BM_RowCost(benchmark::State &state)
{
    const Kind kind = Kind(state.range(0));
    Fixture fixture;
    KitIncubationController incubation;
    QQmlEngine engine;
    registerKitEngine(engine);
    installKitIncubation(engine, incubation);

    ChatViewModel view(fixture.conversation, fixture.container->mainContext());
    view.opening()->open();
    QElapsedTimer waited;
    waited.start();
    while (view.opening()->isOpening() && waited.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    auto &transcriptRows = *view.transcript()->rows();
    if (transcriptRows.count() != 4 * (kRows + 1)) {
        state.SkipWithError("the conversation's rows did not all arrive");
        return;
    }
    std::vector<MessageRowModel *> rows = rowsOf(transcriptRows, kind);
    // The first row of the kind loads its types and the window's caches.
    std::vector<MessageRowModel *> warm(rows.begin(), rows.begin() + 1);
    rows.erase(rows.begin());

    QQuickWindow window;
    window.resize(960, 680);
    QQmlComponent spaceComponent(&engine);
    spaceComponent.setData("import QtQuick\nFlickable { width: 960; height: 680; contentWidth: 960; contentHeight: 100000 }",
                           QUrl());
    std::unique_ptr<QQuickItem> space(qobject_cast<QQuickItem *>(spaceComponent.create()));
    if (!space) {
        state.SkipWithError(qPrintable(spaceComponent.errorString()));
        return;
    }
    space->setParentItem(window.contentItem());
    auto *content = space->property("contentItem").value<QQuickItem *>();
    // The window is never shown: only grabWindow() draws it, so the rows are
    // measured made and laid out before they are drawn.
    drain();

    Rows made(engine, content);
    if (!made.make(warm)) {
        state.SkipWithError(qPrintable(made.error()));
        return;
    }
    const QImage shot = window.grabWindow();
    const QString shots = qEnvironmentVariable("ORU_BENCH_SNAPSHOT_DIR");
    if (!shots.isEmpty())
        shot.save(shots + QStringLiteral("/row-cost-%1.png").arg(int(kind)));
    Tally tally;
    count(made.first(), tally);
    made.clear();
    if (qEnvironmentVariableIsSet("ORU_BENCH_VERBOSE")) {
        for (auto it = tally.classes.cbegin(); it != tally.classes.cend(); ++it)
            qInfo("  %4d %s", it.value(), qPrintable(it.key()));
    }

    double bytesMade = 0;
    double bytesDrawn = 0;
    int runs = 0;
    for (auto _ : state) {
        malloc_trim(0);
        const size_t before = heapInUse();
        if (!made.make(rows)) {
            state.SkipWithError(qPrintable(made.error()));
            return;
        }
        const size_t afterMade = heapInUse();
        benchmark::DoNotOptimize(window.grabWindow());
        const size_t afterDrawn = heapInUse();
        state.PauseTiming();
        bytesMade += double(afterMade) - double(before);
        bytesDrawn += double(afterDrawn) - double(before);
        ++runs;
        made.clear();
        state.ResumeTiming();
    }
    const double perRow = double(runs) * double(rows.size());
    state.counters["bytes_made"] = bytesMade / perRow;
    state.counters["bytes_drawn"] = bytesDrawn / perRow;
    state.counters["items"] = tally.items;
    state.counters["objects"] = tally.objects;
    state.counters["text_edits"] = tally.textEdits;
    state.counters["texts"] = tally.texts;
    state.counters["loaders"] = tally.loaders;
}
BENCHMARK(BM_RowCost)
    ->ArgName("kind")
    ->Arg(int(Kind::Question))
    ->Arg(int(Kind::PlainAnswer))
    ->Arg(int(Kind::RichAnswer))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(10));

} // namespace

ORU_CHAT_WINDOW_BENCHMARK_MAIN();
