// Typing into the chat composer: 1,000 characters arrive one keystroke at a
// time at a person's pace (60 to 250 ms apart, about 6.5 characters a second,
// with a backspace now and then), and every keystroke hands the whole draft
// to the draft store exactly as the chat view does when its draft changes.
// Time between keystrokes passes on a manual continuous clock, so the run
// takes milliseconds while the store sees about two and a half minutes of
// typing. The settings file is a real one in a temporary folder.
//
// Reports the time of one keystroke (the store call plus the write it
// triggers when one falls due), the writes of "oru.composerDrafts", the simulated typing time,
// writes per half second of typing, and the most writes that fell into any
// 500 ms window. Target: never more than one write in a 500 ms window.
#include "bench/BenchIterations.h"
#include "oru/Chat/ComposerDrafts.h"
#include "oru/Interface/ChatWindow/Composer/ComposerDraftStore.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/UserDefaults.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kCharacters = 1000;

// The most writes that fall into any 500 ms window (a window starting at each write).
int worstHalfSecond(const std::vector<std::chrono::nanoseconds> &writes)
{
    int worst = 0;
    for (auto it = writes.begin(); it != writes.end(); ++it)
        worst = std::max(worst, int(std::lower_bound(it, writes.end(), *it + 500ms) - it));
    return worst;
}

void BM_TypeIntoComposer(benchmark::State &state)
{
    QTemporaryDir home;
    FileUserDefaults defaults(home.filePath(QStringLiteral("defaults.json")));
    ManualClock clock;
    const QString key = QString::fromLatin1(ComposerDrafts::kDefaultsKey);
    const QUuid conversation = QUuid::createUuid();

    std::vector<std::chrono::nanoseconds> writeTimes;
    QObject::connect(&defaults, &UserDefaults::changed, &defaults, [&](const QString &changed) {
        if (changed == key)
            writeTimes.push_back(clock.now());
    });

    std::chrono::nanoseconds typingTime{0}, keystrokeCpu{0};
    std::vector<std::chrono::nanoseconds> typingWrites;
    for (auto _ : state) {
        state.PauseTiming();
        defaults.remove(key);
        writeTimes.clear();
        const auto start = clock.now();
        QRandomGenerator random(42); // the same typist every run
        ComposerDraftStore store(&defaults, &clock);
        QString draft;
        keystrokeCpu = {};
        state.ResumeTiming();

        int typed = 0;
        while (typed < kCharacters) {
            if (!draft.isEmpty() && random.bounded(10) == 0) {
                draft.chop(1); // a correction
            } else {
                draft += QChar(u'a' + random.bounded(26));
                ++typed;
            }
            const auto before = std::chrono::steady_clock::now();
            store.store(conversation, draft);
            keystrokeCpu += std::chrono::steady_clock::now() - before;
            state.PauseTiming();
            // The pause before the next keystroke; a write that falls due runs in it.
            const auto pause = std::chrono::milliseconds(60 + random.bounded(191));
            const auto woke = std::chrono::steady_clock::now();
            clock.advance(pause);
            QCoreApplication::processEvents();
            keystrokeCpu += std::chrono::steady_clock::now() - woke;
            state.ResumeTiming();
        }
        state.PauseTiming();
        typingTime = clock.now() - start;
        typingWrites = writeTimes;
        // The window closes: what is still held is written at once.
        store.flush();
        if (ComposerDrafts::load(defaults).value(ComposerDrafts::keyFor(conversation)) != draft)
            state.SkipWithError("the stored draft is not what was typed");
        if (worstHalfSecond(typingWrites) > 1)
            state.SkipWithError("more than one write in a 500 ms window of typing");
        state.ResumeTiming();
    }
    const double halfSeconds = std::chrono::duration<double>(typingTime).count() * 2;
    state.counters["keystroke_us"] = std::chrono::duration<double, std::micro>(keystrokeCpu).count() / kCharacters;
    state.counters["writes"] = double(writeTimes.size());
    state.counters["typing_s"] = std::chrono::duration<double>(typingTime).count();
    state.counters["writes_per_half_s"] = halfSeconds > 0 ? double(typingWrites.size()) / halfSeconds : 0;
    state.counters["worst_500ms_window"] = worstHalfSecond(typingWrites);
}
BENCHMARK(BM_TypeIntoComposer)->Unit(benchmark::kMillisecond)->Iterations(OruBench::iterations(5));

} // namespace

ORU_QT_BENCHMARK_MAIN();
