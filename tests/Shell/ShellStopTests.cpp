// Stopping commands that started many processes: a stop (and the wash)
// waits until the command's whole namespace is gone, says so truthfully,
// and leaves the sandbox usable.
#include "ShellTestSupport.h"

#include "oru/Platform/ContinuousClock.h"
#include "oru/Shell/Process/SandboxProcess.h"
#include "oru/Shell/Process/ShellPidfd.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QScopeGuard>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <spawn.h>
#include <sys/wait.h>

namespace ShellStopTests {

using namespace std::chrono_literals;
using ShellTest::LiveSandbox;

namespace {

constexpr int kProcesses = 1000;
// Generous: starting and ending a thousand processes takes seconds on a
// busy machine. These bound waits for something that must happen.
constexpr int kBoundMs = 120'000;

// Processes of this machine whose command line holds `marker`.
int processesWith(const QByteArray &marker)
{
    int found = 0;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        bool number = false;
        entries.fileName().toInt(&number);
        if (!number)
            continue;
        QFile cmdline(entries.filePath() + QStringLiteral("/cmdline"));
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
            ++found;
    }
    return found;
}

// A command that starts kProcesses sleeping processes, says so, and
// sleeps too. Perl (always there on Debian) forks them, much faster than a
// shell's job control would; each sleeper renames itself to `markerOf`, so
// only the sleepers carry the marker on their command line.
QString manySleepers(const QByteArray &tag)
{
    return QStringLiteral("perl -e '$| = 1; $m = shift; for (1..%1) { defined(my $p = fork) or die \"fork: $!\"; "
                          "if (!$p) { $0 = \"sleeper-$m\"; sleep 3600; exit 0 } } print \"started\\n\"; "
                          "sleep 3600' %2")
        .arg(kProcesses)
        .arg(QString::fromLatin1(tag));
}

QByteArray markerOf(const QByteArray &tag)
{
    return "sleeper-" + tag;
}

// A test that fails half-way still stops its command before its sandbox
// goes away.
auto endedAtExit(CancelSource &stop, const std::shared_ptr<OruTest::Outcome<TaskShellOutput>> &outcome)
{
    return qScopeGuard([&stop, outcome] {
        stop.cancel();
        OruTest::spinUntil([&] { return outcome->done; }, kBoundMs);
    });
}

// A plain child of this test (not sandboxed), held by a pidfd.
struct PlainChild
{
    pid_t pid = -1;
    ShellFd pidfd;

    PlainChild()
    {
        char program[] = "/bin/sleep";
        char seconds[] = "600";
        char *argv[] = {program, seconds, nullptr};
        char *envp[] = {nullptr};
        if (::posix_spawn(&pid, program, nullptr, nullptr, argv, envp) == 0)
            pidfd.reset(ShellPidfd::open(pid));
    }
    ~PlainChild()
    {
        if (pid <= 0)
            return;
        ::kill(pid, SIGKILL);
        while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
};

} // namespace

TEST(ShellStopTest, StoppingACommandWithAThousandProcessesEndsThemAllAndTheShellStaysUsable)
{
    LiveSandbox box;
    const QByteArray tag = "4321.1357";
    const QByteArray marker = markerOf(tag);
    CancelSource stop;
    std::atomic<bool> running = false;
    auto outcome = box.start(manySleepers(tag), 600s, stop.token(),
                             [&running](const QString &) { running = true; });
    const auto stopped = endedAtExit(stop, outcome);
    ASSERT_TRUE(OruTest::spinUntil([&] { return running && processesWith(marker) == kProcesses; }, kBoundMs))
        << "the command did not start its processes; seen " << processesWith(marker);

    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }, kBoundMs)) << "the stop did not end";
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_TRUE(outcome->value->interruptedAfter.has_value());
    // The run ends only after its processes are gone: none is left now.
    EXPECT_EQ(processesWith(marker), 0) << "the stop returned while processes of the command were left";
    EXPECT_TRUE(box.sandbox->state().registry->live().empty());
    EXPECT_FALSE(box.sandbox->state().wedged.isSet()) << "nothing survived, yet the sandbox was closed";

    const TaskShellOutput next = box.run(QStringLiteral("echo next"));
    EXPECT_EQ(next.exit, (TaskShellExit{0, std::nullopt})) << next.render().toStdString();
    EXPECT_EQ(next.text(), QStringLiteral("next\n"));
}

TEST(ShellStopTest, WashingAwayACommandWithAThousandProcessesCompletesAndTheShellStaysUsable)
{
    LiveSandbox box;
    const QByteArray tag = "4321.2468";
    const QByteArray marker = markerOf(tag);
    CancelSource stop;
    std::atomic<bool> running = false;
    auto outcome = box.start(manySleepers(tag), 600s, stop.token(),
                             [&running](const QString &) { running = true; });
    const auto stopped = endedAtExit(stop, outcome);
    ASSERT_TRUE(OruTest::spinUntil([&] { return running && processesWith(marker) == kProcesses; }, kBoundMs))
        << "the command did not start its processes; seen " << processesWith(marker);
    const QString sandboxFolder = QFileInfo(box.folder()).absolutePath();

    const WashOutcome washed = OruTest::run(box.sandbox->washHook()(), kBoundMs);
    EXPECT_EQ(washed, WashOutcome::complete);
    // The wash stops every command before it reports.
    EXPECT_EQ(processesWith(marker), 0) << "the wash returned while processes of the command were left";
    EXPECT_FALSE(QFileInfo::exists(sandboxFolder));
    EXPECT_FALSE(box.sandbox->state().wedged.isSet()) << "nothing survived, yet the sandbox was closed";

    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }, kBoundMs));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_EQ(outcome->value->exit, (TaskShellExit{0, 9}));
    ASSERT_TRUE(OruTest::spinUntil([&] { return box.sandbox->state().registry->live().empty(); }, kBoundMs));
    EXPECT_FALSE(box.sandbox->state().wedged.isSet());

    const TaskShellOutput next = box.run(QStringLiteral("echo next"));
    EXPECT_EQ(next.exit, (TaskShellExit{0, std::nullopt})) << next.render().toStdString();
    EXPECT_EQ(next.text(), QStringLiteral("next\n"));
}

// The verdict of the wait itself, on a plain process: alive at the deadline
// is a survivor; once it was killed it is gone.
TEST(ShellStopTest, DescendantsAreReportedAsSurvivingOnlyWhileTheirInitLives)
{
    PlainChild child;
    ASSERT_TRUE(child.pidfd) << "could not start a plain child, errno " << errno;
    const SandboxDescendants descendants(std::move(child.pidfd));

    // A deadline already passed: one look, and the process is there.
    EXPECT_TRUE(descendants.alive());
    EXPECT_FALSE(descendants.waitGone(SystemContinuousClock::bootTimeNow()));

    // Killed: the wait ends as soon as it is gone, well inside the bound.
    EXPECT_TRUE(descendants.killAll());
    EXPECT_FALSE(descendants.alive());
    EXPECT_TRUE(descendants.waitGone(SystemContinuousClock::bootTimeNow()));
    EXPECT_TRUE(descendants.killAll()) << "a second stop of what is gone also reports that everything ended";
}

TEST(ShellStopTest, NoNamespaceHeldMeansNothingSurvives)
{
    const SandboxDescendants none;
    EXPECT_FALSE(none.alive());
    EXPECT_TRUE(none.waitGone(SystemContinuousClock::bootTimeNow()));
    EXPECT_TRUE(none.killAll());
}

}  // namespace ShellStopTests
