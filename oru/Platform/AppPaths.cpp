#include "oru/Platform/AppPaths.h"

#include "oru/Platform/FileOps.h"
#include "oru/Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// An environment path setting, or empty when unset, empty or relative
// (relative XDG values are ignored, as the base-directory rules say).
QString absoluteEnv(const char *name)
{
    const QString value = qEnvironmentVariable(name);
    if (value.isEmpty() || !QDir::isAbsolutePath(value))
        return {};
    return QDir::cleanPath(value);
}

// A relative ORU_HOME would put the person's data wherever the program
// happened to be started, a different place each time: it is refused.
QString oruHome()
{
    const QString value = qEnvironmentVariable(AppPaths::kHomeVariable);
    if (value.isEmpty())
        return {};
    if (!QDir::isAbsolutePath(value))
        throw AppPathsError(AppPathsError::Kind::RelativeHome, value, EINVAL,
                            QStringLiteral("%1 must be an absolute path, not \"%2\"")
                                .arg(QLatin1String(AppPaths::kHomeVariable), value));
    return QDir::cleanPath(value);
}

using Fd = FileOps::UniqueFd;

std::atomic<AppPaths::OwnerLookup> g_ownerLookup{nullptr};

uid_t ownerOf(const struct stat &st)
{
    const AppPaths::OwnerLookup lookup = g_ownerLookup.load();
    return lookup ? lookup(st) : st.st_uid;
}

// Checks a folder opened as `fd` for `path`: it must belong to this user, and
// its mode becomes exactly `mode` (a wider one is tightened).
void securePrivateFolder(int fd, const QString &path, mode_t mode)
{
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int error = errno;
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, error,
                            QStringLiteral("cannot inspect %1: %2").arg(path, errnoText(error)));
    }
    if (!S_ISDIR(st.st_mode))
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, ENOTDIR,
                            QStringLiteral("not a folder: %1").arg(path));
    if (ownerOf(st) != ::geteuid())
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, EPERM,
                            QStringLiteral("%1 belongs to another user").arg(path));
    if ((st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
        const int error = errno;
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, error,
                            QStringLiteral("cannot restrict %1: %2").arg(path, errnoText(error)));
    }
}

// Makes the missing folders above a folder of the program 0700, as the base
// directory rules ask, and narrows those of them that are its own; the
// person's folders above (their data or cache folder) are left as they are.
void makeParents(const QString &parent)
{
    const FileOps::Result made = PrivateFiles::makeMissingFolders(parent);
    if (!made)
        throw AppPathsError(AppPathsError::Kind::CannotCreate, parent, made.error, made.message);
}

// Creates `path` (and parents) when missing. The folder itself, new or
// already there, is made private to this user (see securePrivateFolder); a
// link to a folder is followed, since a person may keep the data elsewhere.
void ensureFolder(const QString &path, mode_t mode)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::stat(native.constData(), &st) != 0) {
        const QString parent = QFileInfo(path).path();
        if (parent != path)
            makeParents(parent);
        if (::mkdir(native.constData(), mode) != 0 && errno != EEXIST) {
            const int error = errno;
            throw AppPathsError(AppPathsError::Kind::CannotCreate, path, error,
                                QStringLiteral("cannot create folder %1: %2").arg(path, errnoText(error)));
        }
    }
    Fd fd(::open(native.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        throw AppPathsError(error == ENOTDIR ? AppPathsError::Kind::UnsafeFolder : AppPathsError::Kind::CannotCreate,
                            path, error, QStringLiteral("cannot open folder %1: %2").arg(path, errnoText(error)));
    }
    securePrivateFolder(fd.get(), path, mode);
}

QString randomHex(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(raw.begin(), raw.end());
    return QString::fromLatin1(raw.toHex());
}

} // namespace

AppPathsError::AppPathsError(Kind kind, const QString &path, int error, const QString &message)
    : std::runtime_error(message.toStdString()), m_kind(kind), m_path(path), m_error(error)
{
}

QString AppPaths::dataRoot()
{
    const QString home = oruHome();
    if (!home.isEmpty())
        return home + QStringLiteral("/data");
    const QString xdg = absoluteEnv("XDG_DATA_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

QString AppPaths::cacheRoot()
{
    const QString home = oruHome();
    if (!home.isEmpty())
        return home + QStringLiteral("/cache");
    const QString xdg = absoluteEnv("XDG_CACHE_HOME");
    if (!xdg.isEmpty())
        return xdg;
    return QDir::homePath() + QStringLiteral("/.cache");
}

QString AppPaths::applicationSupport()
{
    const QString path = dataRoot() + QLatin1Char('/') + QLatin1String(kFolderName);
    ensureFolder(path, 0700);
    return path;
}

QString AppPaths::caches()
{
    const QString path = cacheRoot() + QLatin1Char('/') + QLatin1String(kFolderName);
    ensureFolder(path, 0700);
    return path;
}

QString AppPaths::groupContainer(const QString &groupId)
{
    if (!isValidGroupId(groupId))
        throw AppPathsError(AppPathsError::Kind::InvalidGroupId, groupId, 0,
                            QStringLiteral("invalid application group id"));
    const QString path = dataRoot() + QLatin1Char('/') + QLatin1String(kGroupsFolderName)
                         + QLatin1Char('/') + groupId;
    ensureFolder(path, 0700);
    return path;
}

bool AppPaths::isOwnFolder(const QString &rawPath)
{
    if (rawPath.isEmpty() || !QDir::isAbsolutePath(rawPath))
        return false;
    QStringList roots;
    try {
        const QString home = oruHome();
        if (!home.isEmpty()) {
            // A home of the program's own holds nothing but its folders.
            roots << dataRoot() << cacheRoot() << home + QStringLiteral("/runtime");
        } else {
            roots << dataRoot() + QLatin1Char('/') + QLatin1String(kFolderName)
                  << dataRoot() + QLatin1Char('/') + QLatin1String(kGroupsFolderName)
                  << cacheRoot() + QLatin1Char('/') + QLatin1String(kFolderName);
            const QString runtime = absoluteEnv("XDG_RUNTIME_DIR");
            if (!runtime.isEmpty())
                roots << runtime + QLatin1Char('/') + QLatin1String(kFolderName);
        }
    } catch (const AppPathsError &) {
        return false;
    }
    const QString path = QDir::cleanPath(rawPath);
    for (const QString &root : std::as_const(roots)) {
        if (path == root || path.startsWith(root + QLatin1Char('/')))
            return true;
    }
    return false;
}

bool AppPaths::isValidGroupId(const QString &groupId)
{
    static const QRegularExpression pattern(
        QStringLiteral("\\A[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)*\\z"));
    return groupId.size() <= 255 && pattern.match(groupId).hasMatch();
}

void AppPaths::ensurePrivateFolder(const QString &rawPath, mode_t mode)
{
    if (rawPath.isEmpty() || !QDir::isAbsolutePath(rawPath))
        throw AppPathsError(AppPathsError::Kind::CannotCreate, rawPath, EINVAL,
                            QStringLiteral("private folder path must be absolute"));
    const QString path = QDir::cleanPath(rawPath);
    const QFileInfo info(path);
    const QString parent = info.path();
    const QByteArray name = QFile::encodeName(info.fileName());
    if (name.isEmpty() || parent == path)
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, EINVAL,
                            QStringLiteral("cannot use %1 as a private folder").arg(path));
    makeParents(parent);

    Fd parentFd(::open(QFile::encodeName(parent).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (parentFd.get() < 0) {
        const int error = errno;
        throw AppPathsError(AppPathsError::Kind::CannotCreate, parent, error,
                            QStringLiteral("cannot open folder %1: %2").arg(parent, errnoText(error)));
    }
    struct stat st {};
    if (::fstat(parentFd.get(), &st) != 0 || (st.st_mode & S_IWOTH))
        // A folder anyone may write to (the shared temporary folder) lets
        // another user squat on or swap the name.
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, EPERM,
                            QStringLiteral("%1 is shared with other users").arg(parent));

    if (::mkdirat(parentFd.get(), name.constData(), mode) != 0 && errno != EEXIST) {
        const int error = errno;
        throw AppPathsError(AppPathsError::Kind::CannotCreate, path, error,
                            QStringLiteral("cannot create folder %1: %2").arg(path, errnoText(error)));
    }
    // Checked and tightened through a descriptor opened without following a
    // link, so what is verified is what is used.
    Fd fd(::openat(parentFd.get(), name.constData(),
                   O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) {
        const int error = errno;
        throw AppPathsError(AppPathsError::Kind::UnsafeFolder, path, error,
                            QStringLiteral("%1 is not a plain folder: %2").arg(path, errnoText(error)));
    }
    securePrivateFolder(fd.get(), path, mode);
}

void AppPaths::setOwnerLookupForTesting(OwnerLookup lookup)
{
    g_ownerLookup.store(lookup);
}

std::optional<QString> AppPaths::environmentProblem()
{
    try {
        oruHome();
    } catch (const AppPathsError &e) {
        return QString::fromStdString(e.what());
    }
    return std::nullopt;
}

QString AppPaths::privateTemp()
{
    QStringList candidates;
    const QString home = oruHome();
    if (!home.isEmpty()) {
        candidates << home + QStringLiteral("/runtime/") + QLatin1String(kFolderName);
    } else {
        const QString runtime = absoluteEnv("XDG_RUNTIME_DIR");
        if (!runtime.isEmpty() && QFileInfo(runtime).isDir())
            candidates << runtime + QLatin1Char('/') + QLatin1String(kFolderName);
    }
    // When the caches folder itself is unusable, its problem is reported
    // with the others if no candidate works.
    QStringList problems;
    try {
        candidates << caches() + QStringLiteral("/tmp");
    } catch (const AppPathsError &error) {
        problems << QString::fromStdString(error.what());
    }

    for (const QString &candidate : std::as_const(candidates)) {
        try {
            ensurePrivateFolder(candidate, 0700);
            return candidate;
        } catch (const AppPathsError &error) {
            problems << QString::fromStdString(error.what());
        }
    }
    throw AppPathsError(AppPathsError::Kind::NoPrivateTemp, candidates.value(0), 0,
                        QStringLiteral("no usable private temporary folder (%1)")
                            .arg(problems.join(QStringLiteral("; "))));
}

QString AppPaths::cleanFileName(const QString &baseName)
{
    QString out;
    out.reserve(baseName.size());
    for (const QChar c : baseName) {
        const char16_t u = c.unicode();
        if (u == u'/' || u == u'\\' || u < 0x20 || u == 0x7F
            || c.category() == QChar::Other_Control
            || u == 0x2028 || u == 0x2029)
            continue;
        out.append(c);
    }
    out = out.trimmed();
    constexpr int kMaxLength = 200;
    if (out.size() > kMaxLength) {
        int cut = kMaxLength;
        if (out.at(cut - 1).isHighSurrogate())
            --cut;
        out.truncate(cut);
    }
    bool onlyDots = true;
    for (const QChar c : std::as_const(out))
        onlyDots = onlyDots && c == QLatin1Char('.');
    if (out.isEmpty() || onlyDots)
        return QStringLiteral("file");
    return out;
}

QString AppPaths::privateTempFile(const QString &baseName)
{
    const QString root = privateTemp();
    // Each file gets its own fresh folder so its name can stay exactly what
    // the person will see (share sheets, exports) and still never collide.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString folder = root + QLatin1Char('/') + randomHex(8);
        if (::mkdir(QFile::encodeName(folder).constData(), 0700) == 0)
            return folder + QLatin1Char('/') + cleanFileName(baseName);
        if (errno != EEXIST) {
            const int error = errno;
            throw AppPathsError(AppPathsError::Kind::CannotCreate, folder, error,
                                QStringLiteral("cannot create folder %1: %2").arg(folder, errnoText(error)));
        }
    }
    throw AppPathsError(AppPathsError::Kind::CannotCreate, root, EEXIST,
                        QStringLiteral("cannot find a free temporary name in %1").arg(root));
}
