// How much a confined command may take, and how it ends when it takes
// more: small limits here, on the same code path as the real ones.
#include "ShellTestSupport.h"

#include "oru/Shell/Process/SandboxControlGroup.h"
#include "oru/Shell/Process/ShellLimits.h"
#include "oru/Shell/Process/WorkspaceUsage.h"
#include "oru/Shell/Tools/TaskShellTools.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThreadPool>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace SandboxLimitsTests {

using namespace std::chrono_literals;
using ShellTest::LiveSandbox;
using ShellTest::quoted;

namespace {

ShellConfinement small(bool controlGroups = true)
{
    ShellConfinement confinement;
    confinement.network = false;
    confinement.limits.processes = 48;
    confinement.limits.memoryBytes = 96 * ShellLimits::kMiB;
    confinement.limits.fileBytes = 16 * ShellLimits::kMiB;
    confinement.limits.tmpBytes = 8 * ShellLimits::kMiB;
    confinement.limits.workspaceBytes = 16 * ShellLimits::kMiB;
    confinement.limits.controlGroups = controlGroups;
    confinement.limits.watchInterval = 20ms;
    return confinement;
}

// The failure a run ended with (its text), or what it printed when it did
// not fail.
QString failureText(LiveSandbox &box, const QString &command, std::chrono::seconds timeout = 60s)
{
    auto lease = std::make_shared<TaskShellLease>(nullptr);
    TaskShellRun run = box.runner();
    auto outcome = OruTest::finish(run.run(command, timeout, lease, {}, {}, {}), 90000);
    if (outcome->value)
        return QStringLiteral("(no failure) ") + outcome->value->render();
    const auto error = OruTest::errorAs<TaskToolError>(outcome->error);
    if (!error)
        return QStringLiteral("(no failure)");
    return error->message();
}

// Processes of ours whose command line holds `marker`.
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

// Whether this machine gives a command a control group that caps `what`
// (asked the way a command's start asks).
bool groupCaps(bool processes)
{
    const std::unique_ptr<SandboxControlGroup> group = SandboxControlGroup::make(small().limits);
    return group && (processes ? group->capsProcesses() : group->capsMemory());
}

// Whether the kernel itself refuses processes past the limit: a control
// group does, and the process limit of an ordinary user does (the kernel
// exempts root from it).
bool kernelCapsProcesses(bool controlGroups)
{
    return (controlGroups && groupCaps(true)) || ::geteuid() != 0;
}

// The sandbox groups of this process that still exist under the parents
// a group is made in, once the shared workers are idle (a shell that went
// away may still be making a sandbox ahead; it ends it when done).
QStringList leftGroups()
{
    EXPECT_TRUE(OruTest::spinUntil([] { return QThreadPool::globalInstance()->activeThreadCount() == 0; }, 30000));
    QStringList parents;
    if (const std::unique_ptr<SandboxControlGroup> probe = SandboxControlGroup::make(small().limits))
        for (const QString &folder : probe->folders())
            parents << QFileInfo(folder).path();
    QStringList left;
    const QString prefix = QStringLiteral("oru-sandbox-%1-").arg(::getpid());
    for (const QString &parent : parents)
        for (const QString &entry : QDir(parent).entryList({prefix + QLatin1Char('*')}, QDir::Dirs))
            left << parent + QLatin1Char('/') + entry;
    return left;
}

TEST(ShellLimitsTest, TextsNameTheLimitAndItsValueInPlainWords)
{
    const struct
    {
        qint64 bytes;
        const char *text;
    } sizes[] = {
        {8 * ShellLimits::kGiB, "8 GiB"}, {96 * ShellLimits::kMiB, "96 MiB"}, {1536 * ShellLimits::kMiB, "1536 MiB"},
        {512 * 1024, "512 KiB"},          {100, "100 bytes"},                {0, "0 bytes"},
    };
    for (const auto &size : sizes)
        EXPECT_EQ(ShellLimits::sizeText(size.bytes), QString::fromLatin1(size.text)) << size.text;

    const ShellLimits limits = small().limits;
    const struct
    {
        ShellLimit limit;
        const char *names;
    } texts[] = {
        {ShellLimit::processes, "more than 48 processes"},
        {ShellLimit::memory, "more than 96 MiB of memory"},
        {ShellLimit::tmp, "/tmp, which holds at most 8 MiB"},
        {ShellLimit::shm, "/dev/shm, which holds at most 8 MiB"},
        {ShellLimit::workspace, "sandbox folder grew past its limit of 16 MiB"},
    };
    for (const auto &text : texts) {
        const QString said = ShellLimitTexts::stopped(text.limit, limits);
        EXPECT_TRUE(said.startsWith(QStringLiteral("The command was stopped: "))) << said.toStdString();
        EXPECT_TRUE(said.contains(QString::fromLatin1(text.names))) << said.toStdString();
    }
}

TEST(ShellLimitsTest, DefaultsAreFarBeyondARealErrand)
{
    const ShellLimits limits;
    EXPECT_EQ(limits.processes, 4096);
    EXPECT_EQ(limits.fileBytes, limits.workspaceBytes);
    EXPECT_EQ(limits.tmpBytes, 1 * ShellLimits::kGiB);
    EXPECT_EQ(limits.workspaceBytes, 8 * ShellLimits::kGiB);
    EXPECT_EQ(limits.cpu, 3600s);
    EXPECT_GE(limits.memoryBytes, 1 * ShellLimits::kGiB);
    EXPECT_LE(limits.memoryBytes, 8 * ShellLimits::kGiB);
    const qint64 physical = qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGESIZE));
    EXPECT_LE(limits.memoryBytes, std::max(physical / 2, 1 * ShellLimits::kGiB));
}

TEST(ShellLimitsTest, AForkBombIsStoppedAndSaysSo)
{
    for (const bool controlGroups : {true, false}) {
        SCOPED_TRACE(controlGroups ? "with a control group where the system allows one" : "without control groups");
        LiveSandbox box(small(controlGroups));
        const QByteArray marker = "oru-bomb-" + QByteArray::number(::getpid());
        // Where only the watch stops it (root without a control group), a
        // bomb that grows one process at a time, so that the few it makes
        // between two looks cost the machine nothing.
        const QString bomb = kernelCapsProcesses(controlGroups)
                                 ? QStringLiteral("bomb() { while :; do bomb & done }; bomb")
                                 : QStringLiteral("while :; do sleep 600 & done");
        const QString text = failureText(box, QStringLiteral(": %1; ").arg(QString::fromLatin1(marker)) + bomb);
        const QString stopped = ShellLimitTexts::stopped(ShellLimit::processes, small(controlGroups).limits);
        if (::geteuid() != 0 && !(controlGroups && groupCaps(true))) {
            // An ordinary user without a control group: the kernel refuses
            // the processes past the limit, and a shell that is refused one
            // gives up at once and says so itself, often before the watch
            // has seen the sandbox at its limit.
            EXPECT_TRUE(text == stopped || text.contains(QStringLiteral("fork failed"))) << text.toStdString();
        } else {
            EXPECT_EQ(text, stopped) << text.toStdString();
        }
        // Nothing of it is left, and the sandbox still runs commands.
        EXPECT_EQ(processesWith(marker), 0);
        EXPECT_EQ(box.run(QStringLiteral("echo still here")).text().trimmed(), QStringLiteral("still here"));
    }
    EXPECT_EQ(leftGroups(), QStringList());
}

TEST(ShellLimitsTest, AMemoryHogIsStoppedAndSaysSo)
{
    // One process that asks for more than the whole limit at once.
    {
        LiveSandbox box(small());
        const QString command = QStringLiteral("python3 -c 'b = bytearray(512 << 20); print(\"GOT IT\")'");
        if (groupCaps(false)) {
            EXPECT_EQ(failureText(box, command), ShellLimitTexts::stopped(ShellLimit::memory, small().limits));
        } else {
            // Each process is refused memory past the limit by the kernel,
            // and says so itself.
            const TaskShellOutput output = box.run(command);
            EXPECT_TRUE(output.text().contains(QStringLiteral("MemoryError"))) << output.text().toStdString();
            EXPECT_FALSE(output.text().contains(QStringLiteral("GOT IT")));
        }
    }
    // Several processes that each stay below the limit, together above it:
    // the watch counts them where no control group does.
    {
        LiveSandbox box(small(false));
        const QString hog = QStringLiteral("python3 -c 'import time; b = b\"x\" * (40 << 20); time.sleep(600)' &");
        const QString text = failureText(box, hog + hog + hog + hog + QStringLiteral(" wait"));
        EXPECT_EQ(text, ShellLimitTexts::stopped(ShellLimit::memory, small(false).limits));
    }
    EXPECT_EQ(leftGroups(), QStringList());
}

TEST(ShellLimitsTest, ARunawayWriteToTmpIsStoppedAndSaysSo)
{
    for (const bool controlGroups : {true, false}) {
        SCOPED_TRACE(controlGroups ? "with a control group where the system allows one" : "without control groups");
        LiveSandbox box(small(controlGroups));
        // The write ends by itself when /tmp is full: the limit is found
        // when the command's end is reported.
        EXPECT_EQ(failureText(box, QStringLiteral("cat /dev/zero > /tmp/big")),
                  ShellLimitTexts::stopped(ShellLimit::tmp, small(controlGroups).limits));
        // An endless writer that keeps going after the error is stopped.
        EXPECT_EQ(failureText(box, QStringLiteral("cat /dev/zero > /tmp/big; sleep 600")),
                  ShellLimitTexts::stopped(ShellLimit::tmp, small(controlGroups).limits));
        // /dev/shm alike.
        EXPECT_EQ(failureText(box, QStringLiteral("cat /dev/zero > /dev/shm/big")),
                  ShellLimitTexts::stopped(ShellLimit::shm, small(controlGroups).limits));
        // The next command has a /tmp and /dev/shm of its own, empty.
        EXPECT_EQ(box.run(QStringLiteral("ls /tmp/big /dev/shm/big 2>/dev/null; echo checked")).text().trimmed(),
                  QStringLiteral("checked"));
    }
}

TEST(ShellLimitsTest, ARunawayWriteToTheSandboxFolderIsStoppedAndSaysSo)
{
    LiveSandbox box(small());
    const QString stopped = ShellLimitTexts::stopped(ShellLimit::workspace, small().limits);
    // An endless write to one file (which the file size limit may end
    // first: the folder is past its limit all the same).
    EXPECT_EQ(failureText(box, QStringLiteral("cat /dev/zero > big")), stopped);
    const qint64 size = QFileInfo(box.folder() + QStringLiteral("/big")).size();
    EXPECT_GT(size, small().limits.workspaceBytes / 2);
    EXPECT_LE(size, small().limits.fileBytes);
    // A folder past its limit may still be cleaned up...
    EXPECT_EQ(box.run(QStringLiteral("rm big; echo cleaned")).text().trimmed(), QStringLiteral("cleaned"));
    // ...an endless write to many small files is stopped too...
    EXPECT_EQ(failureText(box, QStringLiteral("for ((i = 0; ; i++)) head -c 262144 /dev/zero > f$i")), stopped);
    EXPECT_EQ(box.run(QStringLiteral("rm f*; echo cleaned")).text().trimmed(), QStringLiteral("cleaned"));

    // ...and a command that makes an already too large folder larger is
    // stopped, even when it ends before a look while it runs.
    QFile ballast(box.folder() + QStringLiteral("/ballast"));
    ASSERT_TRUE(ballast.open(QIODevice::WriteOnly));
    const QByteArray mebibyte(int(ShellLimits::kMiB), 'x');
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(ballast.write(mebibyte), mebibyte.size());
    ballast.close();
    EXPECT_EQ(box.run(QStringLiteral("echo reading is fine")).text().trimmed(), QStringLiteral("reading is fine"));
    EXPECT_EQ(failureText(box, QStringLiteral("head -c 8388608 /dev/zero > more")), stopped);
}

TEST(ShellLimitsTest, OnlyTheFolderTmpAndShmTakeWrites)
{
    // Its root and /dev are memory file systems too: read-only, so that
    // nothing but the bounded places can fill memory.
    LiveSandbox box(small());
    const TaskShellOutput output = box.run(
        QStringLiteral("for place in / /dev /usr /etc; do touch $place/oru-probe 2>/dev/null && echo wrote $place; done; "
                       "touch /tmp/a /dev/shm/b ./c && echo bounded places ok; echo > /dev/null && echo null ok"));
    EXPECT_EQ(output.text().trimmed(), QStringLiteral("bounded places ok\nnull ok"));
}

TEST(ShellLimitsTest, AFileLargerThanTheLimitIsCutByTheKernel)
{
    ShellConfinement confinement = small();
    confinement.limits.fileBytes = 1 * ShellLimits::kMiB;
    LiveSandbox box(confinement);
    const TaskShellOutput output = box.run(QStringLiteral("head -c 4194304 /dev/zero > big; echo status $?"));
    // Ended by the kernel's signal for it.
    EXPECT_EQ(output.text().trimmed(), QStringLiteral("status %1").arg(128 + SIGXFSZ));
    EXPECT_EQ(QFileInfo(box.folder() + QStringLiteral("/big")).size(), ShellLimits::kMiB);
}

TEST(ShellLimitsTest, AProcessPastItsProcessorTimeIsEndedByTheKernel)
{
    ShellConfinement confinement = small();
    confinement.limits.cpu = 1s;
    LiveSandbox box(confinement);
    const TaskShellOutput output = box.run(QStringLiteral("( while :; do :; done ); echo status $?"));
    EXPECT_EQ(output.text().trimmed(), QStringLiteral("status %1").arg(128 + SIGXCPU));
}

TEST(ShellLimitsTest, TheLimitReachesThePersonAsAFailedStep)
{
    LiveSandbox box(small());
    TaskShellTools tools;
    tools.shell = &box.sandbox->shell();
    tools.sandbox = &box.sandbox->state();
    tools.level = [](const QString &) { return std::nullopt; };
    const TaskTool tool = makeShellTools(tools).value(QStringLiteral("run_shell"));
    try {
        OruTest::run(tool.run(TaskArguments::parse(QStringLiteral(R"({"command": "cat /dev/zero > /tmp/big"})"))),
                     90000);
        ADD_FAILURE() << "the command past its limit did not fail";
    } catch (const TaskToolError &error) {
        EXPECT_EQ(error.message(), ShellLimitTexts::stopped(ShellLimit::tmp, small().limits));
    }
}

TEST(WorkspaceUsageTest, CountsEachFileOnceAndNeverFollowsALink)
{
    QTemporaryDir root;
    QTemporaryDir elsewhere;
    const QString folder = root.path();
    const auto blocksOf = [](const QString &path) {
        struct stat info{};
        EXPECT_EQ(::lstat(path.toLocal8Bit().constData(), &info), 0) << path.toStdString();
        return qint64(info.st_blocks) * 512;
    };
    const auto write = [](const QString &path, qint64 bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(int(bytes), 'x')), bytes);
    };
    const std::optional<qint64> empty = WorkspaceUsage::measure(folder);
    ASSERT_TRUE(empty);
    EXPECT_EQ(*empty, blocksOf(folder));

    write(folder + QStringLiteral("/a"), 300000);
    ASSERT_TRUE(QDir(folder).mkpath(QStringLiteral("deep/er")));
    write(folder + QStringLiteral("/deep/er/b"), 70000);
    const qint64 folderBlocks = blocksOf(folder);
    const qint64 expected = folderBlocks + blocksOf(folder + QStringLiteral("/a"))
                            + blocksOf(folder + QStringLiteral("/deep")) + blocksOf(folder + QStringLiteral("/deep/er"))
                            + blocksOf(folder + QStringLiteral("/deep/er/b"));
    EXPECT_EQ(WorkspaceUsage::measure(folder), expected);

    // A second name of the same file costs nothing more; a link to a large
    // file elsewhere costs only the link.
    ASSERT_EQ(::link((folder + QStringLiteral("/a")).toLocal8Bit().constData(),
                     (folder + QStringLiteral("/a2")).toLocal8Bit().constData()),
              0);
    write(elsewhere.path() + QStringLiteral("/large"), 4 * ShellLimits::kMiB);
    ASSERT_TRUE(QFile::link(elsewhere.path() + QStringLiteral("/large"), folder + QStringLiteral("/tolarge")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder + QStringLiteral("/toelsewhere")));
    // (The folder's own entry may have grown with three more names.)
    const qint64 linked = expected - folderBlocks + blocksOf(folder) + blocksOf(folder + QStringLiteral("/tolarge"))
                          + blocksOf(folder + QStringLiteral("/toelsewhere"));
    EXPECT_EQ(WorkspaceUsage::measure(folder), linked);
    // A walk over its budget of entries gives no size.
    EXPECT_EQ(WorkspaceUsage::measure(folder, 3), std::nullopt);
    EXPECT_EQ(WorkspaceUsage::measure(folder, 100), linked);

    EXPECT_EQ(WorkspaceUsage::measure(folder + QStringLiteral("/missing")), std::nullopt);
}

} // namespace

namespace {

TEST(WorkspaceUsageTest, TheWatchStopsGrowthPastTheLimitAndLetsACleanUpRun)
{
    QTemporaryDir root;
    const QString folder = root.path();
    const auto write = [&folder](const QString &name, qint64 bytes) {
        QFile file(folder + QLatin1Char('/') + name);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(QByteArray(int(bytes), 'x')), bytes);
        file.close();
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)); // written out, counted on disk
    };
    const qint64 limit = ShellLimits::kMiB;

    // Growth past the limit between two looks is found when the command
    // has ended, whatever else happened on the disk meanwhile.
    WorkspaceWatch within(folder, limit);
    within.begin();
    EXPECT_FALSE(within.over());
    write(QStringLiteral("a"), 2 * limit);
    EXPECT_TRUE(within.over(true));

    // A folder that was too large already: reading or deleting is fine,
    // growing is not.
    WorkspaceWatch tooLarge(folder, limit);
    tooLarge.begin();
    EXPECT_FALSE(tooLarge.over(true));
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/a")));
    write(QStringLiteral("b"), limit + limit / 2);
    EXPECT_FALSE(tooLarge.over(true)) << "smaller than when it started";
    write(QStringLiteral("c"), limit);
    EXPECT_TRUE(tooLarge.over(true));
}

} // namespace

}  // namespace SandboxLimitsTests
