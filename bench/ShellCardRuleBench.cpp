// The approval rule at the edges of its bounds: each case is a command of
// about 8,000 UTF-16 units built to push one limit (steps, nesting, folders,
// work). The rule runs on the errand's task before every shell command, so
// its worst case is what a person could wait for before a card appears.
#include "oru/Shell/Analysis/TaskShellCardRule.h"

#include <benchmark/benchmark.h>

#include <QStringList>

namespace {

const QString sandbox = QStringLiteral("/home/a/.local/share/oru/sandbox/workspace");

QString fill(const QString &head, const QString &piece, const QString &separator)
{
    QString out = head;
    while (out.size() + separator.size() + piece.size() <= TaskShellCardRule::maxCommandUnits)
        out += (out.isEmpty() ? QString() : separator) + piece;
    return out;
}

// Up to 2,000 tiny commands: the step limit.
QString manySteps()
{
    return fill(QString(), QStringLiteral("a"), QStringLiteral(";"));
}

// Four levels of eval, each with a long argument list: the depth limit.
QString deepNesting()
{
    return fill(QStringLiteral("eval eval eval eval cat"), QStringLiteral("f"), QStringLiteral(" "));
}

// Five relative cd's reach 32 folders; every later path is judged against all
// of them, on both passes.
QString manyFolders()
{
    return fill(QStringLiteral("cd r0; cd r1; cd r2; cd r3; cd r4; touch"), QStringLiteral("x/y"), QStringLiteral(" "));
}

// Long paths and redirections: the work budget.
QString muchWork()
{
    return fill(QStringLiteral("cd r0; cd r1; cd r2; cd r3; cd r4; echo"),
                QStringLiteral("> a/b/c/d/e/f/g/h/i/j/k/l/m/n/o/p/q/r/s/t/u/v/w/x/y/z"), QStringLiteral(" "));
}

void judge(benchmark::State &state, const QString &command)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(TaskShellCardRule::reason(command, sandbox));
    state.counters["units"] = double(command.size());
    state.SetItemsProcessed(state.iterations());
}

void BM_CardRuleSteps(benchmark::State &state)
{
    judge(state, manySteps());
}
void BM_CardRuleDepth(benchmark::State &state)
{
    judge(state, deepNesting());
}
void BM_CardRuleFolders(benchmark::State &state)
{
    judge(state, manyFolders());
}
void BM_CardRuleWork(benchmark::State &state)
{
    judge(state, muchWork());
}

BENCHMARK(BM_CardRuleSteps)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRuleDepth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRuleFolders)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CardRuleWork)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
