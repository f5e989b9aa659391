// A sandbox made ahead of the next command: the command sees exactly what a
// command started cold sees, a command with secrets never takes it, and a
// wash or a folder made anew leaves it unused.
#include "ShellTestSupport.h"

#include <QDir>
#include <QProcess>

#include <gtest/gtest.h>

#include <sys/types.h>

namespace ShellSpareTests {

using namespace ShellTest;

namespace {

// Waits for the run to end and drops its exit code. Tests also use it for a first command whose
// only purpose is to get a spare made.
QString runText(LiveSandbox &box, const QString &command)
{
    return box.run(command).text();
}

// A spare need not be there yet when the run before it returns, so this polls for up to 30
// seconds. False means none appeared in that time.
bool spareWaiting(LiveSandbox &box)
{
    return OruTest::spinUntil([&box] { return box.sandbox->shell().hasSpare(); }, 30000);
}

// "_" is left out because shells set it to a value that differs from run to run, and sorting keeps
// the order of the environment out of the comparison.
const QString kLooks = QStringLiteral("pwd; echo shlvl=$SHLVL; echo args=$# zero=$0; ls -l /proc/self/fd | wc -l; "
                                      "env | grep -v '^_=' | sort");

TEST(ShellSpareTest, ACommandInASandboxMadeAheadSeesWhatAColdStartSees)
{
    LiveSandbox box;
    const QString cold = runText(box, kLooks);
    // Without this wait the second run could start cold too, and the comparison would prove
    // nothing.
    ASSERT_TRUE(spareWaiting(box)) << "no sandbox was made ahead after a plain command";
    const QString warm = runText(box, kLooks);
    EXPECT_EQ(warm, cold);
    // Two equal texts could both come from a wrong folder, so the first line, from pwd, is checked
    // on its own.
    EXPECT_TRUE(warm.startsWith(box.folder() + QLatin1Char('\n'))) << warm.toStdString();

    // Exit codes, output and a command beginning with "-" pass through.
    ASSERT_TRUE(spareWaiting(box));
    // 127 is the shell's code for a command it cannot find. Taken as an option of the shell, the
    // text would not end that way.
    const TaskShellOutput dashed = box.run(QStringLiteral("--version"));
    EXPECT_EQ(dashed.exit, (TaskShellExit{127, std::nullopt}));
    ASSERT_TRUE(spareWaiting(box));
    // printf repeats its format for each argument: "a b" gives "a b|" and the quoted argument,
    // which holds a real newline, gives "c", newline, "d|".
    const TaskShellOutput quoted = box.run(QStringLiteral("printf '%s|' \"a b\" 'c\nd'; exit 4"));
    EXPECT_EQ(quoted.exit, (TaskShellExit{4, std::nullopt}));
    EXPECT_EQ(quoted.text(), QStringLiteral("a b|c\nd|"));
}

TEST(ShellSpareTest, ACommandWithSecretsGetsASandboxOfItsOwn)
{
    LiveSandbox box;
    runText(box, QStringLiteral("true"));
    ASSERT_TRUE(spareWaiting(box));
    auto buffer = std::make_shared<TaskShellBuffer>();
    // Goes to the shell directly, since the helpers of LiveSandbox have no parameter for secrets.
    const TaskShellProcess process = OruTest::run(box.sandbox->shell().start(
        QStringLiteral("echo $API_TOKEN"), {{QStringLiteral("API_TOKEN"), QStringLiteral("s3cret")}}, buffer));
    // The exit code and the end of the output are separate signals; the text is complete only once
    // both are there.
    ASSERT_TRUE(OruTest::spinUntil([&] { return buffer->output().exit.has_value() && buffer->output().closed; }));
    OruTest::run(process.dispose());
    EXPECT_TRUE(buffer->output().text().contains(QStringLiteral("s3cret")));
    EXPECT_TRUE(box.sandbox->shell().hasSpare()) << "the command with a secret used the sandbox made ahead";
}

TEST(ShellSpareTest, AFolderMadeAnewIsNeverReachedThroughAnOldSpare)
{
    LiveSandbox box;
    runText(box, QStringLiteral("true"));
    ASSERT_TRUE(spareWaiting(box));
    // Someone removes the sandbox folder and it is made again: the spare
    // still holds the old one.
    ASSERT_TRUE(QDir(box.folder()).removeRecursively());
    // The path is the same but the directory is a new one, so a process still holding the old one
    // would not see it.
    ASSERT_TRUE(QDir().mkpath(box.folder()));
    EXPECT_EQ(box.run(QStringLiteral("echo here > mark.txt")).exit, (TaskShellExit{0, std::nullopt}));
    EXPECT_TRUE(QFile::exists(box.folder() + QStringLiteral("/mark.txt"))) << "the command wrote into a folder gone";
}

TEST(ShellSpareTest, TheWashEndsTheSpareAndTheNextCommandUsesTheNewFolder)
{
    LiveSandbox box;
    runText(box, QStringLiteral("true"));
    ASSERT_TRUE(spareWaiting(box));
    EXPECT_EQ(OruTest::run(box.sandbox->washHook()(), 30000), WashOutcome::complete);
    EXPECT_FALSE(box.sandbox->shell().hasSpare());
    // Unlike the test above, nothing here makes the folder again before the command runs.
    EXPECT_EQ(box.run(QStringLiteral("echo again > mark.txt")).exit, (TaskShellExit{0, std::nullopt}));
    EXPECT_TRUE(QFile::exists(box.folder() + QStringLiteral("/mark.txt")));
}

TEST(ShellSpareTest, StoppingACommandFromASpareEndsItsBackgroundProcesses)
{
    LiveSandbox box;
    runText(box, QStringLiteral("true"));
    ASSERT_TRUE(spareWaiting(box));
    CancelSource stop;
    std::atomic<bool> running = false;
    // setsid moves the sleeper into a session of its own, so a signal to the command's process
    // group would miss it. The odd duration is what pgrep looks for, and the last sleep keeps the
    // command running until the stop.
    auto outcome = box.start(QStringLiteral("(setsid sleep 4321.0456 > /dev/null 2>&1 &); echo started; sleep 60"), 60s,
                             stop.token(), [&running](const QString &) { running = true; });
    const auto count = [] {
        QProcess ps;
        ps.start(QStringLiteral("pgrep"), {QStringLiteral("-f"), QStringLiteral("4321.0456")});
        ps.waitForFinished(5000);
        return QString::fromUtf8(ps.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts).size();
    };
    ASSERT_TRUE(OruTest::spinUntil([&] { return running && count() > 0; })) << "the background process never started";
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    // Counted once, without polling: the processes must be gone by the time the run reports its
    // end.
    EXPECT_EQ(count(), 0) << "the stop left a process of the command behind";
}

} // namespace

}  // namespace ShellSpareTests
