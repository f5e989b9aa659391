// Parsing and decoding an answer stream: split a body into lines, then turn
// each line into an event with the stream's line parser (one JSON parse and
// one decode per data line). Target: at least 100,000 "delta" events per
// second on one core.
#include "oru/Client/AnswerStream.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

namespace {

// A realistic body: "event: delta" + "data: {...}" + a blank line per delta,
// with answer-sized text pieces (some with escapes and non-ASCII), and a
// keep-alive comment now and then.
QByteArray makeBody(int deltas)
{
    static const char *pieces[] = {
        "The ", "answer ", "is ", "forty-two, ", "as ", "computed ", "by ", "Deep ", "Thought ",
        "after ", "7.5 million years.\\n\\n", "Citations [1], [2] ", "caf\\u00e9 ", "naïve ", "\\\"quoted\\\" ",
    };
    constexpr int pieceCount = int(sizeof(pieces) / sizeof(pieces[0]));
    QByteArray body;
    body.reserve(qsizetype(deltas) * 64);
    body += "event: status\ndata: {\"text\":\"Searching the web\"}\n\n";
    for (int i = 0; i < deltas; ++i) {
        if (i % 200 == 0)
            body += ": keep-alive\n\n";
        body += "event: delta\ndata: {\"i\":";
        body += QByteArray::number(i);
        body += ",\"text\":\"";
        body += pieces[i % pieceCount];
        body += "\"}\n\n";
    }
    return body;
}

// Splits at LF, CR and CR LF, skipping empty lines, as the session does.
template<class F>
void forEachLine(const QByteArray &body, F &&handle)
{
    const char *data = body.constData();
    const qsizetype n = body.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r')
            continue;
        if (i > start)
            handle(QByteArrayView(data + start, i - start));
        if (c == '\r' && i + 1 < n && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    if (start < n)
        handle(QByteArrayView(data + start, n - start));
}

void BM_ParseAndDecodeDeltas(benchmark::State &state)
{
    const int deltas = int(state.range(0));
    const QByteArray body = makeBody(deltas);
    int64_t events = 0;
    for (auto _ : state) {
        OruAPI::StreamLineParser parser;
        int64_t produced = 0;
        forEachLine(body, [&](QByteArrayView line) {
            // Each line is copied once, as it is when it arrives from the network.
            QByteArray owned(line.data(), line.size());
            if (auto event = parser.handleLine(owned)) {
                benchmark::DoNotOptimize(event);
                ++produced;
            }
        });
        events += produced;
    }
    state.counters["events/s"] = benchmark::Counter(double(events), benchmark::Counter::kIsRate);
    state.SetBytesProcessed(int64_t(state.iterations()) * body.size());
}
BENCHMARK(BM_ParseAndDecodeDeltas)->Arg(10000)->Unit(benchmark::kMillisecond);

// The decoder alone on an already parsed object.
void BM_DecodeDelta(benchmark::State &state)
{
    const Json::Value object = Json::parse(R"({"i":12345,"text":"forty-two, as computed "})");
    for (auto _ : state) {
        auto event = OruAPI::decodeStreamEvent("delta", object);
        benchmark::DoNotOptimize(event);
    }
    state.counters["events/s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_DecodeDelta);

} // namespace

BENCHMARK_MAIN();
