// The chat index reads recall makes for every question, as the app makes
// them: the app's own index service on its database file on disk (2,000
// conversations of 20 indexed messages each, 40,000 rows of about 60 words,
// written through the store's own inserts into a temporary folder), against
// the bare full-text query on the same file in the same run.
//
// Each iteration asks one question of a fixed table and times three events,
// one after the other, so the floor and what it is compared with share the
// machine's load:
// - raw: the floor, the FTS5 query alone ("SELECT rowid FROM chat WHERE chat
//   MATCH ? ORDER BY rank LIMIT 400") on a connection of its own to the same
//   file, stepped to the end;
// - search: the index's match read as recall runs it (the match expression,
//   the guard around the read, the rows with their titles, the forgotten
//   filter), through the service;
// - recall: the whole recall step of a question, what the memory planner
//   waits for on its worker: the trust check, every candidate read (matches,
//   titles, the newest rows of the conversations the question names) and the
//   pick.
//
// Per event, counters <event>_p50_ms, _p95_ms, _p99_ms and _max_ms of wall
// time, and search_over_raw_p95, the search's p95 over the floor's. Budgets:
// the search within 1.1 times the floor at p95, the recall step at most
// 100 ms at p95. On a machine busy with other work the wall times wander with
// it; <event>_cpu_p50_ms and _cpu_p95_ms, the thread's own processor time,
// wander less.
#include "bench/BenchIterations.h"
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"
#include "oru/History/ChatIndexDatabase.h"
#include "oru/History/ChatIndexSearch.h"
#include "oru/History/ChatIndexService.h"
#include "oru/History/ChatIndexStore.h"
#include "oru/History/RecallPlan.h"
#include "oru/Platform/TextSearch.h"

#include <benchmark/benchmark.h>

#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <utility>

#include <time.h>

namespace {

constexpr int kConversations = 2000;
constexpr int kMessagesEach = 20;
constexpr int kWordsEach = 60;

const QStringList &vocabulary()
{
    static const QStringList words = [] {
        QStringList list{QStringLiteral("espresso"), QStringLiteral("grinder"), QStringLiteral("flight"),
                         QStringLiteral("Zürich"),   QStringLiteral("hotel"),   QStringLiteral("budget"),
                         QStringLiteral("rent"),     QStringLiteral("project"), QStringLiteral("deadline"),
                         QStringLiteral("café"),     QStringLiteral("recipe"),  QStringLiteral("garden"),
                         QStringLiteral("the"),      QStringLiteral("and"),     QStringLiteral("for"),
                         QStringLiteral("with")};
        // A long tail of rarer words, as real chats have.
        for (int n = 0; n < 3000; ++n)
            list.append(QStringLiteral("w%1").arg(n));
        return list;
    }();
    return words;
}

// The index file, written once per run through the store's own inserts and
// closed again, so the service opens it as the app does at start.
struct IndexFile
{
    QTemporaryDir folder;
    QString path;

    IndexFile()
    {
        if (!folder.isValid()) {
            std::fprintf(stderr, "no temporary folder for the index\n");
            std::abort();
        }
        path = folder.filePath(QString::fromLatin1(ChatIndexDatabase::kFileName));
        auto made = ChatIndexStore::open(path);
        made->createSchema();
        std::mt19937 rng(19);
        // Common words come up far more often than the tail.
        std::geometric_distribution<int> pick(0.01);
        const QStringList &words = vocabulary();
        const QDateTime start = QDateTime::fromSecsSinceEpoch(1'700'000'000, Qt::UTC);
        made->transaction([&] {
            for (int c = 0; c < kConversations; ++c) {
                const QUuid conversation = QUuid::createUuid();
                const QString title = QStringLiteral("%1 %2").arg(words.at(c % 12), words.at(16 + c));
                for (int m = 0; m < kMessagesEach; ++m) {
                    QStringList text;
                    for (int w = 0; w < kWordsEach; ++w)
                        text.append(words.at(std::min<int>(pick(rng), int(words.size()) - 1)));
                    made->insertRow(ChatIndexRow{conversation, QUuid::createUuid(),
                                                 m % 2 ? QStringLiteral("assistant") : QStringLiteral("user"), title,
                                                 start.addSecs(c * 600 + m), text.join(u' ')});
                }
            }
        });
        made->execute("PRAGMA wal_checkpoint(TRUNCATE)");
    }
};

const IndexFile &indexFile()
{
    static const IndexFile file;
    return file;
}

const QStringList &questions()
{
    static const QStringList list{QStringLiteral("what grinder for espresso"), QStringLiteral("hotel budget in Zürich"),
                                  QStringLiteral("project deadline w12"), QStringLiteral("garden recipe w200 w7")};
    return list;
}

// Wall time and the calling thread's processor time of each call.
class Event
{
public:
    template <typename Call>
    void time(Call &&call)
    {
        const double cpuBefore = threadCpuMilliseconds();
        m_wall.time(std::forward<Call>(call));
        m_cpu.add(threadCpuMilliseconds() - cpuBefore);
    }

    void report(benchmark::State &state, const std::string &name)
    {
        m_wall.report(state, {50, 95, 99}, name + "_");
        state.counters[name + "_cpu_p50_ms"] = m_cpu.percentile(0.5);
        state.counters[name + "_cpu_p95_ms"] = m_cpu.percentile(0.95);
    }

    double wallP95() { return m_wall.percentile(0.95); }

private:
    Latencies m_wall;
    Latencies m_cpu;
};

void BM_RecallReads(benchmark::State &state)
{
    const IndexFile &file = indexFile();
    // The service as the app makes it: its path, not inert, the live opener.
    ChatIndexService service(file.path, false, &ChatIndexStore::open);
    const std::unique_ptr<ChatIndexStore> bare = ChatIndexStore::open(file.path);
    const QTimeZone zone = QTimeZone::utc();

    // The search through the service's own guarded reads, as makeRecall lends them.
    const std::unique_ptr<ChatIndexReads> reads = service.recallReads();
    Event raw;
    Event search;
    Event recall;
    qsizetype at = 0;
    qsizetype found = 0;
    for (auto _ : state) {
        const QString question = questions().at(at++ % questions().size());
        const QSet<QString> terms = TextSearch::terms(question);
        const QString expression = ChatIndexSearch::matchExpression(terms);
        raw.time([&] {
            auto statement = bare->prepare("SELECT rowid FROM chat WHERE chat MATCH ? ORDER BY rank LIMIT 400",
                                           {expression});
            int rows = 0;
            while (statement.step())
                ++rows;
            benchmark::DoNotOptimize(rows);
        });
        search.time([&] {
            const QList<ChatIndexRow> rows = reads->search(terms, std::nullopt);
            found += rows.size();
            benchmark::DoNotOptimize(rows);
        });
        recall.time([&] {
            const ChatIndexState before = service.state();
            if (!ChatIndex::isTrusted(before, service))
                state.SkipWithError("the index is not trusted");
            const auto made = service.makeRecall(question, std::nullopt);
            const ChatIndexState after = service.state();
            benchmark::DoNotOptimize(after);
            const QList<RecallPlan::Picked> picks = RecallPlan::pick(question, made, std::nullopt, zone);
            if (picks.isEmpty())
                state.SkipWithError("recall picked nothing");
            benchmark::DoNotOptimize(picks);
        });
    }
    if (found == 0)
        state.SkipWithError("the search found nothing");
    raw.report(state, "raw");
    search.report(state, "search");
    recall.report(state, "recall");
    const double floor = raw.wallP95();
    state.counters["search_over_raw_p95"] = floor > 0 ? search.wallP95() / floor : 0.0;
}

} // namespace

BENCHMARK(BM_RecallReads)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(200));

ORU_QT_BENCHMARK_MAIN();
