// Starting a command in the sandbox, against starting the same command bare.
//
// "FirstOutput" measures from the call until the command's first output
// byte reaches us: for the sandbox, SandboxSpawn (bubblewrap with its
// namespaces, the proof that the command is confined, the release) and the
// output thread; for the bare start, posix_spawn of the same "zsh -f -c"
// with a pipe. Target: the sandboxed start within 2x of the bare one.
// "FirstOutputSandboxedAhead" is the start through a sandbox made ahead,
// which every command but the first (and those carrying secrets) gets: the
// namespaces are built while nothing waits for them.
//
// "LiveOutput" streams 64 MB of output from a sandboxed command through
// the output thread into a run's buffer (bounded, scrubbed), with no secret
// values and with 10; reports bytes per second.
#include "oru/Shell/Process/SandboxShell.h"
#include "oru/Shell/Process/SandboxSpawn.h"
#include "oru/Shell/Process/TaskShellBuffer.h"
#include "bench/QtBenchmarkMain.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

// Runs a task to its end on this thread's event loop.
template<class T>
void finish(QCoro::Task<T> task)
{
    bool done = false;
    auto waiter = [](QCoro::Task<T> inner, bool *flag) -> QCoro::Task<void> {
        co_await std::move(inner);
        *flag = true;
    };
    waiter(std::move(task), &done);
    while (!done)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Waits (on any thread) for the first output and for the end.
struct Signals
{
    std::mutex lock;
    std::condition_variable changed;
    bool output = false;
    bool closed = false;
    bool exited = false;

    void note(const TaskShellEvent &event)
    {
        {
            std::lock_guard guard(lock);
            output = output || event.kind == TaskShellEvent::Kind::output;
            closed = closed || event.kind == TaskShellEvent::Kind::closed;
            exited = exited || event.kind == TaskShellEvent::Kind::exit
                || event.kind == TaskShellEvent::Kind::exitUnknown;
        }
        changed.notify_all();
    }
    template<class Condition>
    void waitFor(Condition condition)
    {
        std::unique_lock guard(lock);
        changed.wait(guard, [&] { return condition(*this); });
    }
};

struct Sandbox
{
    QTemporaryDir root;
    TaskShellSandbox state;
    QString folder = root.path() + QStringLiteral("/sandbox/workspace");

    Sandbox() { QDir().mkpath(folder); }

    std::shared_ptr<SandboxProcess> spawn(const QString &command, SandboxProcess::Handler handler)
    {
        SandboxSpawn::Request request;
        request.arguments = SandboxShell::shellArguments(command);
        request.folder = folder;
        request.environment = SandboxShell::baseEnvironment(folder);
        request.handler = std::move(handler);
        request.registry = state.registry;
        return SandboxSpawn::spawn(request);
    }
};

void BM_FirstOutputSandboxed(benchmark::State &state)
{
    Sandbox sandbox;
    for (auto _ : state) {
        auto seen = std::make_shared<Signals>();
        auto process = sandbox.spawn(QStringLiteral("echo ready"), [seen](const TaskShellEvent &e) { seen->note(e); });
        seen->waitFor([](const Signals &s) { return s.output; });
        state.PauseTiming();
        seen->waitFor([](const Signals &s) { return s.closed && s.exited; });
        finish(process->dispose());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOutputSandboxed)->Unit(benchmark::kMillisecond)->UseRealTime();

// The usual case after the first command: a sandbox made ahead (made while
// the clock is paused, as the shell makes it after each command) takes the
// command.
void BM_FirstOutputSandboxedAhead(benchmark::State &state)
{
    Sandbox sandbox;
    const QStringList environment = SandboxShell::baseEnvironment(sandbox.folder);
    for (auto _ : state) {
        state.PauseTiming();
        std::unique_ptr<SandboxSpawn::Spare> spare = SandboxSpawn::Spare::prepare({}, sandbox.folder, environment);
        auto seen = std::make_shared<Signals>();
        state.ResumeTiming();
        auto process = spare->release(QStringLiteral("echo ready"), [seen](const TaskShellEvent &e) { seen->note(e); },
                                      sandbox.state.registry, {});
        seen->waitFor([](const Signals &s) { return s.output; });
        state.PauseTiming();
        seen->waitFor([](const Signals &s) { return s.closed && s.exited; });
        finish(process->dispose());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOutputSandboxedAhead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstOutputBare(benchmark::State &state)
{
    QTemporaryDir folder;
    const QByteArray path = folder.path().toLocal8Bit();
    for (auto _ : state) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            state.SkipWithError("pipe failed");
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 1);
        posix_spawn_file_actions_adddup2(&actions, ends[1], 2);
        posix_spawn_file_actions_addchdir_np(&actions, path.constData());
        const char *argv[] = {"/bin/zsh", "-f", "-c", "echo ready", nullptr};
        pid_t pid = -1;
        const int spawned = posix_spawn(&pid, "/bin/zsh", &actions, nullptr, const_cast<char **>(argv), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        char byte;
        const ssize_t got = spawned == 0 ? ::read(ends[0], &byte, 1) : -1;
        state.PauseTiming();
        ::close(ends[0]);
        if (spawned == 0)
            ::waitpid(pid, nullptr, 0);
        if (got != 1) {
            state.SkipWithError("the bare command wrote nothing");
            break;
        }
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstOutputBare)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_LiveOutput(benchmark::State &state)
{
    Sandbox sandbox;
    QStringList secrets;
    for (int i = 0; i < state.range(0); ++i)
        secrets << QStringLiteral("secret-value-%1-0123456789abcdef").arg(i);
    constexpr qint64 kBytes = 64LL * 1024 * 1024;
    for (auto _ : state) {
        auto buffer = std::make_shared<TaskShellBuffer>(SecretScrubber(secrets));
        auto seen = std::make_shared<Signals>();
        auto process = sandbox.spawn(QStringLiteral("head -c %1 /dev/zero | tr '\\0' x").arg(kBytes),
                                     [buffer, seen](const TaskShellEvent &e) {
                                         buffer->apply(e);
                                         seen->note(e);
                                     });
        seen->waitFor([](const Signals &s) { return s.closed && s.exited; });
        state.PauseTiming();
        // The scrubber may still hold back the last few bytes.
        const bool complete = buffer->output().droppedCount() + buffer->output().scrub.pending().size()
            >= kBytes - TaskShellOutput::kShownOutputLimit;
        finish(process->dispose());
        if (!complete) {
            state.SkipWithError("output went missing");
            break;
        }
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * kBytes);
}
BENCHMARK(BM_LiveOutput)->Arg(0)->Arg(10)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

ORU_QT_BENCHMARK_MAIN();
