// One model step of a long errand, dealt with the way the runner deals with
// it: the reply asks for 30 tool calls (the most one reply may hold) on top
// of a transcript of about 250,000 UTF-16 units.
//
// The tools are cheap stand-ins that hand back prepared texts of a few KB;
// one call in five returns 24,000 units, more than a result may carry, so it
// is cut and the whole text is written to the errand's workspace. Every
// recorded call saves the record through a real errand store (its JSON and
// disk work run on the store's workers, as in the app).
//
//   BM_FitTranscript   fitting the transcript for the request that follows
//                      the step (history, the reply and its 30 results)
//   BM_DispatchCalls   the 30 calls through the dispatcher, one after the
//                      other as the runner's loop does: tool run, recording,
//                      offload writes and saves, until no call is open
//   BM_RecordResults   the recording of 30 ready outcomes alone
//   BM_WholeStepStall  the longest gap of a 1 ms timer on the interface
//                      thread while fitting, dispatching and recording run
//                      (target under 8 ms); "p999_gap_ms" is the gap 99.9%
//                      of ticks stay within, which one preemption by another
//                      process does not move
//
// The recorder writes a cut result's whole text through the host's workspace
// write on a worker: "offload_write_max_ms" is the longest such write, which
// no longer holds the interface thread.
//
// Figures on the shared build machine (Release, 8 cores, load about 1.5-3,
// three runs; wall times are mostly the 30 awaited saves of a 0.59 MB record,
// the CPU column is the interface thread's own time):
//   BM_FitTranscript    0.13-0.19 ms  (98 messages in, 38 carried, 253k units)
//   BM_DispatchCalls    162-174 ms wall, 24-25 ms CPU for 30 calls
//   BM_RecordResults    165-169 ms wall, 22-23 ms CPU for 30 calls
//   BM_WholeStepStall   max_stall_ms 2.5-2.7 since the offload writes moved
//                       to a worker (3.2-7.4 while they ran on the interface
//                       thread; target under 8), p999_gap_ms 2.4-2.6,
//                       step 176-193 ms
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "oru/Errands/Runtime/TaskDispatch.h"
#include "oru/Errands/Runtime/TaskStore.h"
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Errands/Runtime/TaskTranscriptFitting.h"
#include "bench/QtBenchmarkMain.h"
#include "bench/StallMeter.h"

#include <atomic>

#include <benchmark/benchmark.h>

#include <QDir>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr qsizetype kHistoryUnits = 250'000;
constexpr int kCalls = 30;
constexpr qsizetype kLongResult = 24'000; // over the 20,000 units a result may carry
constexpr int kLongEvery = 5;              // every fifth call returns a long result

// Text that reads like pages and listings, with some accents and quotes.
QString prose(std::mt19937 &rng, qsizetype units)
{
    static const QStringList words{
        QStringLiteral("flight"), QStringLiteral("Zürich"), QStringLiteral("hotel"), QStringLiteral("price"),
        QStringLiteral("the"),    QStringLiteral("and"),    QStringLiteral("café"),  QStringLiteral("result"),
        QStringLiteral("page"),   QStringLiteral("\"quoted\""), QStringLiteral("line\n"),
        QStringLiteral("https://example.org/a")};
    std::uniform_int_distribution<int> pick(0, int(words.size()) - 1);
    QString text;
    text.reserve(units + 32);
    while (text.size() < units)
        text += words.at(pick(rng)) + QLatin1Char(' ');
    text.truncate(units);
    return text;
}

QString callId(int index)
{
    return QStringLiteral("call_step_%1").arg(index);
}

// Catalogue tools that read and look up, by turns; the stand-ins behind
// them hand back the prepared result the call's "ref" names.
struct Reader
{
    const char *name;
    const char *arguments; // the required keys, %1 the call's index
};
const Reader kReaders[] = {
    {"web_search", R"("query":"flights to Zürich %1")"},
    {"read_page", R"("url":"https://example.org/offer/%1")"},
    {"memory_search", R"("query":"trip notes %1")"},
    {"contacts_search", R"("query":"travel agent %1")"},
    {"maps_search", R"("query":"hotel %1","near":"Zürich HB")"},
    {"calendar_events", R"("from":"2027-01-%1T00:00:00Z","to":"2027-01-%1T23:59:59Z")"},
};
constexpr int kReaderCount = int(std::size(kReaders));

QString toolName(int index)
{
    return QString::fromUtf8(kReaders[index % kReaderCount].name);
}

QString refOf(int index)
{
    return QStringLiteral("r%1").arg(index);
}

QString argumentsOf(int index)
{
    const QString keys =
        QString::fromUtf8(kReaders[index % kReaderCount].arguments).arg(index + 1, 2, 10, QLatin1Char('0'));
    return QStringLiteral(R"({"tool_title":"Looking up item %1",%2,"ref":"%3"})").arg(index).arg(keys, refOf(index));
}

QCoro::Task<TaskToolOutcome> answerWith(QString content)
{
    co_return TaskToolOutcome{.content = std::move(content)};
}

// Everything one step needs, built once: the errand before the step (its
// long history and the reply with 30 calls), the stand-in tools' results, the
// same record after the step, and an errand store to save into.
struct StepFixture
{
    QTemporaryDir dir;
    std::unique_ptr<TaskStore> store;
    OruTask before;
    QList<QString> results; // by call index
    QList<TaskMessage> after; // the transcript once the 30 results are in
    qsizetype historyUnits = 0;

    StepFixture()
    {
        std::mt19937 rng(25);
        before.id = QUuid::createUuid();
        before.ask = QStringLiteral("Compare the flights and hotels for the Zürich trip");
        before.title = OruTask::makeTitle(before.ask);
        before.status = TaskStatus::running;
        before.ceilingMicro = OruTask::kDefaultCeilingMicro;
        before.createdAt = QDateTime::fromSecsSinceEpoch(1'800'000'000, Qt::UTC);
        before.updatedAt = before.createdAt;
        before.version = OruTask::kCurrentVersion;
        before.transcript.append({QStringLiteral("user"), before.ask, std::nullopt, std::nullopt});
        for (int turn = 0; historyUnits < kHistoryUnits; ++turn) {
            const QString id = QStringLiteral("call_%1").arg(turn);
            const QString url = QStringLiteral(R"({"url":"https://example.org/%1"})").arg(turn);
            const TaskMessage asked{QStringLiteral("assistant"), QStringLiteral("Looking further."),
                                    QList<TaskToolCall>{{id, QStringLiteral("read_page"), url}}, std::nullopt};
            const TaskMessage answered{QStringLiteral("tool"), prose(rng, 7'500), std::nullopt, id};
            before.transcript.append(asked);
            before.transcript.append(answered);
            historyUnits += TaskTranscriptFitting::fitSize(asked) + TaskTranscriptFitting::fitSize(answered);
            before.modelSteps += 1;
        }

        QList<TaskToolCall> calls;
        for (int i = 0; i < kCalls; ++i) {
            calls.append({callId(i), toolName(i), argumentsOf(i)});
            const bool isLong = (i + 1) % kLongEvery == 0;
            results.append(prose(rng, isLong ? kLongResult : 2'000 + 150 * i));
        }
        before.transcript.append({QStringLiteral("assistant"), std::nullopt, calls, std::nullopt});
        before.modelSteps += 1;

        after = before.transcript;
        for (int i = 0; i < kCalls; ++i)
            after.append({QStringLiteral("tool"), results.at(i).left(20'000), std::nullopt, callId(i)});

        store = std::make_unique<TaskStore>(dir.path() + QStringLiteral("/Tasks"));
        runUntil([&] { return store->isLoaded(); });
    }

    // Runs the interface thread's event loop until done() holds.
    static void runUntil(const std::function<bool()> &done)
    {
        QEventLoop loop;
        QTimer check;
        check.setTimerType(Qt::PreciseTimer);
        check.setInterval(1);
        QObject::connect(&check, &QTimer::timeout, &loop, [&] {
            if (done())
                loop.quit();
        });
        check.start();
        if (!done())
            loop.exec();
    }

    static StepFixture &shared()
    {
        static StepFixture fixture;
        return fixture;
    }
};

// The runner's side of one step over a fresh copy of the errand: its record,
// its tool table and a host that saves through the store and writes offloads
// into the errand's workspace.
class StepRun
{
public:
    explicit StepRun(StepFixture &fixture)
        : task(fixture.before)
        , m_fixture(fixture)
    {
        auto byRef = std::make_shared<QHash<QString, QString>>();
        for (int i = 0; i < kCalls; ++i)
            byRef->insert(refOf(i), fixture.results.at(i));
        for (const Reader &reader : kReaders) {
            TaskTool tool;
            tool.run = [byRef](TaskArguments arguments) {
                return answerWith(byRef->value(arguments.string(QStringLiteral("ref")).value_or(QString())));
            };
            m_tools.tools.insert(QString::fromUtf8(reader.name), std::move(tool));
        }
        m_tools.level = [](const QString &) -> std::optional<TaskPermissionLevel> { return std::nullopt; };
        m_workspace.root = fixture.store->workspace(task.id);
        QDir(m_workspace.root).removeRecursively(); // each run offloads afresh
        m_dispatch = std::make_unique<TaskDispatch>(m_tools, m_gate, host());
    }

    TaskDispatch &dispatch() { return *m_dispatch; }

    // Deals with every open call as the runner's loop does.
    QCoro::Task<void> dispatchAll()
    {
        for (;;) {
            const QList<TaskToolCall> open = openToolCalls(task.transcript);
            if (open.isEmpty() || !co_await m_dispatch->dispatchCall(open.first()))
                break;
        }
        finished = true;
    }

    // Records every call with its stand-in result, as if each had just run.
    QCoro::Task<void> recordAll(QList<TaskToolOutcome> outcomes)
    {
        const QList<TaskToolCall> calls = openToolCalls(task.transcript);
        const QDateTime startedAt = QDateTime::currentDateTimeUtc();
        for (int i = 0; i < calls.size(); ++i) {
            const TaskToolCall &call = calls.at(i);
            const bool goesOn = co_await m_dispatch->recording().recordToolResult(
                call, outcomes.at(i), 1, startedAt, TaskArguments::parse(call.arguments), SecretScrubber::empty());
            if (!goesOn)
                break;
        }
        finished = true;
    }

    // What the step left: the tool messages that answer its calls and the
    // cut results kept whole in the workspace.
    bool complete() const
    {
        const qsizetype answered = task.transcript.size() - m_fixture.before.transcript.size();
        // Kept beside the workspace, where the errand's own file tools cannot
        // write over them.
        const qsizetype offloaded = QDir(m_workspace.keptResultsRoot()).entryList(QDir::Files).size();
        return answered == kCalls && offloaded == kCalls / kLongEvery && !saveFailed;
    }

    OruTask task;
    bool finished = false;
    bool saveFailed = false;
    std::atomic<double> offloadWriteMaxMs{0};

private:
    QCoro::Task<bool> save(std::function<void()> revert)
    {
        const bool saved = co_await m_fixture.store->save(task);
        if (!saved) {
            saveFailed = true;
            if (revert)
                revert();
        }
        co_return saved;
    }

    QCoro::Task<bool> finish(TaskStatus status)
    {
        task.status = status;
        co_await save({});
        co_return false;
    }

    TaskDispatchHost host()
    {
        TaskDispatchHost host;
        host.task = [this]() -> const OruTask & { return task; };
        host.setTask = [this](OruTask changed) { task = std::move(changed); };
        host.save = [this](std::function<void()> revert) { return save(std::move(revert)); };
        host.finish = [this](TaskStatus status, QString) { return finish(status); };
        host.discarded = [] { return false; };
        host.unsaved = [this] { return saveFailed; };
        host.cancel = m_cancel.token();
        // The recorder calls this on a worker; its time is kept
        // to tell how much of a stall the offload writes make.
        host.writeWorkspace = [this](const QString &path, const QString &text) {
            const auto began = Clock::now();
            m_workspace.keepResult(path, text);
            const double took = millisecondsSince(began);
            double seen = offloadWriteMaxMs.load();
            while (took > seen && !offloadWriteMaxMs.compare_exchange_weak(seen, took)) {
            }
        };
        return host;
    }

    StepFixture &m_fixture;
    TaskTools m_tools;
    TaskApprovalGate m_gate;
    CancelSource m_cancel;
    TaskWorkspace m_workspace;
    std::unique_ptr<TaskDispatch> m_dispatch;
};

void BM_FitTranscript(benchmark::State &state)
{
    const StepFixture &fixture = StepFixture::shared();
    qsizetype carried = 0;
    for (auto _ : state) {
        const QList<TaskMessage> fitted = TaskTranscriptFitting::fitTranscript(fixture.after);
        carried = fitted.size();
        benchmark::DoNotOptimize(fitted);
    }
    state.counters["messages_in"] = double(fixture.after.size());
    state.counters["messages_carried"] = double(carried);
    state.counters["history_units"] = double(fixture.historyUnits);
}
BENCHMARK(BM_FitTranscript)->Unit(benchmark::kMillisecond);

// The size of the record each save writes once the step is over, in MB.
double recordMegabytes(const OruTask &task)
{
    return double(Json::write(task.toJson()).size()) / 1e6;
}

void BM_DispatchCalls(benchmark::State &state)
{
    StepFixture &fixture = StepFixture::shared();
    double offloadMax = 0;
    double recordMb = 0;
    for (auto _ : state) {
        StepRun run(fixture);
        const auto began = Clock::now();
        run.dispatchAll();
        StepFixture::runUntil([&] { return run.finished; });
        state.SetIterationTime(millisecondsSince(began) / 1000.0);
        if (!run.complete())
            state.SkipWithError("the step did not record every call");
        offloadMax = std::max(offloadMax, run.offloadWriteMaxMs.load());
        recordMb = recordMegabytes(run.task);
    }
    state.counters["calls"] = kCalls;
    state.counters["offload_write_max_ms"] = offloadMax;
    state.counters["record_MB"] = recordMb;
}
BENCHMARK(BM_DispatchCalls)->UseManualTime()->Iterations(OruBench::iterations(20))->Unit(benchmark::kMillisecond);

void BM_RecordResults(benchmark::State &state)
{
    StepFixture &fixture = StepFixture::shared();
    double offloadMax = 0;
    double recordMb = 0;
    QList<TaskToolOutcome> outcomes;
    for (const QString &result : fixture.results)
        outcomes.append(TaskToolOutcome{.content = result});
    for (auto _ : state) {
        StepRun run(fixture);
        const auto began = Clock::now();
        run.recordAll(outcomes);
        StepFixture::runUntil([&] { return run.finished; });
        state.SetIterationTime(millisecondsSince(began) / 1000.0);
        if (!run.complete())
            state.SkipWithError("the step did not record every call");
        offloadMax = std::max(offloadMax, run.offloadWriteMaxMs.load());
        recordMb = recordMegabytes(run.task);
    }
    state.counters["calls"] = kCalls;
    state.counters["offload_write_max_ms"] = offloadMax;
    state.counters["record_MB"] = recordMb;
}
BENCHMARK(BM_RecordResults)->UseManualTime()->Iterations(OruBench::iterations(20))->Unit(benchmark::kMillisecond);


// The whole step on the interface thread: the request's transcript is fitted,
// then the reply's calls are dispatched and recorded, then the next request's
// transcript is fitted. Each part runs from the event loop, as the runner's
// coroutines do, so the meter sees every part's longest hold.
void BM_WholeStepStall(benchmark::State &state)
{
    StepFixture &fixture = StepFixture::shared();
    StallMeter gaps;
    double worstStep = 0;
    double offloadMax = 0;
    for (auto _ : state) {
        StepRun run(fixture);
        bool fittedNext = false;
        const auto began = Clock::now();
        gaps.start();
        QTimer::singleShot(0, [&] {
            benchmark::DoNotOptimize(TaskTranscriptFitting::fitTranscript(run.task.transcript));
            run.dispatchAll();
        });
        StepFixture::runUntil([&] { return run.finished; });
        QTimer::singleShot(0, [&] {
            benchmark::DoNotOptimize(TaskTranscriptFitting::fitTranscript(run.task.transcript));
            fittedNext = true;
        });
        StepFixture::runUntil([&] { return fittedNext; });
        gaps.stop();
        const double step = millisecondsSince(began);
        worstStep = std::max(worstStep, step);
        state.SetIterationTime(step / 1000.0);
        if (!run.complete())
            state.SkipWithError("the step did not record every call");
        offloadMax = std::max(offloadMax, run.offloadWriteMaxMs.load());
    }
    gaps.report(state);
    state.counters["step_ms"] = worstStep;
    state.counters["offload_write_max_ms"] = offloadMax;
}
BENCHMARK(BM_WholeStepStall)->UseManualTime()->Iterations(OruBench::iterations(20))->Unit(benchmark::kMillisecond);

} // namespace

ORU_QT_BENCHMARK_MAIN();
