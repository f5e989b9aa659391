// Hiding secret values in large tool output: 1, 8 and 32 MB of log-like
// text with 1, 10 or 100 secret values (24–64 bytes each), a few of them
// planted in the text. Scrubbed in one call, and streamed in 4 KB chunks as a
// command's output arrives. Reports bytes per second. Target: over 200 MB/s
// in Release, whatever the number of values (the time grows with the output
// only).
//
// For comparison, "PerValueSearch" looks for each value separately with
// memmem over the whole output (the obvious approach), and the adversarial
// runs feed a long run of one letter against values that nearly match it
// everywhere, where position-by-position comparison does the most work.
#include "oru/Privacy/SecretScrubStream.h"
#include "oru/Privacy/SecretScrubber.h"

#include <benchmark/benchmark.h>

#include <QRandomGenerator>

#include <cstring>
#include <iterator>

namespace {

constexpr qsizetype kMB = 1024 * 1024;
constexpr qsizetype kChunk = 4096;

QStringList secretValues(int count)
{
    QRandomGenerator rng(42);
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-";
    QStringList values;
    for (int i = 0; i < count; ++i) {
        QString v;
        const int length = 24 + rng.bounded(41);
        for (int j = 0; j < length; ++j)
            v += QChar::fromLatin1(alphabet[rng.bounded(int(sizeof(alphabet) - 1))]);
        values << v;
    }
    return values;
}

// Lines of words, numbers and paths, with one of the values planted about
// every 64 KB.
QByteArray logText(qsizetype size, const QStringList &values)
{
    QRandomGenerator rng(7);
    static const char *words[] = {"INFO", "fetch", "GET", "/usr/lib/x86_64-linux-gnu", "200", "token=", "user", "ok",
                                  "error:", "retrying", "request", "cache", "hit", "miss", "{\"id\":", "}"};
    QByteArray text;
    text.reserve(size + 256);
    qsizetype nextPlant = 64 * 1024;
    while (text.size() < size) {
        text += words[rng.bounded(int(std::size(words)))];
        text += rng.bounded(12) == 0 ? '\n' : ' ';
        if (text.size() >= nextPlant && !values.isEmpty()) {
            text += values.at(rng.bounded(int(values.size()))).toUtf8();
            text += '\n';
            nextPlant += 64 * 1024;
        }
    }
    text.truncate(size);
    return text;
}

struct Input
{
    SecretScrubber scrubber;
    QByteArray text;
};

Input logInput(const benchmark::State &state)
{
    const QStringList values = secretValues(int(state.range(1)));
    return {SecretScrubber(values), logText(state.range(0) * kMB, values)};
}

// A run of 'a' against values of 'a's ending in a different letter each.
Input adversarialInput(const benchmark::State &state)
{
    QStringList values;
    for (int i = 0; i < state.range(1); ++i)
        values << QString(32 + i % 32, u'a') + QChar(u'A' + i % 26);
    return {SecretScrubber(values), QByteArray(state.range(0) * kMB, 'a')};
}

void oneShot(benchmark::State &state, const Input &input)
{
    for (auto _ : state) {
        QByteArray out = input.scrubber.scrub(input.text);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(state.iterations() * input.text.size());
}

void streamed(benchmark::State &state, const Input &input)
{
    for (auto _ : state) {
        SecretScrubStream stream(input.scrubber);
        qsizetype sent = 0;
        for (qsizetype at = 0; at < input.text.size(); at += kChunk)
            sent += stream.feed(input.text.mid(at, kChunk)).size();
        sent += stream.finish().size();
        benchmark::DoNotOptimize(sent);
    }
    state.SetBytesProcessed(state.iterations() * input.text.size());
}

void perValueSearch(benchmark::State &state, const Input &input)
{
    for (auto _ : state) {
        qsizetype found = 0;
        for (const QByteArray &needle : input.scrubber.needles()) {
            const char *at = input.text.constData();
            const char *end = at + input.text.size();
            while (const void *hit = memmem(at, size_t(end - at), needle.constData(), size_t(needle.size()))) {
                ++found;
                at = static_cast<const char *>(hit) + 1;
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(state.iterations() * input.text.size());
}

void BM_OneShot(benchmark::State &state) { oneShot(state, logInput(state)); }
void BM_Streamed4K(benchmark::State &state) { streamed(state, logInput(state)); }
void BM_PerValueSearch(benchmark::State &state) { perValueSearch(state, logInput(state)); }
void BM_AdversarialOneShot(benchmark::State &state) { oneShot(state, adversarialInput(state)); }
void BM_AdversarialStreamed4K(benchmark::State &state) { streamed(state, adversarialInput(state)); }
void BM_AdversarialPerValueSearch(benchmark::State &state) { perValueSearch(state, adversarialInput(state)); }

void sizesAndCounts(benchmark::internal::Benchmark *b)
{
    for (int mb : {1, 8, 32})
        for (int values : {1, 10, 100})
            b->Args({mb, values});
    b->Unit(benchmark::kMillisecond);
}

void adversarialSizes(benchmark::internal::Benchmark *b)
{
    for (int values : {1, 100})
        b->Args({8, values});
    b->Unit(benchmark::kMillisecond);
}

} // namespace

BENCHMARK(BM_OneShot)->Apply(sizesAndCounts);
BENCHMARK(BM_Streamed4K)->Apply(sizesAndCounts);
BENCHMARK(BM_PerValueSearch)->Apply(sizesAndCounts);
BENCHMARK(BM_AdversarialOneShot)->Apply(adversarialSizes);
BENCHMARK(BM_AdversarialStreamed4K)->Apply(adversarialSizes);
BENCHMARK(BM_AdversarialPerValueSearch)->Apply(adversarialSizes);

BENCHMARK_MAIN();
