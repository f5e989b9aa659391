// Applying a streamed answer on the main thread: a 100 KB answer arrives as
// deltas that the chat session writes into its Message one by one (progress
// line cleared, text appended, cursor moved, observers told), saving the
// store every 20 deltas, exactly as ChatSession::applyDelta does while a
// stream is read. The conversation already holds 200 messages in an on-disk
// store. Reports deltas per second and the longest main-thread stall (one
// applied delta, its save included) in milliseconds.
// Targets: at least 20,000 deltas/s; no stall over 8 ms.
#include "OruMac/Chat/ChatSession.h"
#include "OruMac/Chat/Conversation.h"
#include "OruMac/Chat/Message.h"
#include "OruMac/Chat/StoreContainer.h"
#include "bench/ChatBenchSupport.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>

namespace {

constexpr int kHistoryMessages = 200;
constexpr qsizetype kAnswerUnits = 100 * 1024;

void BM_ApplyStreamedDeltas(benchmark::State &state)
{
    const int deltaSize = int(state.range(0));
    QTemporaryDir dir;
    auto container = ModelContainer::open(dir.filePath(QStringLiteral("bench.store")),
                                          StoreContainer::makeSchema(StoreContainer::applicationModelTypes()));
    auto &context = container->mainContext();
    auto conversation = ChatBench::insertLongChat(context, kHistoryMessages);

    const QString answerText = ChatBench::filler(kAnswerUnits, 7);
    QList<OruAPI::StreamEvent::Delta> deltas;
    for (qsizetype at = 0, i = 0; at < answerText.size(); at += deltaSize, ++i)
        deltas.append(OruAPI::StreamEvent::Delta{i, answerText.mid(at, deltaSize)});

    double longestMs = 0;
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
        const auto start = std::chrono::steady_clock::now();
        for (const auto &delta : deltas) {
            const auto before = std::chrono::steady_clock::now();
            ChatSession::applyDelta(*answer, delta, sinceSave);
            const auto after = std::chrono::steady_clock::now();
            longestMs = std::max(longestMs, std::chrono::duration<double, std::milli>(after - before).count());
        }
        appliedSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
    state.counters["longest_stall_ms"] = longestMs;
    state.counters["deltas_per_answer"] = double(deltas.size());
}

BENCHMARK(BM_ApplyStreamedDeltas)->Arg(4)->Arg(20)->Arg(80)->Unit(benchmark::kMillisecond)->Iterations(5);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
