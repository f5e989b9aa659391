// The chat index search recall makes for every question, against the bare
// full-text query it wraps, on the same rows in the same run: 2,000
// conversations of 20 indexed messages each (40,000 rows, about 60 words a
// message) in a private in-memory store.
//
// - RawMatch: the FTS5 query alone ("SELECT rowid FROM chat WHERE chat MATCH ?
//   ORDER BY rank LIMIT 400"), stepped to the end.
// - IndexSearch: ChatIndex search as recall runs it: the match expression,
//   the guard, the joined statement, row decoding and the forgotten filter.
// - RecallMake: the whole candidate read of a question (search, titles and
//   the newest rows of title-matched conversations) and the pick.
//
// Each times every call itself and reports p50, p95 and the slowest call in
// milliseconds as counters. Target: the index search within a few
// milliseconds of the raw query at p95, and the whole recall well under
// 100 ms, so a question is not held up.
#include "bench/BenchIterations.h"
#include "oru/History/ChatIndexSearch.h"
#include "oru/History/ChatIndexStore.h"
#include "oru/History/RecallPlan.h"
#include "oru/Platform/TextSearch.h"
#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QTimeZone>

#include <algorithm>
#include <chrono>
#include <memory>
#include <random>
#include <vector>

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

// The index every benchmark reads, built once.
ChatIndexStore &store()
{
    static const std::unique_ptr<ChatIndexStore> built = [] {
        auto made = ChatIndexStore::open(std::nullopt);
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
        return made;
    }();
    return *built;
}

std::unique_ptr<ChatIndexSearch::GuardedReads> reads()
{
    return std::make_unique<ChatIndexSearch::GuardedReads>(
        [] { return ChatIndexSearch::ReadView{true, 1, {}, {}}; },
        ChatIndexSearch::performOn<ChatIndexRow>(&store()), ChatIndexSearch::performOn<ChatIndexTitle>(&store()));
}

const QStringList &questions()
{
    static const QStringList list{QStringLiteral("what grinder for espresso"), QStringLiteral("hotel budget in Zürich"),
                                  QStringLiteral("project deadline w12"), QStringLiteral("garden recipe w200 w7")};
    return list;
}

void BM_RawMatch(benchmark::State &state)
{
    ChatIndexStore &index = store();
    Latencies latencies;
    qsizetype at = 0;
    for (auto _ : state) {
        const QString expression = ChatIndexSearch::matchExpression(TextSearch::terms(questions().at(at++ % questions().size())));
        latencies.time([&] {
            auto statement = index.prepare("SELECT rowid FROM chat WHERE chat MATCH ? ORDER BY rank LIMIT 400", {expression});
            int rows = 0;
            while (statement.step())
                ++rows;
            benchmark::DoNotOptimize(rows);
        });
    }
    latencies.report(state, {50, 95});
}

void BM_IndexSearch(benchmark::State &state)
{
    const auto index = reads();
    Latencies latencies;
    qsizetype at = 0;
    for (auto _ : state) {
        const QSet<QString> terms = TextSearch::terms(questions().at(at++ % questions().size()));
        latencies.time([&] { benchmark::DoNotOptimize(index->search(terms, std::nullopt)); });
    }
    latencies.report(state, {50, 95});
}

void BM_RecallMake(benchmark::State &state)
{
    const auto index = reads();
    Latencies latencies;
    qsizetype at = 0;
    for (auto _ : state) {
        const QString question = questions().at(at++ % questions().size());
        latencies.time([&] {
            const auto made = RecallPlan::makeFrom(question, std::nullopt, *index);
            benchmark::DoNotOptimize(made->pick(question, std::nullopt, QTimeZone::utc()));
        });
    }
    latencies.report(state, {50, 95});
}

} // namespace

BENCHMARK(BM_RawMatch)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(200));
BENCHMARK(BM_IndexSearch)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(200));
BENCHMARK(BM_RecallMake)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(50));

ORU_QT_BENCHMARK_MAIN();
