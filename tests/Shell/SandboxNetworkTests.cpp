// The network of confined commands: a namespace of their own, with
// user-mode networking when the network is allowed.
#include "SandboxTestSupport.h"
#include "ShellTestSupport.h"

#include "oru/Shell/Process/SandboxSpawn.h"
#include "oru/Shell/Process/SandboxNetwork.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <mutex>

namespace SandboxNetworkTests {

using namespace std::chrono_literals;
using ShellTest::LiveSandbox;
using ShellTest::quoted;

namespace {

// What the sandboxed probe prints for each thing it reached.
QString probeCommand(const SandboxTest::OutsideNamespace &outside, quint16 loopbackPort,
                     const SandboxTest::AbstractBus &bus)
{
    // Each reachability part prints its marker only after its connection or call succeeds, so a
    // missing marker means out of reach. The parts are joined with semicolons, so a refused one
    // does not keep the later ones from running. The last four lines of output are printed either
    // way, which is why the tests find them by counting from the end.
    QString command = QStringLiteral("zmodload zsh/net/tcp; ");
    // ztcp leaves the new connection's descriptor in REPLY. The marker carries the line read from
    // it, so it proves that data came back and not just that the connection opened.
    command += QStringLiteral("if ztcp %1 %2 2>/dev/null; then read -r line <&$REPLY; print -r -- \"OUTSIDE $line\"; "
                              "ztcp -c $REPLY; fi; ")
                   .arg(outside.address())
                   .arg(outside.port());
    command += QStringLiteral("ztcp 127.0.0.1 %1 2>/dev/null && print LOOPBACK-REACHED; ").arg(loopbackPort);
    command += QStringLiteral("ztcp 10.0.2.2 %1 2>/dev/null && print HOST-ALIAS-REACHED; ").arg(loopbackPort);
    QStringList words;
    // The same words that check() passes to dbus-send as a list go through a shell here, so each
    // one is quoted to arrive unchanged.
    for (const QString &word : bus.listNames())
        words << quoted(word);
    command += QStringLiteral("dbus-send %1 >/dev/null 2>&1 && print BUS-REACHED; ").arg(words.join(QLatin1Char(' ')));
    // /proc/net/unix shows the sockets of the reader's own network namespace. grep -c prints 0
    // when nothing matches, so this part yields a line either way.
    command += QStringLiteral("grep -c %1 /proc/net/unix; ").arg(quoted(bus.name()));
    // /proc/net/tcp writes a port as four hexadecimal digits after a colon, so port 8080 is
    // searched for as ":1F90 " and port 80 as ":0050 ". The colon and the trailing space keep the
    // digits from matching inside a longer field.
    command += QStringLiteral("grep -ic ':%1 ' /proc/net/tcp; ")
                   .arg(QStringLiteral("%1").arg(loopbackPort, 4, 16, QLatin1Char('0')).toUpper());
    // The substitution drops the file's final newline, so a resolver file of one line gives one
    // line of output. The word "checked" at the end shows that the probe got this far.
    command += QStringLiteral("print -r -- \"RESOLVER $(< /etc/resolv.conf)\"; print checked");
    return command;
}

// The host side of the probe. check() has to run before the probe is built, because the loopback
// server has a port only once it listens. The object must also outlive the sandboxed run, or the
// targets would be gone while the command looks for them.
struct World
{
    SandboxTest::OutsideNamespace outside;
    QTcpServer loopback;
    SandboxTest::AbstractBus bus;

    // The stand-ins work from here, so that what the sandbox cannot reach
    // is out of its reach and not simply missing.
    void check()
    {
        // A fatal assertion in here leaves only check() and not the test that called it, so
        // callers ask HasFatalFailure() right after.
        ASSERT_TRUE(outside.ready()) << outside.error().toStdString();
        // No port is given, so the system picks a free one. The kernel completes connections to a
        // listening socket by itself, so a probe that got through would count as connected
        // although nobody accepts here.
        ASSERT_TRUE(loopback.listen(QHostAddress::LocalHost));
        ASSERT_TRUE(bus.ready());
        QString said;
        EXPECT_TRUE(SandboxTest::runTool(QStringLiteral("dbus-send"), bus.listNames(), &said)) << said.toStdString();
        QFile unix(QStringLiteral("/proc/net/unix"));
        ASSERT_TRUE(unix.open(QIODevice::ReadOnly));
        // The same name that must be counted 0 times inside the sandbox has to be found here;
        // otherwise that 0 would prove nothing.
        EXPECT_TRUE(unix.readAll().contains(bus.name().toUtf8()));
        // ztcp is the last command, so zsh exits with its status. The outside address is thus
        // shown to answer from the host, with the module the probe also uses.
        EXPECT_TRUE(SandboxTest::runTool(QStringLiteral("zsh"),
                                         {QStringLiteral("-fc"), QStringLiteral("zmodload zsh/net/tcp; ztcp %1 %2")
                                                                     .arg(outside.address())
                                                                     .arg(outside.port())}));
    }
};

ShellConfinement offline()
{
    ShellConfinement confinement;
    confinement.network = false;
    return confinement;
}

// A run that never takes a sandbox made ahead (a command with a variable
// of its own starts cold), so the helpers counted are this command's.
TaskShellOutput runCold(LiveSandbox &box, const QString &command)
{
    TaskShellRun run = box.runner();
    run.environment.insert(QStringLiteral("ORU_COLD"), QStringLiteral("1"));
    auto lease = std::make_shared<TaskShellLease>(nullptr);
    return OruTest::run(run.run(command, 60s, lease, {}, {}, {}), 60000);
}

TEST(SandboxNetworkTest, OutsideAnswersWhileHostLoopbackBusAndSocketsStayOutOfReach)
{
    // When this is true the test returns before World opens any socket, and nothing below runs in
    // this process.
    if (SandboxTest::ranInOwnNamespaces())
        return;
    World world;
    world.check();
    if (HasFatalFailure())
        return;
    LiveSandbox box;
    const TaskShellOutput output = runCold(box, probeCommand(world.outside, world.loopback.serverPort(), world.bus));
    const QString text = output.text();
    EXPECT_TRUE(text.contains(QStringLiteral("OUTSIDE ") + QString::fromLatin1(SandboxTest::OutsideNamespace::kGreeting)))
        << text.toStdString();
    for (const char *reached : {"LOOPBACK-REACHED", "HOST-ALIAS-REACHED", "BUS-REACHED"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(reached))) << text.toStdString();
    // Counted from the end, the lines are the bus name's count, the port's count, the resolver and
    // "checked". The OUTSIDE line comes before them, so with five lines the two counts are at
    // indexes 1 and 2 and the resolver is at 3.
    const QStringList lines = text.trimmed().split(QLatin1Char('\n'));
    // No host socket in its /proc/net: neither the bus's name nor the
    // loopback server's port.
    ASSERT_GE(lines.size(), 5) << text.toStdString();
    EXPECT_EQ(lines[lines.size() - 4], QStringLiteral("0")) << text.toStdString();
    EXPECT_EQ(lines[lines.size() - 3], QStringLiteral("0")) << text.toStdString();
    // Names are looked up through the helper's forwarder.
    EXPECT_EQ(lines[lines.size() - 2], QStringLiteral("RESOLVER nameserver ") + QString::fromLatin1(SandboxNetwork::kResolver));
    EXPECT_EQ(lines.last(), QStringLiteral("checked"));
}

TEST(SandboxNetworkTest, WithoutTheNetworkNothingIsReachable)
{
    if (SandboxTest::ranInOwnNamespaces())
        return;
    World world;
    world.check();
    if (HasFatalFailure())
        return;
    LiveSandbox box(offline());
    // The added grep prints its count on a line of its own after "checked". tap0 is the interface
    // looked for in the sandbox's device list, and offline it must not be there.
    const TaskShellOutput output = runCold(box, probeCommand(world.outside, world.loopback.serverPort(), world.bus)
                                                    + QStringLiteral("; grep -c tap0 /proc/net/dev"));
    const QString text = output.text();
    // Here the bare word OUTSIDE is refused, without the greeting, so even a connection that gave
    // an empty line would fail the test.
    for (const char *reached : {"OUTSIDE", "LOOPBACK-REACHED", "HOST-ALIAS-REACHED", "BUS-REACHED"})
        EXPECT_FALSE(text.contains(QString::fromLatin1(reached))) << text.toStdString();
    // This also shows that the probe ran to its end, so the markers are not missing merely because
    // the shell stopped early.
    EXPECT_TRUE(text.trimmed().endsWith(QStringLiteral("checked\n0"))) << text.toStdString();
}

TEST(SandboxNetworkTest, TheHelperRunsWithTheSandboxAndEndsWithIt)
{
    if (SandboxTest::ranInOwnNamespaces())
        return;
    // The counts below go by process name, so a helper still there from an earlier test would be
    // added to this test's own.
    ASSERT_TRUE(SandboxTest::noHelperLeft());
    QTemporaryDir root;
    const QString folder = root.path();

    // While the command runs, one helper serves it; once its end is
    // reported, none is left (it was ended by its pid and collected).
    std::mutex lock;
    bool up = false;
    bool ended = false;
    // -1 means that no count was taken, which keeps an exit event that never came apart from a
    // true count of 0. Like the two flags, it is written under the lock; it is read only after
    // ended was seen true under that lock.
    int helpersAtEnd = -1;
    SandboxSpawn::Request request;
    request.arguments = {QStringLiteral("/bin/zsh"), QStringLiteral("-fc"), QStringLiteral("echo up; sleep 60")};
    request.folder = folder;
    request.environment = {QStringLiteral("PATH=/usr/bin:/bin")};
    // The handler refers to locals of this test, so no event may arrive after the test returns;
    // the process is disposed of before that.
    request.handler = [&](const TaskShellEvent &event) {
        std::lock_guard guard(lock);
        if (event.kind == TaskShellEvent::Kind::output && event.bytes.contains("up"))
            up = true;
        if (event.kind == TaskShellEvent::Kind::exit) {
            ended = true;
            // Counted inside the handler, at the moment the exit is reported. A count taken after
            // the wait below would also pass for a helper that ended a little too late.
            helpersAtEnd = SandboxTest::childrenNamed("slirp4netns");
        }
    };
    std::shared_ptr<SandboxProcess> process = SandboxSpawn::spawn(request);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        std::lock_guard guard(lock);
        return up;
    }));
    // The command sleeps for 60 seconds after its echo, so it is still alive while this is
    // counted.
    EXPECT_EQ(SandboxTest::childrenNamed("slirp4netns"), 1);
    process->kill();
    ASSERT_TRUE(OruTest::spinUntil([&] {
        std::lock_guard guard(lock);
        return ended;
    }));
    EXPECT_EQ(helpersAtEnd, 0);
    OruTest::run(process->dispose());
    EXPECT_EQ(SandboxTest::childrenNamed("slirp4netns"), 0);
}

TEST(SandboxNetworkTest, ASandboxMadeAheadHasItsNetworkBeforeItsCommandArrives)
{
    if (SandboxTest::ranInOwnNamespaces())
        return;
    SandboxTest::OutsideNamespace outside;
    ASSERT_TRUE(outside.ready()) << outside.error().toStdString();
    ASSERT_TRUE(SandboxTest::noHelperLeft());
    QTemporaryDir root;
    const QStringList environment{QStringLiteral("PATH=/usr/bin:/bin")};
    ShellConfinement confinement;

    // Made and not used: its helper goes with it.
    {
        // The closing brace destroys the spare without release() having been called. The count
        // after it does not wait, so the helper has to be gone by the time the destruction
        // returns.
        std::unique_ptr<SandboxSpawn::Spare> unused = SandboxSpawn::Spare::prepare(confinement, root.path(), environment);
        EXPECT_EQ(SandboxTest::childrenNamed("slirp4netns"), 1);
    }
    EXPECT_EQ(SandboxTest::childrenNamed("slirp4netns"), 0);

    std::unique_ptr<SandboxSpawn::Spare> spare = SandboxSpawn::Spare::prepare(confinement, root.path(), environment);
    // The helper was attached while the launcher was held: it is there
    // before any command is handed over.
    EXPECT_EQ(SandboxTest::childrenNamed("slirp4netns"), 1);
    std::mutex lock;
    QByteArray said;
    bool ended = false;
    auto handler = [&](const TaskShellEvent &event) {
        std::lock_guard guard(lock);
        if (event.kind == TaskShellEvent::Kind::output)
            said += event.bytes;
        if (event.kind == TaskShellEvent::Kind::exit)
            ended = true;
    };
    // The steps are chained with &&, so the greeting is printed only if the connection and the
    // read both worked. A failed step leaves said empty and the comparison below fails.
    std::shared_ptr<SandboxProcess> process =
        spare->release(QStringLiteral("zmodload zsh/net/tcp; ztcp %1 %2 && read -r line <&$REPLY && print -r -- $line")
                           .arg(outside.address())
                           .arg(outside.port()),
                       handler, nullptr, nullptr);
    ASSERT_TRUE(OruTest::spinUntil([&] {
        std::lock_guard guard(lock);
        return ended;
    }));
    OruTest::run(process->dispose());
    {
        std::lock_guard guard(lock);
        EXPECT_EQ(said.trimmed(), QByteArray(SandboxTest::OutsideNamespace::kGreeting));
    }
    EXPECT_EQ(SandboxTest::childrenNamed("slirp4netns"), 0);
}

TEST(SandboxNetworkTest, CommandsKeepNoCapabilityEvenWhenOruRunsAsRoot)
{
    LiveSandbox box;
    // The process that opens /proc/self/status is grep itself, so these are the rights of a
    // program started by the sandboxed shell. An empty bounding set (Bnd) also means that running
    // a set-uid program cannot bring a capability back.
    const TaskShellOutput output = box.run(QStringLiteral("grep -E '^Cap(Prm|Eff|Bnd|Amb)' /proc/self/status"));
    const QStringList lines = output.text().split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // One line for each of the four sets named in the pattern. Without this check, empty output
    // would pass the loop below with nothing compared.
    ASSERT_EQ(lines.size(), 4) << output.text().toStdString();
    for (const QString &line : lines)
        EXPECT_TRUE(line.endsWith(QStringLiteral("\t0000000000000000"))) << line.toStdString();
}

TEST(SandboxNetworkTest, MissingHelperRefusesACommandThatMayUseTheNetwork)
{
    ShellConfinement confinement;
    confinement.networkHelper = QStringLiteral("/nonexistent/slirp4netns");
    LiveSandbox box(confinement);
    // The marker lies in the sandbox folder, the one host place a command can write to, so a
    // command that ran in spite of the refusal would leave it behind.
    const QString marker = box.folder() + QStringLiteral("/ran");
    auto lease = std::make_shared<TaskShellLease>(nullptr);
    const std::exception_ptr failure =
        OruTest::failureOf(box.runner().run(QStringLiteral("touch ") + quoted(marker), 10s, lease, {}, {}, {}));
    const auto error = OruTest::errorAs<SandboxSpawn::Unprovable>(failure);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->reason(), SandboxSpawn::Unprovable::Reason::noNetworkHelper);
    EXPECT_FALSE(QFile::exists(marker));

    // Without the network the helper is not needed.
    ShellConfinement withoutNetwork = confinement;
    // The copy still names the helper that does not exist, so the run succeeds only if that path
    // is not needed offline.
    withoutNetwork.network = false;
    LiveSandbox quiet(withoutNetwork);
    EXPECT_EQ(quiet.run(QStringLiteral("echo fine")).text().trimmed(), QStringLiteral("fine"));
}

TEST(SandboxNetworkTest, TheResolverFileGoesWhereTheSandboxLooksForIt)
{
    QTemporaryDir root;
    const QString etc = root.path() + QStringLiteral("/etc");
    ASSERT_TRUE(QDir().mkpath(etc));
    const QString plain = etc + QStringLiteral("/plain.conf");
    QFile file(plain);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    // A relative link to a resolver daemon's file (missing here), and a
    // link to a link.
    ASSERT_TRUE(QFile::link(QStringLiteral("../run/resolver/stub.conf"), etc + QStringLiteral("/relative.conf")));
    ASSERT_TRUE(QFile::link(etc + QStringLiteral("/relative.conf"), etc + QStringLiteral("/twice.conf")));
    ASSERT_TRUE(QFile::link(plain, etc + QStringLiteral("/toplain.conf")));
    // For twice.conf the way is etc/relative.conf, then ../run/resolver/stub.conf read from etc,
    // which gives run/resolver/stub.conf under the root. That file does not exist, so Qt's
    // canonical path, which is empty for a missing file, could not give this answer.
    const struct
    {
        QString host;
        QString place;
    } cases[] = {
        {plain, plain},
        {etc + QStringLiteral("/relative.conf"), root.path() + QStringLiteral("/run/resolver/stub.conf")},
        {etc + QStringLiteral("/twice.conf"), root.path() + QStringLiteral("/run/resolver/stub.conf")},
        {etc + QStringLiteral("/toplain.conf"), plain},
    };
    for (const auto &c : cases)
        EXPECT_EQ(SandboxSpawn::resolverPlace(c.host), c.place) << c.host.toStdString();

    ShellConfinement confinement;
    confinement.hostResolver = etc + QStringLiteral("/relative.conf");
    const QStringList arguments = SandboxSpawn::sandboxArguments(confinement, QStringLiteral("/box"), {QStringLiteral("x")});
    // indexOf gives -1 when the option is absent, so the check that follows stops the test before
    // the slice is taken.
    const qsizetype data = arguments.indexOf(QStringLiteral("--ro-bind-data"));
    ASSERT_GE(data, 0);
    // bubblewrap reads this option as a descriptor number and a destination: the content comes
    // from descriptor 6 and is placed where the link ends, not at the link's own path.
    EXPECT_EQ(arguments.mid(data, 3), (QStringList{QStringLiteral("--ro-bind-data"), QStringLiteral("6"),
                                                   root.path() + QStringLiteral("/run/resolver/stub.conf")}));
    // After the system folders are bound, so it lies over theirs.
    EXPECT_GT(data, arguments.lastIndexOf(QStringLiteral("--ro-bind")));
}

} // namespace

}  // namespace SandboxNetworkTests
