// Real commands in a real bubblewrap sandbox.
#include "ShellTestSupport.h"

#include "oru/Shell/Process/SandboxSpawn.h"

#include <QDirIterator>
#include <QFileInfo>
#include <QLocalServer>
#include <QProcessEnvironment>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <unistd.h>

namespace SandboxShellTests {

using namespace std::chrono_literals;
using ShellTest::LiveSandbox;
using ShellTest::quoted;

namespace {

// Processes of ours whose command line holds `marker`.
int processesWith(const QByteArray &marker)
{
    // Looks through the host's /proc, where processes inside the sandbox's own pid namespace are
    // visible too. Any argument that holds the marker counts, so a shell that was given the marker
    // in its command text is counted along with the program it started.
    int found = 0;
    QDirIterator entries(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (entries.hasNext()) {
        entries.next();
        bool number = false;
        entries.fileName().toInt(&number);
        // Process folders are named by their pid; toInt fails for names such as "sys" or "net",
        // and those are passed over.
        if (!number)
            continue;
        QFile cmdline(entries.filePath() + QStringLiteral("/cmdline"));
        // A process can end between the listing and the open, and then it is simply not counted. A
        // zombie's command line reads as empty, so a dead process that nobody has collected is not
        // counted either.
        if (cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(marker))
            ++found;
    }
    return found;
}

// The exit is a pair of exit code and signal. When it is missing, the failure is recorded and the
// test goes on with code -1, which no process can exit with, so the caller's comparison fails as
// well instead of reading an empty optional.
TaskShellExit exitOf(const TaskShellOutput &output)
{
    EXPECT_TRUE(output.exit.has_value()) << output.render().toStdString();
    return output.exit.value_or(TaskShellExit{-1, std::nullopt});
}

} // namespace

TEST(SandboxShellEnvironmentTest, ReservedAndFixedNamesNeverReachTheChild)
{
    TaskShellSandbox sandbox;
    const SandboxShell shell(QStringLiteral("/box"), sandbox);
    // PATH, LANG and NO_COLOR must lose to the fixed values, and the loader, locale, prompt and
    // bus names must be dropped. An entry is passed on as one NUL-ended "name=value" string, so an
    // equals sign in a name would move the split and a NUL in a value would cut it short; both
    // entries are left out whole.
    const QMap<QString, QString> given{
        {QStringLiteral("PATH"), QStringLiteral("/evil")},   {QStringLiteral("LANG"), QStringLiteral("x")},
        {QStringLiteral("LC_ALL"), QStringLiteral("x")},     {QStringLiteral("LD_PRELOAD"), QStringLiteral("x")},
        {QStringLiteral("DYLD_INSERT_LIBRARIES"), QStringLiteral("x")},
        {QStringLiteral("PROOT_X"), QStringLiteral("x")},    {QStringLiteral("PS1"), QStringLiteral("x")},
        {QStringLiteral("NO_COLOR"), QStringLiteral("0")},   {QStringLiteral("B"), QStringLiteral("second")},
        {QStringLiteral("A"), QStringLiteral("first")},      {QStringLiteral("lang"), QStringLiteral("kept")},
        {QStringLiteral("BAD=NAME"), QStringLiteral("x")},   {QStringLiteral("NUL"), QStringLiteral("a") + QChar(0)},
        {QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("x")},
    };
    // The fixed entries come first, then the given ones in key order, capitals before small
    // letters. "lang" stays because names are compared with regard to case. The whole list is
    // compared, so an extra entry fails the test too.
    const QStringList expected{
        QStringLiteral("PATH=/usr/local/bin:/opt/homebrew/bin:/usr/bin:/bin:/usr/sbin:/sbin"),
        QStringLiteral("HOME=/box"),
        QStringLiteral("TMPDIR=/tmp"),
        QStringLiteral("LANG=C.UTF-8"),
        QStringLiteral("TERM=dumb"),
        QStringLiteral("NO_COLOR=1"),
        QStringLiteral("A=first"),
        QStringLiteral("B=second"),
        QStringLiteral("lang=kept"),
    };
    EXPECT_EQ(shell.shellEnvironment(given), expected);
    // -f skips the personal start-up files of zsh, which could change what a command does. The --
    // ends the options, so the command text is taken as it is even when it begins with a dash.
    EXPECT_EQ(SandboxShell::shellArguments(QStringLiteral("echo hi")),
              (QStringList{QStringLiteral("/bin/zsh"), QStringLiteral("-f"), QStringLiteral("-c"), QStringLiteral("--"),
                           QStringLiteral("echo hi")}));
}

TEST(SandboxShellTest, CommandRunsInTheSandboxFolderWithOnlyItsEnvironment)
{
    // Set in the test's own process, so a child that inherited the environment would print it. It
    // is unset right after the run and before the checks, so it does not stay for later tests.
    qputenv("ORU_SHELL_TEST_LEAK", "should-not-pass");
    LiveSandbox box;
    const TaskShellOutput output = box.run(QStringLiteral("pwd; echo home=$HOME; env | sort; exit 3"));
    qunsetenv("ORU_SHELL_TEST_LEAK");
    EXPECT_EQ(exitOf(output), (TaskShellExit{3, std::nullopt}));
    const QString text = output.text();
    // pwd runs first, so the output has to begin with the folder. It is the host's path, since the
    // folder is bound at the same place inside.
    EXPECT_TRUE(text.startsWith(box.folder() + QLatin1Char('\n'))) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral("home=") + box.folder()));
    EXPECT_FALSE(text.contains(QStringLiteral("ORU_SHELL_TEST_LEAK")));
    EXPECT_FALSE(text.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
    EXPECT_FALSE(text.contains(QStringLiteral("DISPLAY=")));
    EXPECT_TRUE(QFileInfo(box.folder()).isDir()) << "the start makes the folder";
}

TEST(SandboxShellTest, CommandStartingWithADashIsRunNotReadAsShellOptions)
{
    LiveSandbox box;
    const TaskShellOutput output = box.run(QStringLiteral("--version"));
    // 127 is the shell's status for a command that was not found: zsh looked for a program called
    // "--version". Had it read the word as its own option, it would have printed its version and
    // exited with 0.
    EXPECT_EQ(exitOf(output), (TaskShellExit{127, std::nullopt}));
    EXPECT_FALSE(output.text().contains(QStringLiteral("zsh 5"))) << output.text().toStdString();
}

TEST(SandboxShellTest, EverythingOutsideTheSandboxFolderIsOutOfReach)
{
    // A file in the person's home, a listening socket standing for the
    // keyring's (outside the sandbox folder), the runtime folder holding
    // the session and accessibility buses, the system bus.
    QTemporaryDir homeProbe(QDir::homePath() + QStringLiteral("/.oru-shell-probe-XXXXXX"));
    ASSERT_TRUE(homeProbe.isValid());
    const QString homeFile = homeProbe.path() + QStringLiteral("/private.txt");
    QFile file(homeFile);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("private words");
    file.close();

    QTemporaryDir socketFolder;
    QLocalServer keyring;
    const QString socketPath = socketFolder.path() + QStringLiteral("/control");
    ASSERT_TRUE(keyring.listen(socketPath));

    // Without the variable the usual place is taken, so user id 1000 gives /run/user/1000.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR", QStringLiteral("/run/user/%1").arg(::getuid()));
    // Some of these may not exist on a given host, and then their part shows nothing. The home
    // file and the socket are made above, so at least those two are there to be reached.
    const QStringList outside{homeFile, QDir::homePath() + QStringLiteral("/.ssh"), socketPath, runtime,
                              runtime + QStringLiteral("/bus"), runtime + QStringLiteral("/keyring"),
                              QStringLiteral("/run/dbus/system_bus_socket"), QStringLiteral("/tmp/.X11-unix")};

    LiveSandbox box;
    // Each path is tried in two ways: -e tells whether it can be seen at all, and cat whether it
    // can be read. Failures are silent, so the only expected output is the final word.
    QString command;
    for (const QString &path : outside)
        command += QStringLiteral("if [ -e %1 ]; then echo REACHED %1; fi; cat %1 2>/dev/null; ").arg(quoted(path));
    command += QStringLiteral("echo checked");
    const TaskShellOutput output = box.run(command);
    const QString text = output.text();
    // The comparison is exact, so a REACHED line or any content printed by cat fails it. The final
    // word shows that the loop of checks ran through.
    EXPECT_EQ(text.trimmed(), QStringLiteral("checked")) << text.toStdString();
    EXPECT_FALSE(text.contains(QStringLiteral("private words")));

    // Writing outside fails too: the system is read-only, /tmp is private.
    const TaskShellOutput write = box.run(QStringLiteral("touch /usr/oru-probe 2>/dev/null && echo WROTE; "
                                                         "echo x > /tmp/oru-probe && echo tmp-ok"));
    EXPECT_EQ(write.text().trimmed(), QStringLiteral("tmp-ok"));
    // The sandbox wrote to this same path and reported success, so its absence on the host shows
    // that the two /tmp folders are different.
    EXPECT_FALSE(QFile::exists(QStringLiteral("/tmp/oru-probe")));
}

TEST(SandboxShellTest, OutputStreamsLiveAndEndsWithTheRest)
{
    LiveSandbox box;
    std::mutex lock;
    QStringList shown;
    auto progress = [&](const QString &text) {
        std::lock_guard guard(lock);
        shown << text;
    };
    // The command cannot print its second line until a file named go appears in its folder, and
    // the test makes that file only after it has seen the first line. So the first line must have
    // been passed on while the command was still running.
    auto outcome = box.start(QStringLiteral("echo first; while [ ! -e go ]; do sleep 0.05; done; echo second"), 60s,
                             {}, progress);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        std::lock_guard guard(lock);
        return !shown.isEmpty();
    }));
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(shown.first(), QStringLiteral("first\n"));
    }
    // The folder is the same one inside and outside the sandbox, so a file made here is seen by
    // the waiting loop.
    QFile go(box.folder() + QStringLiteral("/go"));
    ASSERT_TRUE(go.open(QIODevice::WriteOnly));
    go.close();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }, 30000));
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    // The command wrote "first\nsecond\n"; the rendered text begins with the exit line and has no
    // newline at the end.
    EXPECT_EQ(outcome->value->render(), QStringLiteral("[exit code 0]\nfirst\nsecond"));
}

TEST(SandboxShellTest, LargeOutputIsBoundedAndCounted)
{
    LiveSandbox box;
    // head writes zero bytes and tr turns each into the letter a, so 2,500,000 bytes arrive. With
    // the last 1,000,000 kept, 1,500,000 are counted as dropped.
    const TaskShellOutput output = box.run(QStringLiteral("head -c 2500000 /dev/zero | tr '\\0' a"));
    EXPECT_EQ(exitOf(output), (TaskShellExit{0, std::nullopt}));
    EXPECT_LE(output.bytes.size(), TaskShellOutput::kCollectLimit);
    EXPECT_EQ(output.droppedCount(), 1'500'000);
    EXPECT_TRUE(output.render().startsWith(
        QStringLiteral("[exit code 0]\n[The first 1500000 bytes of output were dropped; the last 1000000 are kept.]\n")));
}

TEST(SandboxShellTest, TimeOutStopsTheCommand)
{
    LiveSandbox box;
    const TaskShellOutput output = box.run(QStringLiteral("echo before; sleep 30; echo after"), 1s);
    // This holds the limit that was given and not the time that passed, so it can be compared
    // exactly.
    EXPECT_EQ(output.timedOutAfter, std::chrono::nanoseconds(1s));
    // What was printed before the limit is kept, and the line about the timeout stands where the
    // exit code would otherwise be.
    EXPECT_EQ(output.render(), QStringLiteral("[Stopped after 1 seconds: the command ran past its timeout.]\nbefore"));
}

TEST(SandboxShellTest, StopEndsADoubleForkedBackgroundProcess)
{
    LiveSandbox box;
    // The marker is both the seconds that sleep gets, about 72 minutes, and the text searched for
    // in /proc. It is an odd number so that other processes are unlikely to hold it, and long
    // enough that the process cannot end by itself during the test.
    const QByteArray marker = "4321.0123";
    CancelSource stop;
    std::atomic<bool> running = false;
    // The subshell ends at once and leaves the sleep without its parent, and setsid moves it to a
    // session of its own, so a signal to the command's process group would miss it. Ending the
    // sandbox's pid namespace still reaches it, since the kernel kills all that is left in one
    // when its first process dies. Its output is sent away so that it does not hold the command's
    // output open.
    auto outcome = box.start(QStringLiteral("(setsid sleep %1 > /dev/null 2>&1 &); echo started; sleep 60")
                                 .arg(QString::fromLatin1(marker)),
                             60s, stop.token(), [&running](const QString &) { running = true; });
    // Seen running by the run itself (a stop during the start is another
    // case: the call then throws Cancelled).
    ASSERT_TRUE(OruTest::spinUntil([&] { return running && processesWith(marker) > 0; }))
        << "the background process never started";
    stop.cancel();
    ASSERT_TRUE(OruTest::spinUntil([&] { return outcome->done; }));
    // A stop during the run is not an error for the caller: the result comes back with the output
    // so far and the time of the interruption.
    ASSERT_FALSE(outcome->error) << OruTest::whatOf(outcome->error);
    EXPECT_TRUE(outcome->value->interruptedAfter.has_value());
    EXPECT_TRUE(outcome->value->render().startsWith(QStringLiteral("[Interrupted after ")));
    // There is no waiting here, so the process has to be gone by the time the run is reported as
    // done.
    EXPECT_EQ(processesWith(marker), 0) << "the stop left a process of the command behind";
    // An empty registry and an unset wedged flag mean that the stop was complete and the sandbox
    // can take the next command.
    EXPECT_TRUE(box.sandbox->state().registry->live().empty());
    EXPECT_FALSE(box.sandbox->state().wedged.isSet());
}

TEST(SandboxShellTest, KilledCommandEndsBySignalAndExitCodesArePassedOn)
{
    LiveSandbox box;
    auto buffer = std::make_shared<TaskShellBuffer>();
    // Started straight from the shell and not through a runner, so there is no timeout and only
    // the kill below ends the sleep early.
    const TaskShellProcess process = OruTest::run(box.sandbox->shell().start(QStringLiteral("sleep 60"), {}, buffer));
    process.kill();
    // The exit and the end of the output are recorded separately, so both are waited for.
    ASSERT_TRUE(OruTest::spinUntil([&] { return buffer->output().exit.has_value() && buffer->output().closed; }));
    // 9 is SIGKILL. A process ended by a signal has no exit code of its own, and 0 stands in that
    // place.
    EXPECT_EQ(buffer->output().exit, (TaskShellExit{0, 9}));
    // Once a process has been collected, the system may give its pid to another one. That is why a
    // later kill must send nothing.
    OruTest::run(process.dispose());
    process.kill(); // after collection: nothing is signalled
    OruTest::run(process.dispose()); // a second dispose is harmless
}

TEST(SandboxShellTest, WashStopsCommandsAndDeletesTheSandbox)
{
    LiveSandbox box;
    ASSERT_EQ(exitOf(box.run(QStringLiteral("echo kept > file.txt"))), (TaskShellExit{0, std::nullopt}));
    // This is the parent of the folder the commands run in; the wash has to remove that level and
    // not only the files inside.
    const QString sandboxFolder = QFileInfo(box.folder()).absolutePath();
    ASSERT_TRUE(QFile::exists(box.folder() + QStringLiteral("/file.txt")));

    auto running = box.start(QStringLiteral("echo waiting; sleep 60"));
    // Waits until the registry lists the command, so that the wash meets a running one and not one
    // that is still being started.
    ASSERT_TRUE(OruTest::spinUntil([&] { return !box.sandbox->state().registry->live().empty(); }));
    // The first call gives the hook and the second one runs it.
    const WashOutcome outcome = OruTest::run(box.sandbox->washHook()(), 30000);
    EXPECT_EQ(outcome, WashOutcome::complete);
    EXPECT_FALSE(QFileInfo::exists(sandboxFolder));
    ASSERT_TRUE(OruTest::spinUntil([&] { return running->done; }));
    ASSERT_FALSE(running->error) << OruTest::whatOf(running->error);
    // The command stopped by the wash ends with a normal result that names signal 9, not with an
    // exception.
    EXPECT_EQ(running->value->exit, (TaskShellExit{0, 9}));

    // The next command makes the folder again.
    const TaskShellOutput after = box.run(QStringLiteral("ls -A; pwd"));
    // ls -A prints nothing for an empty folder, so a single line from pwd shows both that the
    // folder is back at the same path and that file.txt is gone.
    EXPECT_EQ(after.text().trimmed(), box.folder());
}

TEST(SandboxShellTest, WashThatCannotDrainFailsAndWedgesTheSandbox)
{
    LiveSandbox box;
    // A pass that is held stands for a command that does not end. The optional allows it to be
    // given back in the middle of the test.
    std::optional<TaskShellGate::Pass> stuck(box.sandbox->state().gate.pass());
    const WashOutcome outcome = OruTest::run(box.sandbox->washHook()(), 30000);
    EXPECT_EQ(outcome, WashOutcome::failed);
    EXPECT_TRUE(box.sandbox->state().wedged.isSet());
    // With the pass returned nothing blocks the gate any more, so the refusal below comes from the
    // wedged flag, which outlasts the cause of the failed wash.
    stuck.reset();
    auto lease = std::make_shared<TaskShellLease>(nullptr);
    const std::exception_ptr failure =
        OruTest::failureOf(box.runner().run(QStringLiteral("true"), 10s, lease, {}, {}, {}));
    const auto error = OruTest::errorAs<TaskToolError>(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->message(), QStringLiteral("The sandbox could not stop a command. Restart O.ru to use it again."));
}

TEST(SandboxShellTest, MissingBubblewrapRefusesInsteadOfRunningUnconfined)
{
    ShellConfinement confinement;
    confinement.bubblewrap = QStringLiteral("/nonexistent/bwrap");
    LiveSandbox box(confinement);
    const QString marker = box.folder() + QStringLiteral("/ran");
    auto lease = std::make_shared<TaskShellLease>(nullptr);
    const std::exception_ptr failure =
        OruTest::failureOf(box.runner().run(QStringLiteral("touch ") + quoted(marker), 10s, lease, {}, {}, {}));
    const auto error = OruTest::errorAs<SandboxSpawn::Unprovable>(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), SandboxSpawn::Unprovable::Reason::missing);
    EXPECT_TRUE(error->message().startsWith(QStringLiteral("The shell cannot start.")));
    EXPECT_FALSE(QFile::exists(marker));
    // The refused start must return its pass. One that stayed out would keep a later wash from
    // draining, and that wedges the sandbox as in the test above.
    EXPECT_EQ(box.sandbox->state().gate.passes(), 0);
}

TEST(SandboxShellTest, SandboxArgumentsConfineAndGiveTheNetworkOnlyThroughANamespaceOfItsOwn)
{
    ShellConfinement withNetwork;
    // A size chosen here, so that both --size values further down can be traced back to the
    // limits.
    withNetwork.limits.tmpBytes = 8 * ShellLimits::kMiB;
    ShellConfinement offline = withNetwork;
    offline.network = false;
    // Both settings go through the same checks: even with the network allowed, the sandbox gets a
    // network namespace of its own. Only the resolver file at the end depends on the setting.
    for (const ShellConfinement &confinement : {withNetwork, offline}) {
        const QStringList arguments = SandboxSpawn::sandboxArguments(confinement, QStringLiteral("/box"), {QStringLiteral("x")});
        for (const char *required : {"--die-with-parent", "--new-session", "--unshare-user", "--unshare-pid",
                                     "--unshare-net"})
            EXPECT_TRUE(arguments.contains(QString::fromLatin1(required))) << required;
        EXPECT_EQ(arguments.mid(arguments.indexOf(QStringLiteral("--cap-drop")), 2),
                  (QStringList{QStringLiteral("--cap-drop"), QStringLiteral("ALL")}));
        // contains() compares whole arguments, so this rules out the home folder itself as a
        // source or a destination.
        EXPECT_FALSE(arguments.contains(QDir::homePath())) << "the home folder is never bound";
        EXPECT_FALSE(arguments.contains(QStringLiteral("/run/systemd/resolve"))) << "no host socket folder is bound";
        // Only bounded memory file systems take writes: /dev/shm and /tmp;
        // bubblewrap's own /dev and root are read-only once built.
        const QString size = QString::number(8 * ShellLimits::kMiB);
        const qsizetype dev = arguments.indexOf(QStringLiteral("--dev"));
        ASSERT_GE(dev, 0);
        // The order matters. In bubblewrap --size applies only to the next --tmpfs, so it is given
        // twice. --remount-ro changes just the mount it names, so /dev becomes read-only while the
        // /dev/shm mounted in it before still takes writes.
        EXPECT_EQ(arguments.mid(dev, 12),
                  (QStringList{QStringLiteral("--dev"), QStringLiteral("/dev"), QStringLiteral("--size"), size,
                               QStringLiteral("--tmpfs"), QStringLiteral("/dev/shm"), QStringLiteral("--remount-ro"),
                               QStringLiteral("/dev"), QStringLiteral("--size"), size, QStringLiteral("--tmpfs"),
                               QStringLiteral("/tmp")}));
        // Exactly the two above; a third one could be a writable place without a size.
        EXPECT_EQ(arguments.count(QStringLiteral("--tmpfs")), 2);
        // With a command of one word the list ends in --remount-ro, /, -- and x. The root is
        // closed last because bubblewrap has to create the mount points of the earlier steps in
        // it.
        EXPECT_EQ(arguments.mid(arguments.size() - 4, 2),
                  (QStringList{QStringLiteral("--remount-ro"), QStringLiteral("/")}));
        // The folder has the same path on both sides, so paths that a command prints are also
        // valid on the host, and the command starts in it.
        EXPECT_EQ(arguments.mid(arguments.indexOf(QStringLiteral("--bind")), 5),
                  (QStringList{QStringLiteral("--bind"), QStringLiteral("/box"), QStringLiteral("/box"),
                               QStringLiteral("--chdir"), QStringLiteral("/box")}));
        // The -- ends bubblewrap's own options, so a command word that begins with a dash is not
        // taken for one of them.
        EXPECT_EQ(arguments.last(2), (QStringList{QStringLiteral("--"), QStringLiteral("x")}));
        // Its own resolver file only when it has a network to look names up on.
        EXPECT_EQ(arguments.contains(QStringLiteral("--ro-bind-data")), confinement.network);
    }
}

TEST(SandboxShellTest, SecretsReachTheCommandButShowOnlyScrubbed)
{
    LiveSandbox box;
    const QString secret = QStringLiteral("sk-live-0123456789abcdef");
    TaskShellRun run = box.runner();
    // The secret travels in the environment and the command text names only the variable, so the
    // value does not appear in the command line.
    run.environment = {{QStringLiteral("API_KEY"), secret}};
    run.scrubber = SecretScrubber(QStringList{secret});

    // A command that carries secrets runs alone.
    TaskShellExclusion &exclusion = box.sandbox->state().exclusion;
    // The captures of a coroutine lambda live in the lambda object and not in the coroutine's
    // frame. The object holding it has to outlive the run, or the captured run would dangle after
    // the first suspension; body is a local that does.
    std::function<QCoro::Task<TaskShellOutput>(std::shared_ptr<TaskShellLease>)> body =
        [run](std::shared_ptr<TaskShellLease> lease) -> QCoro::Task<TaskShellOutput> {
        // The value has 24 characters, and it is printed whole, then as its first 7, then in two
        // halves. The halves "sk-live-0123" and "456789abcdef" come from different processes with
        // no newline between them, so together they spell the value again and must be masked as
        // well.
        return run.run(QStringLiteral("echo \"key=$API_KEY\"; printf %s \"$API_KEY\" | cut -c1-7; "
                                      "printf %s \"$API_KEY\" | head -c 12; printf %s \"$API_KEY\" | tail -c 12"),
                       60s, std::move(lease), {}, {}, {});
    };
    // true asks for the command to run alone, so no other leased command shares the sandbox while
    // the secret is in it.
    const TaskShellOutput output = OruTest::run(runLeased<TaskShellOutput>(exclusion, true, {}, body), 30000);
    const QString rendered = output.render();
    EXPECT_FALSE(rendered.contains(secret)) << rendered.toStdString();
    EXPECT_TRUE(rendered.contains(QStringLiteral("key=") + QString::fromUtf8(SecretScrubber::mask())));
    // Only the value itself is hidden: a command that cuts or re-encodes it
    // can still show (and send) the pieces. The README says so.
    EXPECT_TRUE(rendered.contains(QStringLiteral("sk-live")));
    // Both the count and the flag have to be back to rest; an admission that stayed out would hold
    // up the commands that come after.
    EXPECT_EQ(exclusion.running(), 0);
    EXPECT_FALSE(exclusion.aloneRunning()) << "the admission was given back";
}

}  // namespace SandboxShellTests
