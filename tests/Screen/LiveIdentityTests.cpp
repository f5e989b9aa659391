/*
 * Pins down how a process is named, vouched for and sorted into one of three reaches, from pure
 * functions up to the running system. The early tests hand made-up ScreenApp values to the
 * classing rules and to ScreenProcesses, with LiveFakeSystem in place of the real process table.
 * The later ones check where such values come from: a cache keyed by pid and start time, parsers
 * for control groups and process records, and a package lookup over a small file tree that
 * PackageWorld builds in a temporary directory. The last test starts a real program and needs a
 * Debian package database on the machine.
 */
#include "LiveScreenFakes.h"

#include "oru/Screen/Live/CodeIdentities.h"
#include "oru/Screen/Live/PackageIdentity.h"
#include "oru/Screen/Live/ProcessFacts.h"
#include "oru/Screen/Live/ScreenProcesses.h"
#include "support/LiveRequirement.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace LiveIdentityTests {

namespace {
using R = ScreenReach;
// Equals the default ownPid of LiveFakeSystem, so the own pid passed to the code agrees with what
// the fake reports.
constexpr qint32 kOwn = 1;
} // namespace

// The expected results rank ordinary below askEveryTime and askEveryTime below protected_. The
// pairs go by name, so the ranking has to hold whatever numbers the enumerators have.
TEST(LiveScreenReach, StricterFollowsStrictnessNotDeclarationOrder)
{
    struct Case { R a, b, expected; };
    const Case cases[] = {
        {R::ordinary, R::askEveryTime, R::askEveryTime}, {R::askEveryTime, R::protected_, R::protected_},
        {R::protected_, R::ordinary, R::protected_},     {R::askEveryTime, R::askEveryTime, R::askEveryTime},
        {R::ordinary, R::ordinary, R::ordinary},
    };
    for (const auto &c : cases) {
        // Both argument orders are tried, because the result must not depend on which reach was
        // met first.
        EXPECT_EQ(ScreenReaches::stricter(c.a, c.b), c.expected);
        EXPECT_EQ(ScreenReaches::stricter(c.b, c.a), c.expected);
    }
    for (R reach : {R::ordinary, R::protected_, R::askEveryTime})
        EXPECT_EQ(ScreenReaches::fromRaw(ScreenReaches::toRaw(reach)), reach);
    // The raw word has no trailing underscore, which the enumerator only carries because protected
    // is a C++ keyword. Reading is case-sensitive, and an unknown word gives nullopt instead of
    // some default reach.
    EXPECT_EQ(ScreenReaches::toRaw(R::protected_), QStringLiteral("protected"));
    EXPECT_EQ(ScreenReaches::fromRaw(QStringLiteral("Protected")), std::nullopt);
}

TEST(LiveScreenReach, AppsAreClassedByAppIdAndVoucher)
{
    // front is the reach expected when the app itself is in front, helper the one when it works
    // for another app. They differ only in the row without an app id: in front that is protected,
    // but a vouched helper is ordinary, since helpers often have no desktop entry.
    struct Case { const char *name; ScreenApp app; R front; R helper; };
    // Several rows show which rule wins. The own pid row carries another app's id and voucher, yet
    // is protected because its pid equals kOwn. The Vault row is protected through its package,
    // deb:keepassxc, although its id says nothing. An empty vouched id is protected, which is
    // stricter than the askEveryTime given for a voucher with a different id.
    const Case cases[] = {
        {"own prefix", liveApp(5, QStringLiteral("ai.quoril.oru.helper"), vouched("ai.quoril.oru.helper", "deb:oru")), R::protected_, R::protected_},
        {"own pid", liveApp(kOwn, QStringLiteral("org.gnome.TextEditor"), vouched("org.gnome.TextEditor", "deb:gnome-text-editor")), R::protected_, R::protected_},
        {"no app id, unlisted voucher", liveApp(5, std::nullopt, vouched("helper", "deb:helper")), R::protected_, R::ordinary},
        {"unvouched unlisted", liveApp(5, QStringLiteral("org.example.Notes"), std::nullopt), R::askEveryTime, R::askEveryTime},
        {"vouched same id", liveApp(5, QStringLiteral("org.example.Notes"), vouched("org.example.Notes", "deb:notes")), R::ordinary, R::ordinary},
        {"vouched other id", liveApp(5, QStringLiteral("org.example.Notes"), vouched("notes", "deb:notes")), R::askEveryTime, R::askEveryTime},
        {"password manager's package", liveApp(5, QStringLiteral("org.example.Vault"), vouched("org.example.Vault", "deb:keepassxc")), R::protected_, R::protected_},
        {"terminal", liveApp(5, QStringLiteral("org.gnome.Terminal"), vouched("org.gnome.Terminal", "deb:gnome-terminal")), R::askEveryTime, R::askEveryTime},
        {"installer", liveApp(5, QStringLiteral("org.gnome.Software"), vouched("org.gnome.Software", "deb:gnome-software")), R::protected_, R::protected_},
        {"other letter case is unlisted", liveApp(5, QStringLiteral("org.gnome.terminal"), vouched("org.gnome.terminal", "deb:x")), R::ordinary, R::ordinary},
        {"vouched id in never list", liveApp(5, QStringLiteral("org.keepassxc.KeePassXC"), vouched("org.keepassxc.KeePassXC", "flatpak:x")), R::protected_, R::protected_},
        {"empty vouched id", liveApp(5, QStringLiteral("x"), vouched("", "deb:x")), R::protected_, R::protected_},
    };
    for (const auto &c : cases) {
        // The expectations only print reach values, so the row's name is needed to tell which case
        // failed.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.app.reach(kOwn), c.front);
        EXPECT_EQ(c.app.helperReach(kOwn), c.helper);
    }
}

TEST(LiveScreenReach, SameProcessNeedsAKnownEqualStartAndIdentity)
{
    const ScreenApp app = liveApp(5, QStringLiteral("a"), vouched("a", "deb:a"), 100);
    ScreenApp renamed = app;
    // Pid and name take no part in the comparison: pid 9 under another name still matches. A
    // caller has to look the app up by pid itself.
    renamed.pid = 9;
    renamed.name = QStringLiteral("Other");
    EXPECT_TRUE(app.sameProcess(renamed));
    ScreenApp restarted = app;
    restarted.started = 101;
    EXPECT_FALSE(app.sameProcess(restarted));
    ScreenApp noStart = app;
    noStart.started.reset();
    // An unknown start proves nothing, so an app does not even match itself. Two empty optionals
    // compare equal in C++, so a plain comparison of the start times would wrongly accept this.
    EXPECT_FALSE(noStart.sameProcess(noStart));
    ScreenApp otherVoucher = app;
    otherVoucher.signedIdentity = vouched("a", "deb:b");
    EXPECT_FALSE(app.sameProcess(otherVoucher));
    // Either source is enough to recognise a browser: the first is known by its app id with no
    // voucher, the second by its signed identity with no app id.
    EXPECT_TRUE(liveApp(5, QStringLiteral("firefox-esr"), std::nullopt).isBrowser());
    EXPECT_TRUE(liveApp(5, std::nullopt, vouched("org.chromium.Chromium", "flatpak:org.chromium.Chromium")).isBrowser());
    EXPECT_FALSE(liveApp(5, QStringLiteral("org.gnome.TextEditor"), std::nullopt).isBrowser());
}

TEST(LiveScreenProcesses, HelpersAreAdmittedWithinTheCallsReachAndRemembered)
{
    LiveFakeSystem system;
    const ScreenApp front = liveApp(10, QStringLiteral("org.example.Notes"), vouched("org.example.Notes", "deb:notes"));
    system.apps[10] = front;
    system.apps[11] = liveApp(11, std::nullopt, std::nullopt);                                     // ask every time
    system.apps[12] = liveApp(12, std::nullopt, vouched("org.example.Render", "deb:notes"));      // ordinary
    system.apps[13] = liveApp(13, std::nullopt, vouched("pin", "deb:pinentry-gnome3"));           // protected
    system.apps[14] = liveApp(14, std::nullopt, vouched("x", "deb:x"));
    for (qint32 pid : {11, 12, 13})
        system.bosses[pid] = 10;
    // 14 belongs to pid 99, while 15 gets no entry at all, so the fake answers with an empty
    // optional for it.
    system.bosses[14] = 99;
    // The own process is placed under the front app on purpose: it has to be turned away even when
    // it seems to work for that app.
    system.bosses[kOwn] = 10;

    // The last argument is the strictest reach this call may admit. Helpers above it are refused,
    // even when they do work for the front app.
    ScreenProcesses ordinary(front, kOwn, system, R::ordinary);
    EXPECT_EQ(ordinary.member(10), front);
    EXPECT_EQ(ordinary.member(kOwn), std::nullopt);
    EXPECT_EQ(ordinary.member(11), std::nullopt);
    // Pid 11 works for the front app but needs askEveryTime, which is above the ordinary limit.
    // beyond() keeps that, so the caller can learn which reach would have let it in.
    EXPECT_EQ(ordinary.beyond(), R::askEveryTime);
    EXPECT_TRUE(ordinary.member(12).has_value());
    EXPECT_EQ(ordinary.member(13), std::nullopt);
    EXPECT_EQ(ordinary.member(14), std::nullopt); // works for another app
    EXPECT_EQ(ordinary.member(15), std::nullopt); // nobody can tell
    // Refusing 13 does not raise this to protected_: a protected helper is left out and not
    // offered as something to ask for. 14 and 15 leave no trace either, as they are not known to
    // work for this app.
    EXPECT_EQ(ordinary.beyond(), R::askEveryTime);
    // Everything admitted so far is ordinary, so the stricter value comes from the refused helper
    // 11.
    EXPECT_EQ(ordinary.reach(), R::askEveryTime);
    // The front app is a member but not a helper, and refused processes are not listed, which
    // leaves 12 alone.
    ASSERT_EQ(ordinary.helpers().size(), 1);
    EXPECT_EQ(ordinary.helpers().constFirst().pid, 12);
    // Asking again decides nothing anew.
    ordinary.member(11);
    ordinary.member(12);
    // Refusals are remembered as well as admissions, so 11 was described once despite two
    // questions. These counts must be read before the next ScreenProcesses is built, because that
    // one describes 11 afresh in the same fake.
    EXPECT_EQ(system.described.value(11), 1);
    EXPECT_EQ(system.described.value(12), 1);
    // The own pid is rejected before it is ever described.
    EXPECT_EQ(system.described.value(kOwn), 0);

    ScreenProcesses asking(front, kOwn, system, R::askEveryTime);
    EXPECT_TRUE(asking.member(11).has_value());
    EXPECT_EQ(asking.member(13), std::nullopt);
    // 13 was refused again, yet nothing is reported beyond the limit, as protected_ is not a reach
    // to ask for.
    EXPECT_EQ(asking.beyond(), std::nullopt);
    EXPECT_EQ(asking.reach(), R::askEveryTime);

    ScreenProcesses everything(front, kOwn, system, R::protected_);
    EXPECT_TRUE(everything.member(13).has_value());
    EXPECT_EQ(everything.reach(), R::protected_);
}

TEST(LiveScreenProcesses, UnchangedFailsWhenAProcessWasReplacedOrChangedHands)
{
    LiveFakeSystem system;
    // The front app and the helper get different start times, 500 and 600, so each can be altered
    // separately below.
    const ScreenApp front = liveApp(10, QStringLiteral("org.example.Notes"), vouched("org.example.Notes", "deb:notes"), 500);
    system.apps[10] = front;
    system.apps[12] = liveApp(12, std::nullopt, vouched("r", "deb:notes"), 600);
    system.bosses[12] = 10;
    ScreenProcesses processes(front, kOwn, system, R::ordinary);
    ASSERT_TRUE(processes.member(12).has_value());
    EXPECT_TRUE(processes.unchanged());

    // unchanged() asks the system again who the helper works for; another owner and an unknown
    // owner both count as a change.
    system.bosses[12] = 77;
    EXPECT_FALSE(processes.unchanged());
    system.bosses[12] = std::nullopt;
    EXPECT_FALSE(processes.unchanged());
    // The owner is put back first, so that only the start time can cause the next failure.
    system.bosses[12] = 10;
    system.apps[10].started = 501; // the app quit and its pid was reused
    EXPECT_FALSE(processes.unchanged());
    system.apps[10].started = 500;
    system.apps[12].started = 601;
    EXPECT_FALSE(processes.unchanged());
    system.apps[12].started = 600;
    // With every value restored the answer is true again: a failure is not remembered, each call
    // compares with the system as it is now.
    EXPECT_TRUE(processes.unchanged());
}

TEST(LiveCodeIdentities, CachesPerPidAndStartTime)
{
    int reads = 0;
    std::optional<SignedIdentity> answer = vouched("a", "deb:a");
    // The reader captures by reference, so the test can count its calls and change its answer
    // midway.
    CodeIdentities identities([&](qint32) {
        ++reads;
        return answer;
    });
    // Without a start time a reused pid could not be told apart, so the reader is not asked and
    // nothing is stored.
    EXPECT_EQ(identities.identity(5, std::nullopt), std::nullopt);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(identities.identity(5, 100), answer);
    EXPECT_EQ(identities.identity(5, 100), answer);
    EXPECT_EQ(reads, 1);
    // From here the reader vouches for nobody. Pid 5 with start 200 must show that, where a cache
    // keyed by pid alone would still return the old voucher.
    answer.reset();
    EXPECT_EQ(identities.identity(5, 200), std::nullopt); // a new process under the old pid
    EXPECT_EQ(identities.identity(5, 200), std::nullopt); // "nobody vouches" is kept too
    EXPECT_EQ(reads, 2);
    EXPECT_EQ(identities.identity(5, std::nullopt), std::nullopt);
    EXPECT_EQ(reads, 2);
}

TEST(LiveProcessFacts, ControlGroupsNameTheDesktopApp)
{
    struct Case { const char *group; std::optional<QString> id; };
    // In systemd unit names a dash separates the parts and \x2d stands for a dash inside one, so
    // firefox\x2desr becomes firefox-esr. The launcher part, such as gnome or flatpak, may be
    // missing, and the instance follows a dash or an @. app-a-b-c-1 has one part too many to tell
    // which is the id, so it gives none. Snap names become snap_app, with a dash or a dot before
    // the instance.
    const Case cases[] = {
        {"/user.slice/user-1000.slice/user@1000.service/app.slice/app-gnome-org.gnome.Nautilus-4321.scope", QStringLiteral("org.gnome.Nautilus")},
        {"/user.slice/user@1000.service/app.slice/app-gnome-firefox\\x2desr-99.scope", QStringLiteral("firefox-esr")},
        {"/user.slice/user@1000.service/app.slice/app-org.kde.konsole-3f2a.scope", QStringLiteral("org.kde.konsole")},
        {"/user.slice/user@1000.service/app.slice/app-flatpak-com.bitwarden.desktop-1234.scope", QStringLiteral("com.bitwarden.desktop")},
        {"/user.slice/user@1000.service/app.slice/app-gnome-org.gnome.Calculator@2.service", QStringLiteral("org.gnome.Calculator")},
        {"/user.slice/user@1000.service/app.slice/snap.bitwarden.bitwarden-8e0c.scope", QStringLiteral("bitwarden_bitwarden")},
        {"/user.slice/user@1000.service/app.slice/snap.firefox.firefox.2b1c.scope", QStringLiteral("firefox_firefox")},
        {"/user.slice/user@1000.service/app.slice/vte-spawn-1e2d.scope", std::nullopt},
        {"/user.slice/user-1000.slice/session-2.scope", std::nullopt},
        {"/user.slice/user@1000.service/app.slice/app-a-b-c-1.scope", std::nullopt},
        {"/", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(ProcessFacts::appIdFromControlGroup(QString::fromLatin1(c.group)), c.id) << c.group;
}

TEST(LiveProcessFacts, StartTimeComesFromTheProcessRecord)
{
    // Start 250 ticks after boot at 100 ticks a second: boot + 2.5 s.
    const QByteArray stat = "42 (odd ) name) S 1 42 42 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 250 1000 10";
    // The result is in microseconds: 250 / 100 = 2.5 s, added to 1'700'000'000 s of boot time. The
    // program's name holds a space and a closing parenthesis of its own, so the fields can only be
    // counted from the last parenthesis.
    EXPECT_EQ(ProcessFacts::startTimeFromStat(stat, 1'700'000'000, 100), 1'700'000'002'500'000);
    QByteArray zombie = stat;
    // State Z marks a process that has exited but was not yet collected by its parent. Its record
    // still holds a start time, but it must not count as running.
    zombie.replace(") S ", ") Z ");
    EXPECT_EQ(ProcessFacts::startTimeFromStat(zombie, 1'700'000'000, 100), std::nullopt);
    EXPECT_EQ(ProcessFacts::startTimeFromStat("garbage", 1, 100), std::nullopt);

    // This very process: known, stable, and gone for a pid that is not running.
    const auto mine = ProcessFacts::startTime(getpid());
    ASSERT_TRUE(mine.has_value());
    // The start time serves to tell processes apart, so two readings have to agree to the
    // microsecond.
    EXPECT_EQ(ProcessFacts::startTime(getpid()), mine);
    EXPECT_EQ(ProcessFacts::parent(getpid()), getppid());
    EXPECT_EQ(ProcessFacts::startTime(0), std::nullopt);
}

namespace {
// A process table with one process whose executable a package installed.
struct PackageWorld
{
    QTemporaryDir dir;
    PackageRoots roots;
    QString exe;

    // An empty recordedSum records the true MD5 of the program. Any other value is written as
    // given, which makes the program look changed since it was installed.
    explicit PackageWorld(const QByteArray &recordedSum = {})
    {
        roots.proc = dir.filePath(QStringLiteral("proc"));
        roots.dpkgInfo = dir.filePath(QStringLiteral("dpkg"));
        roots.snap = dir.filePath(QStringLiteral("snap"));
        QDir().mkpath(roots.proc + QStringLiteral("/7"));
        QDir().mkpath(roots.dpkgInfo);
        QDir().mkpath(dir.filePath(QStringLiteral("usr/bin")));
        exe = dir.filePath(QStringLiteral("usr/bin/notes"));
        write(exe, "the program's code");
        // On Linux the exe entry of a process is a link to its program, so a symbolic link stands
        // in for it here.
        QFile::link(exe, roots.proc + QStringLiteral("/7/exe"));
        const QByteArray sum = recordedSum.isEmpty()
            ? QCryptographicHash::hash("the program's code", QCryptographicHash::Md5).toHex()
            : recordedSum;
        // A second package that does not own the program, so finding just any list is not enough.
        write(roots.dpkgInfo + QStringLiteral("/other.list"), "/usr/bin/other\n");
        // The file name carries the architecture, which the expected voucher deb:notes leaves out.
        // The desktop entry in the list is where the id org.example.Notes comes from.
        write(roots.dpkgInfo + QStringLiteral("/notes:amd64.list"),
              exe.toUtf8() + "\n/usr/share/applications/org.example.Notes.desktop\n");
        // dpkg writes these paths without the leading slash, hence mid(1), and with two spaces
        // after the sum.
        write(roots.dpkgInfo + QStringLiteral("/notes:amd64.md5sums"), sum + "  " + exe.mid(1).toUtf8() + "\n");
    }
    // This has to return void because ASSERT_TRUE leaves the function with a bare return. The
    // bytes are on disk when it returns, as QFile closes in its destructor.
    static void write(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
};
} // namespace

TEST(LivePackageIdentity, ThePackageThatInstalledTheProgramVouchesForIt)
{
    PackageWorld world;
    ASSERT_TRUE(world.dir.isValid());
    EXPECT_EQ(PackageIdentity::read(7, world.roots),
              (SignedIdentity{QStringLiteral("org.example.Notes"), QStringLiteral("deb:notes")}));
    EXPECT_EQ(PackageIdentity::read(8, world.roots), std::nullopt); // no such process
}

TEST(LivePackageIdentity, AChangedOrUnpackagedProgramHasNoVoucher)
{
    // 32 digits is the length of an MD5 sum in hex, so the record is well formed and it is the
    // comparison that fails.
    PackageWorld changed(QByteArray(32, '0'));
    EXPECT_EQ(PackageIdentity::read(7, changed.roots), std::nullopt);

    PackageWorld unpackaged;
    // Only the list goes; the matching checksum stays. Without a list no package claims the
    // program's path.
    QFile::remove(unpackaged.roots.dpkgInfo + QStringLiteral("/notes:amd64.list"));
    EXPECT_EQ(PackageIdentity::read(7, unpackaged.roots), std::nullopt);
}

TEST(LivePackageIdentity, FlatpakAndSnapVouchForTheirApps)
{
    PackageWorld flatpak;
    // The exe link still leads to the program that deb:notes owns, so the result also shows that
    // the Flatpak record goes before the Debian lookup.
    QDir().mkpath(flatpak.roots.proc + QStringLiteral("/7/root"));
    PackageWorld::write(flatpak.roots.proc + QStringLiteral("/7/root/.flatpak-info"),
                        "[Application]\nname=com.bitwarden.desktop\nruntime=x\n");
    const auto fromFlatpak = PackageIdentity::read(7, flatpak.roots);
    EXPECT_EQ(fromFlatpak, (SignedIdentity{QStringLiteral("com.bitwarden.desktop"), QStringLiteral("flatpak:com.bitwarden.desktop")}));
    // Carries the identity on into the classing rules: once vouched for, this app is protected.
    EXPECT_EQ(liveApp(7, QStringLiteral("com.bitwarden.desktop"), fromFlatpak).reach(kOwn), R::protected_);

    PackageWorld snap;
    QDir().mkpath(snap.roots.snap + QStringLiteral("/bitwarden/90"));
    const QString snapExe = snap.roots.snap + QStringLiteral("/bitwarden/90/bitwarden");
    PackageWorld::write(snapExe, "x");
    // QFile::link does not replace an existing file, so the link made by the constructor has to go
    // first.
    QFile::remove(snap.roots.proc + QStringLiteral("/7/exe"));
    QFile::link(snapExe, snap.roots.proc + QStringLiteral("/7/exe"));
    // The control group supplies the app id, in the same snap_app form that ProcessFacts gives for
    // such names.
    PackageWorld::write(snap.roots.proc + QStringLiteral("/7/cgroup"),
                        "0::/user.slice/user@1000.service/app.slice/snap.bitwarden.bitwarden-1a.scope\n");
    EXPECT_EQ(PackageIdentity::read(7, snap.roots),
              (SignedIdentity{QStringLiteral("bitwarden_bitwarden"), QStringLiteral("snap:bitwarden")}));
}

TEST(LivePackageIdentity, APackagedProgramRunningHereIsVouchedForByItsPackage)
{
    const QString sleep = QStringLiteral("/usr/bin/sleep");
    ORU_LIVE_REQUIRE(QFile::exists(QStringLiteral("/var/lib/dpkg/info/coreutils.list")) && QFile::exists(sleep),
                     "no Debian package database with coreutils here");
    QProcess child;
    // Thirty seconds leaves ample time for both readings; the child is killed long before it would
    // end by itself.
    child.start(sleep, {QStringLiteral("30")});
    ASSERT_TRUE(child.waitForStarted(10000));
    const qint32 pid = qint32(child.processId());
    const auto identity = CodeIdentities::readSigned(pid);
    const auto started = ProcessFacts::startTime(pid);
    // Both facts were read before this, since the process record disappears once the child has
    // been killed and collected.
    child.kill();
    child.waitForFinished(10000);
    // The package brings no desktop entry to take an id from, so the package name serves as the id
    // too.
    EXPECT_EQ(identity, (SignedIdentity{QStringLiteral("coreutils"), QStringLiteral("deb:coreutils")}));
    EXPECT_TRUE(started.has_value());
}

}  // namespace LiveIdentityTests
