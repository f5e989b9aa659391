#include "oru/Platform/FontFolder.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace FontFolder {

namespace {

// Bumped when what a folder holds changes, so folders of the old kind are
// not taken for the new.
constexpr char kFormat[] = "font-links-1";

std::optional<struct stat> statusOf(const QString &file)
{
    struct stat status {};
    if (::stat(QFile::encodeName(file).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return std::nullopt;
    return status;
}

// What tells a file apart from the one it was: where it is, its size, and
// when it (or its inode, for a file replaced with its old time kept) changed.
void addStatus(QCryptographicHash &hash, const QString &file, const struct stat &status)
{
    hash.addData(QFile::encodeName(file));
    const long long numbers[] = {
        static_cast<long long>(status.st_size),     static_cast<long long>(status.st_ino),
        static_cast<long long>(status.st_mtim.tv_sec), static_cast<long long>(status.st_mtim.tv_nsec),
        static_cast<long long>(status.st_ctim.tv_sec), static_cast<long long>(status.st_ctim.tv_nsec),
    };
    hash.addData(QByteArrayView(reinterpret_cast<const char *>(numbers), sizeof numbers));
}

QString nameFor(const QStringList &files, const QList<struct stat> &statuses)
{
    QCryptographicHash hash(QCryptographicHash::Md5);
    hash.addData(QByteArrayView(kFormat));
    for (qsizetype i = 0; i < files.size(); ++i)
        addStatus(hash, files[i], statuses[i]);
    return QString::fromLatin1(hash.result().toHex());
}

// The link's name in the folder: numbered, so two files of one name from
// different folders do not collide.
QString linkName(qsizetype index, const QString &file)
{
    return QStringLiteral("%1-%2").arg(index, 2, 10, QLatin1Char('0')).arg(QFileInfo(file).fileName());
}

// Where a link points, as written in it; empty for anything but a link.
QString linkTarget(const QString &link)
{
    char target[4096];
    const ssize_t n = ::readlink(QFile::encodeName(link).constData(), target, sizeof target);
    if (n <= 0 || n == ssize_t(sizeof target))
        return {};
    return QFile::decodeName(QByteArray(target, n));
}

// Whether `folder` holds exactly the links it was made with.
bool holdsLinks(const QString &folder, const QStringList &files)
{
    const QDir dir(folder);
    if (dir.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System).size() != files.size())
        return false;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (linkTarget(dir.filePath(linkName(i, files[i]))) != QFileInfo(files[i]).absoluteFilePath())
            return false;
    }
    return true;
}

// Makes the folder under a private name and gives it its real one in one
// step, so a launch never reads a folder half made (another copy of the
// program making the same one at the same time wins or loses whole).
bool makeFolder(const QString &root, const QString &name, const QStringList &files)
{
    const QString folder = root + QLatin1Char('/') + name;
    const QString making = root + QStringLiteral("/.") + name + QLatin1Char('.') + QString::number(::getpid());
    QDir(making).removeRecursively();
    if (!QDir().mkpath(making))
        return false;
    for (qsizetype i = 0; i < files.size(); ++i) {
        if (!QFile::link(QFileInfo(files[i]).absoluteFilePath(), making + QLatin1Char('/') + linkName(i, files[i]))) {
            QDir(making).removeRecursively();
            return false;
        }
    }
    if (::rename(QFile::encodeName(making).constData(), QFile::encodeName(folder).constData()) != 0) {
        QDir(making).removeRecursively();
        // Made meanwhile by another copy of the program.
        return holdsLinks(folder, files);
    }
    return true;
}

// The folders made for files as they were: fontconfig's cache of each goes
// with it.
void removeOtherFolders(const QString &root, const QString &keep)
{
    const QDir dir(root);
    for (const QString &entry : dir.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (entry == keep)
            continue;
        const QString path = dir.filePath(entry);
        FcDirCacheUnlink(reinterpret_cast<const FcChar8 *>(QFile::encodeName(path).constData()), nullptr);
        QDir(path).removeRecursively();
    }
}

} // namespace

void clear(const QString &root)
{
    removeOtherFolders(QDir::cleanPath(root), QString());
}

QString folderName(const QStringList &files)
{
    QList<struct stat> statuses;
    for (const QString &file : files) {
        const std::optional<struct stat> status = statusOf(file);
        if (!status)
            return {};
        statuses.append(*status);
    }
    return nameFor(files, statuses);
}

std::optional<Offer> offer(const QString &root, const QStringList &given)
{
    QStringList files;
    QList<struct stat> statuses;
    for (const QString &file : given) {
        if (const std::optional<struct stat> status = statusOf(file)) {
            files.append(file);
            statuses.append(*status);
        }
    }
    if (files.isEmpty() || root.isEmpty())
        return std::nullopt;
    const QString name = nameFor(files, statuses);
    const QString folder = QDir::cleanPath(root) + QLatin1Char('/') + name;
    if (!QFileInfo(folder).isDir() || !holdsLinks(folder, files)) {
        if (QFileInfo(folder).exists()) {
            // Not what this program makes there: made anew.
            FcDirCacheUnlink(reinterpret_cast<const FcChar8 *>(QFile::encodeName(folder).constData()), nullptr);
            QDir(folder).removeRecursively();
            QFile::remove(folder);
        }
        if (!makeFolder(QDir::cleanPath(root), name, files))
            return std::nullopt;
        removeOtherFolders(QDir::cleanPath(root), name);
    }
    const QByteArray encoded = QFile::encodeName(folder);
    if (!FcConfigAppFontAddDir(nullptr, reinterpret_cast<const FcChar8 *>(encoded.constData())))
        return std::nullopt;

    QHash<QString, QString> fileOfLink;
    for (qsizetype i = 0; i < files.size(); ++i)
        fileOfLink.insert(folder + QLatin1Char('/') + linkName(i, files[i]), files[i]);
    Offer out;
    FcFontSet *set = FcConfigGetFonts(nullptr, FcSetApplication);
    for (int i = 0; set && i < set->nfont; ++i) {
        FcPattern *pattern = set->fonts[i];
        FcChar8 *path = nullptr;
        FcChar8 *family = nullptr;
        if (FcPatternGetString(pattern, FC_FILE, 0, &path) != FcResultMatch
            || FcPatternGetString(pattern, FC_FAMILY, 0, &family) != FcResultMatch)
            continue;
        const QString link = QFile::decodeName(reinterpret_cast<const char *>(path));
        const auto file = fileOfLink.constFind(link);
        if (file == fileOfLink.constEnd() || out.contains(*file))
            continue;
        out.insert(*file, Offered{link, QString::fromUtf8(reinterpret_cast<const char *>(family))});
    }
    return out;
}

void loadConfiguration()
{
    // Once, whichever thread asks first; the others wait for it rather than
    // load a configuration of their own that fontconfig would throw away.
    static std::once_flag once;
    std::call_once(once, [] { FcInit(); });
}

void loadConfigurationAhead()
{
    QThreadPool::globalInstance()->start(&loadConfiguration);
}

} // namespace FontFolder
