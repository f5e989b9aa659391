// Saving a streamed answer: a conversation already holds 1,000 messages; a
// question and its answer are inserted and saved, then a 100 KB answer
// arrives in small deltas and the answer is saved every 20 deltas (content
// and cursor), as the chat session does. Reports the latency of those saves
// (p50/p99/max in milliseconds, as counters). Target: p99 under 5 ms.
#include "bench/BenchIterations.h"
#include "oru/Chat/Conversation.h"
#include "oru/Chat/Message.h"
#include "oru/Chat/StoreContainer.h"
#include "bench/ChatBenchSupport.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

constexpr int kHistoryMessages = 1000;
constexpr qsizetype kAnswerBytes = 100 * 1024;
constexpr int kDeltasPerSave = 20;

void BM_SaveStreamedAnswer(benchmark::State &state)
{
    const int deltaSize = int(state.range(0));
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("bench.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    auto &ctx = container->mainContext();
    auto conversation = ChatBench::insertLongChat(ctx, kHistoryMessages);
    QCoreApplication::processEvents();

    const QString answerText = ChatBench::filler(int(kAnswerBytes), 7);
    std::vector<double> latencies;
    for (auto _ : state) {
        state.PauseTiming();
        auto question = Message::create(QStringLiteral("user"), QStringLiteral("Tell me everything."), MessageStatus::Done);
        auto answer = Message::create(QStringLiteral("assistant"), QString(), MessageStatus::Streaming);
        question->setConversation(conversation);
        answer->setConversation(conversation);
        ctx.insert(question);
        ctx.insert(answer);
        conversation->markActive();
        ctx.save();
        state.ResumeTiming();

        QString content;
        int delta = 0;
        for (qsizetype at = 0; at < answerText.size(); at += deltaSize) {
            content += QStringView(answerText).mid(at, deltaSize);
            ++delta;
            if (delta % kDeltasPerSave != 0 && at + deltaSize < answerText.size())
                continue;
            answer->setContent(content);
            answer->setCursor(delta);
            const auto start = std::chrono::steady_clock::now();
            ctx.save();
            const auto end = std::chrono::steady_clock::now();
            latencies.push_back(std::chrono::duration<double, std::milli>(end - start).count());
            state.PauseTiming();
            QCoreApplication::processEvents();
            state.ResumeTiming();
        }
        answer->setStatus(MessageStatus::Done);
        ctx.save();
    }

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&latencies](double p) {
        if (latencies.empty())
            return 0.0;
        const size_t i = std::min(latencies.size() - 1, size_t(p * double(latencies.size() - 1) + 0.5));
        return latencies[i];
    };
    state.counters["saves"] = double(latencies.size());
    state.counters["save_p50_ms"] = percentile(0.50);
    state.counters["save_p99_ms"] = percentile(0.99);
    state.counters["save_max_ms"] = latencies.empty() ? 0.0 : latencies.back();
}

} // namespace

// Delta sizes in characters: a typical token chunk and a larger network chunk.
BENCHMARK(BM_SaveStreamedAnswer)->Arg(40)->Arg(400)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(5));

ORU_QT_BENCHMARK_MAIN();
