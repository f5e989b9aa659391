#include "oru/Screen/Live/PackageIdentity.h"

#include "oru/Screen/Live/ProcessFacts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

QString exeLink(qint32 pid, const PackageRoots &roots)
{
    return roots.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/exe");
}

// Where the running executable was loaded from, as the kernel remembers it.
// A file deleted or replaced since shows " (deleted)": nobody vouches for it.
std::optional<QString> exePath(qint32 pid, const PackageRoots &roots)
{
    const QString target = QFile::symLinkTarget(exeLink(pid, roots));
    if (target.isEmpty() || target.endsWith(QLatin1String(" (deleted)")))
        return std::nullopt;
    return target;
}

std::optional<SignedIdentity> flatpakIdentity(qint32 pid, const PackageRoots &roots)
{
    QFile info(roots.proc + QLatin1Char('/') + QString::number(pid) + QStringLiteral("/root/.flatpak-info"));
    if (!info.exists())
        return std::nullopt;
    // The record is written by Flatpak outside the app's reach; the app id
    // names the installed, signed application.
    const std::optional<QString> id = ProcessFacts::appId(pid, roots.proc);
    if (!id)
        return std::nullopt;
    return SignedIdentity{*id, QStringLiteral("flatpak:") + *id};
}

std::optional<SignedIdentity> snapIdentity(qint32 pid, const QString &exe, const PackageRoots &roots)
{
    const QString prefix = roots.snap + QLatin1Char('/');
    if (!exe.startsWith(prefix))
        return std::nullopt;
    const QString name = exe.mid(prefix.size()).section(QLatin1Char('/'), 0, 0);
    if (name.isEmpty())
        return std::nullopt;
    // Snap's desktop files are "<snap>_<app>.desktop"; the control group
    // names the app the process runs as.
    std::optional<QString> id = ProcessFacts::appIdFromControlGroup(ProcessFacts::controlGroup(pid, roots.proc));
    if (!id || !id->startsWith(name + QLatin1Char('_')))
        id = name + QLatin1Char('_') + name;
    return SignedIdentity{*id, QStringLiteral("snap:") + name};
}

// The paths a Debian package may have recorded for a file: since /usr was
// merged, "/usr/bin/x" may be listed as "/bin/x".
QStringList recordedForms(const QString &path)
{
    QStringList forms{path};
    if (path.startsWith(QLatin1String("/usr/")))
        forms << path.mid(4);
    else
        forms << QStringLiteral("/usr") + path;
    return forms;
}

struct Owner
{
    QString listFile; // "<package>[:arch].list"
    QString recorded; // the path as the package lists it
};

std::optional<Owner> dpkgOwner(const QString &exe, const PackageRoots &roots)
{
    const QStringList forms = recordedForms(exe);
    const QFileInfoList lists =
        QDir(roots.dpkgInfo).entryInfoList({QStringLiteral("*.list")}, QDir::Files, QDir::Name);
    for (const QFileInfo &list : lists) {
        QFile file(list.filePath());
        if (!file.open(QIODevice::ReadOnly))
            continue;
        while (!file.atEnd()) {
            const QString line = QString::fromUtf8(file.readLine()).trimmed();
            if (forms.contains(line))
                return Owner{list.filePath(), line};
        }
    }
    return std::nullopt;
}

// The package's recorded checksum of the file must match the code running
// now (read through the process's own link, so a file swapped on disk after
// the start is caught too).
bool matchesRecord(qint32 pid, const Owner &owner, const PackageRoots &roots)
{
    QFile sums(owner.listFile.chopped(5) + QStringLiteral(".md5sums"));
    if (!sums.open(QIODevice::ReadOnly))
        return false;
    const QByteArray relative = owner.recorded.mid(1).toUtf8();
    QByteArray expected;
    while (!sums.atEnd()) {
        const QByteArray line = sums.readLine().trimmed();
        const qsizetype gap = line.indexOf("  ");
        if (gap > 0 && line.mid(gap + 2) == relative) {
            expected = line.left(gap).toLower();
            break;
        }
    }
    if (expected.isEmpty())
        return false;
    QFile running(exeLink(pid, roots));
    if (!running.open(QIODevice::ReadOnly))
        return false;
    QCryptographicHash hash(QCryptographicHash::Md5);
    if (!hash.addData(&running))
        return false;
    return hash.result().toHex() == expected;
}

// The desktop app id the package ships for this executable: the desktop
// file whose command is this program, else the package's only desktop file,
// else the package's name.
QString vouchedAppId(const Owner &owner, const QString &package, const QString &exe)
{
    QFile list(owner.listFile);
    QStringList desktopFiles;
    if (list.open(QIODevice::ReadOnly))
        while (!list.atEnd()) {
            const QString line = QString::fromUtf8(list.readLine()).trimmed();
            if (line.startsWith(QLatin1String("/usr/share/applications/")) && line.endsWith(QLatin1String(".desktop"))
                && !line.mid(24).contains(QLatin1Char('/')))
                desktopFiles << line;
        }
    const QString program = QFileInfo(exe).fileName();
    for (const QString &path : desktopFiles) {
        QFile desktop(path);
        if (!desktop.open(QIODevice::ReadOnly))
            continue;
        while (!desktop.atEnd()) {
            const QByteArray line = desktop.readLine().trimmed();
            if (!line.startsWith("Exec=") && !line.startsWith("TryExec="))
                continue;
            const QString command = QString::fromUtf8(line.mid(line.indexOf('=') + 1)).section(QLatin1Char(' '), 0, 0);
            if (QFileInfo(command).fileName() == program)
                return QFileInfo(path).completeBaseName();
        }
    }
    if (desktopFiles.size() == 1)
        return QFileInfo(desktopFiles.constFirst()).completeBaseName();
    return package;
}

std::optional<SignedIdentity> debianIdentity(qint32 pid, const QString &exe, const PackageRoots &roots)
{
    const std::optional<Owner> owner = dpkgOwner(exe, roots);
    if (!owner || !matchesRecord(pid, *owner, roots))
        return std::nullopt;
    const QString package = QFileInfo(owner->listFile).completeBaseName().section(QLatin1Char(':'), 0, 0);
    if (package.isEmpty())
        return std::nullopt;
    return SignedIdentity{vouchedAppId(*owner, package, exe), QStringLiteral("deb:") + package};
}

} // namespace

namespace PackageIdentity {

std::optional<SignedIdentity> read(qint32 pid, const PackageRoots &roots)
{
    if (pid <= 0)
        return std::nullopt;
    if (auto flatpak = flatpakIdentity(pid, roots))
        return flatpak;
    const std::optional<QString> exe = exePath(pid, roots);
    if (!exe)
        return std::nullopt;
    if (auto snap = snapIdentity(pid, *exe, roots))
        return snap;
    return debianIdentity(pid, *exe, roots);
}

} // namespace PackageIdentity
