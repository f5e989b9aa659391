/*
 * Answers questions about one process by parsing small text files under the proc folder the caller
 * passes in. File-local helpers read a file and cut it into fields; the functions in ProcessFacts
 * turn those into values and give an empty optional or string when a piece is missing. appId
 * chains three sources, and displayName takes an id like the one it returns to look up a desktop
 * file. Two calls about one pid are two separate readings, so the process may have ended, or its
 * pid been reused, in between.
 */
#include "oru/Screen/Live/ProcessFacts.h"

#include "oru/Platform/Log.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QStandardPaths>

#include <unistd.h>

namespace {

// Gives an empty array both for a file that cannot be opened and for one without content, so
// callers treat the two alike. Anything past 64 KiB is cut off.
QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(64 * 1024);
}

QString pidPath(const QString &proc, qint32 pid, const char *leaf)
{
    return proc + QLatin1Char('/') + QString::number(pid) + QLatin1Char('/') + QLatin1String(leaf);
}

std::optional<qint64> bootSeconds(const QString &proc)
{
    const QByteArray stat = readSmall(proc + QStringLiteral("/stat"));
    for (const QByteArray &line : stat.split('\n'))
        if (line.startsWith("btime ")) {
            bool ok = false;
            const qint64 value = line.mid(6).trimmed().toLongLong(&ok);
            if (ok)
                return value;
        }
    return std::nullopt;
}

// The fields after the command name, which itself may hold spaces and
// parentheses: the record's last ')' ends it.
QList<QByteArray> statFields(const QByteArray &stat)
{
    // With "42 (a) b) S 1 7" the last ')' is the one after "b", so the fields start at "S", "1",
    // "7". Searching for the first ')' would shift every index that callers use.
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return {};
    return stat.mid(close + 1).simplified().split(' ');
}

// systemd writes "-" inside a unit name's parts as "\x2d".
QString unescapeUnit(QString text)
{
    return text.replace(QLatin1String("\\x2d"), QLatin1String("-"));
}

std::optional<QString> flatpakAppId(qint32 pid, const QString &proc)
{
    const QByteArray info = readSmall(pidPath(proc, pid, "root/.flatpak-info"));
    if (info.isEmpty())
        return std::nullopt;
    bool inApplication = false;
    for (const QByteArray &raw : info.split('\n')) {
        const QByteArray line = raw.trimmed();
        // Each group header switches the flag, so a "name=" key in another group is not mistaken
        // for the app id.
        if (line.startsWith('['))
            inApplication = line == "[Application]";
        else if (inApplication && line.startsWith("name=")) {
            const QString name = QString::fromUtf8(line.mid(5)).trimmed();
            if (!name.isEmpty())
                return name;
        }
    }
    return std::nullopt;
}

std::optional<QString> launchedDesktopFile(qint32 pid, const QString &proc)
{
    QFile file(pidPath(proc, pid, "environ"));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray environ = file.read(1024 * 1024);
    QString desktopFile;
    // Stays empty when the variable is missing or is no number. An empty optional compares unequal
    // to every pid, so the check below then refuses the desktop file.
    std::optional<qint32> launchedPid;
    for (const QByteArray &entry : environ.split('\0')) {
        // The '=' belongs to the prefix: without it this test would also catch the "_PID" variable
        // and the branch below would never run.
        if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE="))
            desktopFile = QString::fromUtf8(entry.mid(26));
        else if (entry.startsWith("GIO_LAUNCHED_DESKTOP_FILE_PID=")) {
            bool ok = false;
            const qint32 value = entry.mid(30).toInt(&ok);
            if (ok)
                launchedPid = value;
        }
    }
    // The variable is inherited by everything the app starts in turn; only
    // the process the launcher started is that app.
    if (desktopFile.isEmpty() || launchedPid != pid || !desktopFile.endsWith(QLatin1String(".desktop")))
        return std::nullopt;
    // Only the last suffix goes: "/usr/share/applications/org.gnome.Nautilus.desktop" gives
    // "org.gnome.Nautilus".
    const QString id = QFileInfo(desktopFile).completeBaseName();
    return id.isEmpty() ? std::nullopt : std::optional<QString>(id);
}

} // namespace

namespace ProcessFacts {

std::optional<qint64> startTimeFromStat(const QByteArray &stat, qint64 bootSeconds, qint64 ticksPerSecond)
{
    const QList<QByteArray> fields = statFields(stat);
    // fields[0] is the state, fields[19] the start in ticks after boot.
    if (fields.size() < 20 || ticksPerSecond <= 0 || fields[0] == "Z")
        return std::nullopt;
    bool ok = false;
    const qint64 ticks = fields[19].toLongLong(&ok);
    if (!ok || ticks < 0)
        return std::nullopt;
    // Whole seconds and leftover ticks are converted apart, so large tick counts are not
    // multiplied by a million before the division. Boot 1000 s, 250 ticks at 100 per second:
    // 1000000000 + 2000000 + 50 * 1000000 / 100 = 1002500000.
    return bootSeconds * 1000000 + ticks / ticksPerSecond * 1000000 + (ticks % ticksPerSecond) * 1000000 / ticksPerSecond;
}

std::optional<qint64> startTime(qint32 pid, const QString &proc)
{
    if (pid <= 0)
        return std::nullopt;
    const QByteArray stat = readSmall(pidPath(proc, pid, "stat"));
    const std::optional<qint64> boot = bootSeconds(proc);
    if (stat.isEmpty() || !boot)
        return std::nullopt;
    // sysconf gives -1 on failure, which startTimeFromStat refuses along with zero.
    return startTimeFromStat(stat, *boot, sysconf(_SC_CLK_TCK));
}

// A zombie still gets an answer here, unlike in startTime. A process without a parent gives 0, not
// none, so callers must check for it.
std::optional<qint32> parent(qint32 pid, const QString &proc)
{
    const QList<QByteArray> fields = statFields(readSmall(pidPath(proc, pid, "stat")));
    if (fields.size() < 2)
        return std::nullopt;
    bool ok = false;
    const qint32 value = fields[1].toInt(&ok);
    return ok ? std::optional<qint32>(value) : std::nullopt;
}

QString controlGroup(qint32 pid, const QString &proc)
{
    for (const QByteArray &line : readSmall(pidPath(proc, pid, "cgroup")).split('\n'))
        if (line.startsWith("0::"))
            return QString::fromUtf8(line.mid(3)).trimmed();
    return {};
}

std::optional<QString> appIdFromControlGroup(const QString &group)
{
    // Only the last path segment is judged: "/user.slice/app.slice/app-foo-12.scope" is read as
    // "app-foo-12.scope". An empty group leaves an empty unit, which ends in none.
    const QString unit = group.section(QLatin1Char('/'), -1);
    if (unit.startsWith(QLatin1String("snap.")) && unit.endsWith(QLatin1String(".scope"))) {
        // snap.<name>.<app>.<uuid>.scope or snap.<name>.<app>-<uuid>.scope
        const QStringList parts = unit.split(QLatin1Char('.'));
        if (parts.size() < 4 || parts[1].isEmpty())
            return std::nullopt;
        // The uuid may hold dashes itself, so the cut is at the first one:
        // "snap.firefox.firefox-1b2c-3d.scope" gives "firefox_firefox".
        const QString app = parts[2].section(QLatin1Char('-'), 0, 0);
        return app.isEmpty() ? std::nullopt : std::optional<QString>(parts[1] + QLatin1Char('_') + app);
    }
    if (!unit.startsWith(QLatin1String("app-")))
        return std::nullopt;
    QString body;
    if (unit.endsWith(QLatin1String(".scope"))) {
        // Drops "app-" (4) and ".scope" (6). "app-gnome-org.gnome.Nautilus-1234.scope" leaves
        // "gnome-org.gnome.Nautilus-1234", and cutting at the last dash removes the "1234".
        body = unit.mid(4, unit.size() - 4 - 6);
        const qsizetype dash = body.lastIndexOf(QLatin1Char('-'));
        if (dash <= 0)
            return std::nullopt; // a scope always ends in its own random part
        body.truncate(dash);
    } else if (unit.endsWith(QLatin1String(".service"))) {
        body = unit.mid(4, unit.size() - 4 - 8).section(QLatin1Char('@'), 0, 0);
    } else {
        return std::nullopt;
    }
    // "<launcher>-<app id>" or "<app id>"; dashes inside the id are escaped.
    const QStringList parts = body.split(QLatin1Char('-'));
    if (parts.size() > 2 || parts.constLast().isEmpty())
        return std::nullopt;
    // Unescaping must come after the split, or a dash inside the id would count as a separator:
    // "my\x2dapp" is one part there and becomes "my-app" only here.
    return unescapeUnit(parts.constLast());
}

std::optional<QString> appId(qint32 pid, const QString &proc)
{
    if (auto flatpak = flatpakAppId(pid, proc))
        return flatpak;
    if (auto scoped = appIdFromControlGroup(controlGroup(pid, proc)))
        return scoped;
    return launchedDesktopFile(pid, proc);
}

QString displayName(const std::optional<QString> &appId, qint32 pid, const QString &proc)
{
    // The id becomes part of a file name, so one with a slash could lead out of the applications
    // folders; it is passed over for the command name.
    if (appId && !appId->contains(QLatin1Char('/'))) {
        const QString path =
            QStandardPaths::locate(QStandardPaths::ApplicationsLocation, *appId + QStringLiteral(".desktop"));
        if (!path.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly)) {
                bool inEntry = false;
                while (!file.atEnd()) {
                    const QByteArray line = file.readLine().trimmed();
                    if (line.startsWith('['))
                        inEntry = line == "[Desktop Entry]";
                    else if (inEntry && line.startsWith("Name="))
                        return QString::fromUtf8(line.mid(5)).trimmed();
                }
            }
        }
    }
    return QString::fromUtf8(readSmall(pidPath(proc, pid, "comm"))).trimmed();
}

} // namespace ProcessFacts
