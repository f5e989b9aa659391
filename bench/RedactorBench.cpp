// Redacting long private context: a few hundred kilobytes of excerpt text, as
// a question with many linked-folder excerpts would send, through the whole
// redactor and through each detector alone, so a slow detector shows by name.
//
// Four texts: ordinary prose with personal values scattered in it, long runs
// of digits and separators (tables, logs, hashes), many runs of e-mail-like
// characters with no domain after them, and one run as long as the text with
// an "@" at its end — the shapes that make a careless pattern backtrack
// without end. Each is about 300 KB.
// Target: time growing linearly with the text, and ordinary prose of this
// size under a second through the whole redactor in a release build. The
// phone-number library dominates: it spends about half a millisecond on every
// number-like run it examines, so a text that is nothing but digit groups
// takes a few seconds (about 3 s here); every other detector stays in the
// tens of milliseconds.
#include "oru/Privacy/Redactor.h"
#include "oru/Privacy/RedactorAddress.h"
#include "oru/Privacy/RedactorNames.h"
#include "oru/Privacy/RedactorPatterns.h"
#include "oru/Privacy/RedactorPhone.h"

#include <benchmark/benchmark.h>

#include <functional>

namespace {

constexpr qsizetype kTextSize = 300'000;

QString repeatedTo(const QString &piece, qsizetype size)
{
    return piece.repeated(static_cast<int>(size / piece.size()) + 1).first(size);
}

QString prose()
{
    return repeatedTo(QStringLiteral("Notes from Monday: Ada Lovelace (ada@example.com, 415-555-0132) asked about "
                                     "invoice 2024-118 and sent 4111 1111 1111 1111 to 221B Baker Street, London "
                                     "NW1 6XE. Иван Петров 📄 wrote from 10.0.0.7; SSN 123-45-6789 is on file. "),
                      kTextSize);
}

QString digitRuns()
{
    return repeatedTo(QStringLiteral("1234-5678 9012 3456-7890 1234 5678.9012.3456 00:11:22:33:44:55 "), kTextSize);
}

QString addressLikeRuns()
{
    return repeatedTo(QStringLiteral("user.name+tag_without_domain%more.chars-and.more "), kTextSize);
}

// One run of local-part characters as long as the text, with an "@" and no
// domain at its end.
QString oneLongRun()
{
    return QString(kTextSize - 2, u'a') + QStringLiteral("@!");
}

QString textFor(int which)
{
    switch (which) {
    case 0:
        return prose();
    case 1:
        return digitRuns();
    case 2:
        return addressLikeRuns();
    default:
        return oneLongRun();
    }
}

const char *nameOf(int which)
{
    static const char *const names[] = {"prose", "digit runs", "e-mail-like runs", "one long run before @"};
    return names[which];
}

void runOn(benchmark::State &state, const std::function<size_t(const QString &)> &work)
{
    const QString text = textFor(static_cast<int>(state.range(0)));
    state.SetLabel(nameOf(static_cast<int>(state.range(0))));
    size_t found = 0;
    for (auto _ : state) {
        found = work(text);
        benchmark::DoNotOptimize(found);
    }
    state.counters["found"] = static_cast<double>(found);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * text.size() * 2);
}

void BM_WholeRedaction(benchmark::State &state)
{
    Redactor::Options options;
    options.phoneRegion = QStringLiteral("US");
    runOn(state, [&options](const QString &text) {
        Redactor::Ledger ledger;
        return static_cast<size_t>(Redactor::redact(text, ledger, options).counts.size());
    });
}

template <std::vector<Redactor::Span> (*Detector)(const QString &)>
void BM_Detector(benchmark::State &state)
{
    runOn(state, [](const QString &text) { return Detector(text).size(); });
}

void BM_PhoneLibrary(benchmark::State &state)
{
    runOn(state, [](const QString &text) { return Redactor::libraryPhoneSpans(text, QStringLiteral("US")).size(); });
}

void BM_Names(benchmark::State &state)
{
    runOn(state, [](const QString &text) { return Redactor::nameSpans(text, {}).size(); });
}

#define ORU_TEXTS ->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Unit(benchmark::kMillisecond)

BENCHMARK(BM_WholeRedaction) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::ssnSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::ibanSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::cardSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::emailSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::accountSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::idSpans>) ORU_TEXTS;
BENCHMARK(BM_PhoneLibrary) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::dottedPhoneSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::ipSpans>) ORU_TEXTS;
BENCHMARK(BM_Detector<Redactor::addressSpans>) ORU_TEXTS;
BENCHMARK(BM_Names) ORU_TEXTS;

} // namespace

BENCHMARK_MAIN();
