// Applying a streamed answer on the main thread: a 100 KB answer arrives as
// deltas that the chat session writes into its Message one by one (progress
// line cleared, text appended, cursor moved, observers told), saving the
// store every 20 deltas, exactly as ChatSession::applyDelta does while a
// stream is read. The conversation already holds 200 or 1,000 messages (the
// second argument) in an on-disk store. Reports deltas per second and, for one applied delta (its save
// included), the longest stall in thread CPU time and in wall time plus the
// median, 99th percentile and 99.9th percentile of the CPU time, in
// milliseconds, and the longest CPU time of deltas that saved and of those
// that did not. CPU time is what the interface thread itself spends; wall time
// adds what a loaded machine takes away from it. The longest stall is also
// split into user and system CPU time (with the times the thread waited of
// its own accord, e.g. for the disk), to tell our own work from the kernel's
// file writing. The kernel splits a thread's CPU time into user and system
// by sampling at its clock tick (and rescales the running totals), so one
// short delta's split can read all-user or all-system; the mean split over
// all saving deltas is the dependable figure.
// The saves that started the write-ahead journal afresh (its header's salt
// changed) are counted apart, since such a save also syncs the journal file;
// the journal file's largest size shows whether it kept starting over.
// Targets: at least 20,000 deltas/s; no delta over 4 ms of CPU time.
#include "bench/BenchIterations.h"
#include "bench/ChatBenchSupport.h"
#include "oru/Chat/ChatSession.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

#include <sys/resource.h>
#include <time.h>

namespace {

constexpr qsizetype kAnswerUnits = 100 * 1024;

// CPU time this thread has used, in milliseconds.
double threadCpuMs()
{
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// User and system CPU time this thread has used, in milliseconds, and how
// often it gave up the processor to wait.
struct ThreadUsage
{
    double userMs = 0;
    double sysMs = 0;
    long waits = 0;
};

ThreadUsage threadUsage()
{
    rusage ru{};
    getrusage(RUSAGE_THREAD, &ru);
    auto ms = [](const timeval &tv) { return double(tv.tv_sec) * 1e3 + double(tv.tv_usec) / 1e3; };
    return {ms(ru.ru_utime), ms(ru.ru_stime), ru.ru_nvcsw};
}

// The salt in the write-ahead journal's header: it changes whenever a writer
// starts the journal over from its beginning.
QByteArray journalSalt(const QString &walPath)
{
    QFile f(walPath);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.read(24).mid(16);
}

// The value at fraction q of sorted samples.
double quantile(std::vector<double> &samples, double q)
{
    if (samples.empty())
        return 0;
    const auto at = std::min(samples.size() - 1, size_t(q * double(samples.size())));
    std::nth_element(samples.begin(), samples.begin() + qsizetype(at), samples.end());
    return samples[at];
}

void BM_ApplyStreamedDeltas(benchmark::State &state)
{
    const int deltaSize = int(state.range(0));
    const int historyMessages = int(state.range(1));
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("bench.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    auto &context = container->mainContext();
    const QString walPath = dir.filePath(QStringLiteral("bench.store-wal"));
    auto conversation = ChatBench::insertLongChat(context, historyMessages);

    const QString answerText = ChatBench::filler(kAnswerUnits, 7);
    QList<OruAPI::StreamEvent::Delta> deltas;
    for (qsizetype at = 0, i = 0; at < answerText.size(); at += deltaSize, ++i)
        deltas.append(OruAPI::StreamEvent::Delta{i, answerText.mid(at, deltaSize)});

    double longestWallMs = 0;
    double longestCpuMs = 0;
    // Split by whether the delta saved, to tell the store's share from the session's.
    double longestSavingCpuMs = 0;
    double longestOtherCpuMs = 0;
    // The longest stall's split.
    ThreadUsage longestSplit;
    ThreadUsage savingTotal;
    qint64 saves = 0;
    double longestRestartCpuMs = 0;
    double longestRestartWallMs = 0;
    qint64 restarts = 0;
    qint64 journalPeakBytes = 0;
    std::vector<double> cpuSamples;
    std::vector<double> wallSamples;
    qint64 applied = 0;
    double appliedSeconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
        answer->setResearchStatus(QStringLiteral("Searching"));
        context.insert(answer);
        answer->setConversation(conversation);
        context.save();
        // A view observing the answer, as the transcript does.
        qint64 observed = 0;
        QObject::connect(answer.get(), &Message::contentChanged, [&observed] { ++observed; });
        state.ResumeTiming();

        int sinceSave = 0;
        QByteArray salt = journalSalt(walPath);
        double unmeasuredSeconds = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const auto &delta : deltas) {
            const ThreadUsage usageBefore = threadUsage();
            const double cpuBefore = threadCpuMs();
            const auto before = std::chrono::steady_clock::now();
            ChatSession::applyDelta(*answer, delta, sinceSave);
            const auto after = std::chrono::steady_clock::now();
            const double cpu = threadCpuMs() - cpuBefore;
            const ThreadUsage usageAfter = threadUsage();
            const ThreadUsage used{usageAfter.userMs - usageBefore.userMs, usageAfter.sysMs - usageBefore.sysMs,
                                   usageAfter.waits - usageBefore.waits};
            cpuSamples.push_back(cpu);
            if (cpu > longestCpuMs) {
                longestCpuMs = cpu;
                longestSplit = used;
            }
            if (sinceSave == 0) {
                savingTotal.userMs += used.userMs;
                savingTotal.sysMs += used.sysMs;
                savingTotal.waits += used.waits;
                ++saves;
                // Read outside the measured span, and left out of the rate.
                const auto readStart = std::chrono::steady_clock::now();
                journalPeakBytes = std::max(journalPeakBytes, QFileInfo(walPath).size());
                QByteArray now = journalSalt(walPath);
                if (now != salt) {
                    ++restarts;
                    longestRestartCpuMs = std::max(longestRestartCpuMs, cpu);
                    longestRestartWallMs = std::max(longestRestartWallMs,
                                                    std::chrono::duration<double, std::milli>(after - before).count());
                    salt = std::move(now);
                }
                unmeasuredSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - readStart).count();
            }
            double &longestOfKind = sinceSave == 0 ? longestSavingCpuMs : longestOtherCpuMs;
            longestOfKind = std::max(longestOfKind, cpu);
            const double wall = std::chrono::duration<double, std::milli>(after - before).count();
            wallSamples.push_back(wall);
            longestWallMs = std::max(longestWallMs, wall);
        }
        appliedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() - unmeasuredSeconds;
        applied += deltas.size();

        state.PauseTiming();
        benchmark::DoNotOptimize(observed);
        if (answer->content().size() != answerText.size())
            state.SkipWithError("the answer text is incomplete");
        context.remove(answer.get());
        context.save();
        state.ResumeTiming();
    }
    state.counters["deltas_per_s"] = appliedSeconds > 0 ? double(applied) / appliedSeconds : 0;
    state.counters["longest_cpu_ms"] = longestCpuMs;
    state.counters["longest_cpu_user_ms"] = longestSplit.userMs;
    state.counters["longest_cpu_sys_ms"] = longestSplit.sysMs;
    state.counters["longest_cpu_waits"] = double(longestSplit.waits);
    state.counters["saving_mean_user_ms"] = saves ? savingTotal.userMs / double(saves) : 0;
    state.counters["saving_mean_sys_ms"] = saves ? savingTotal.sysMs / double(saves) : 0;
    state.counters["saving_waits"] = double(savingTotal.waits);
    state.counters["journal_restarts"] = double(restarts);
    state.counters["journal_peak_mb"] = double(journalPeakBytes) / (1024.0 * 1024.0);
    state.counters["longest_restart_cpu_ms"] = longestRestartCpuMs;
    state.counters["longest_restart_wall_ms"] = longestRestartWallMs;
    state.counters["longest_wall_ms"] = longestWallMs;
    state.counters["p99_wall_ms"] = quantile(wallSamples, 0.99);
    state.counters["longest_saving_cpu_ms"] = longestSavingCpuMs;
    state.counters["longest_other_cpu_ms"] = longestOtherCpuMs;
    state.counters["p50_cpu_ms"] = quantile(cpuSamples, 0.5);
    state.counters["p99_cpu_ms"] = quantile(cpuSamples, 0.99);
    state.counters["p999_cpu_ms"] = quantile(cpuSamples, 0.999);
    state.counters["deltas_per_answer"] = double(deltas.size());
}

BENCHMARK(BM_ApplyStreamedDeltas)
    ->ArgNames({"delta", "history"})
    ->ArgsProduct({{4, 20, 80}, {200, 1000}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(OruBench::iterations(5));

} // namespace

ORU_QT_BENCHMARK_MAIN();
