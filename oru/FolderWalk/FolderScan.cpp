/*
 * Lists the documents and media below a folder and answers related questions about single paths. A
 * scan opens the root, and the walk then goes down through directory descriptors, testing names,
 * types, extensions, ignore rules, sizes and the count limit before it adds a path to the result.
 * Changed paths pass through similar tests one at a time, without a walk. The path helpers compare
 * locations with links resolved, and the ignore and git readers rely on them and on the bounded
 * file read.
 */
#include "oru/FolderWalk/FolderScan.h"

#include "oru/FolderWalk/BrainIgnoreReader.h"
#include "oru/Platform/FileNameText.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QLoggingCategory &folderScanLog()
{
    return ORU_LOG_APP("folder-scan");
}

// Each level of the walk holds one open directory; past this depth the walk
// does not descend, so a pathological tree cannot exhaust descriptors.
constexpr int kMaxDepth = 128;

QByteArray native(const QString &path)
{
    return QFile::encodeName(path);
}

std::optional<QString> realPath(const QString &path)
{
    if (path.isEmpty())
        return std::nullopt;
    // With a null buffer realpath allocates the result itself, so it has to be released with free.
    char *resolved = ::realpath(native(path).constData(), nullptr);
    if (!resolved)
        return std::nullopt;
    QString result = QFile::decodeName(resolved);
    std::free(resolved);
    return result;
}

// Symbolic links resolved as far as the path exists, the rest appended, all
// cleaned of "." and "..".
QString resolvedPath(const QString &path)
{
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    if (const auto real = realPath(absolute))
        return QDir::cleanPath(*real);
    QString existing = absolute;
    QStringList rest;
    // Climbs until some ancestor exists. With only "/r/a" present, "/r/a/new/x.md" collects "x.md"
    // and then "new", and both are put back behind the resolved "/r/a". This lets a deleted or not
    // yet created path still be placed relative to a root.
    while (!existing.isEmpty() && existing != QStringLiteral("/")) {
        const qsizetype slash = existing.lastIndexOf(u'/');
        rest.prepend(existing.mid(slash + 1));
        existing = slash <= 0 ? QStringLiteral("/") : existing.left(slash);
        if (const auto real = realPath(existing))
            return QDir::cleanPath(*real + u'/' + rest.join(u'/'));
    }
    return absolute;
}

// The relative-path comparison shared by every form: equal paths give "", a
// path below the root (with a "/" boundary) gives the rest.
std::optional<QString> relativeTo(const QString &path, const QString &root)
{
    if (path == root)
        return QString();
    // The root "/" already ends in a slash; adding another would give "//", which no cleaned path
    // starts with.
    const QString prefix = root.endsWith(u'/') ? root : root + u'/';
    if (path.startsWith(prefix))
        return path.mid(prefix.size());
    return std::nullopt;
}

// Looks at the last component only. "a.b/README" has no extension, ".md" has none because its dot
// comes first, and "x.tar.GZ" gives "gz".
QString lowerExtension(const QString &name)
{
    const qsizetype slash = name.lastIndexOf(u'/');
    const QString last = name.mid(slash + 1);
    const qsizetype dot = last.lastIndexOf(u'.');
    if (dot <= 0)
        return QString();
    return last.mid(dot + 1).toLower();
}

// Accepts the same entry types as BrainRepository::marker(), but asks through the open descriptor,
// so the answer concerns the very directory being walked.
bool hasMarkerAt(int directory)
{
    struct stat status{};
    if (::fstatat(directory, ".git", &status, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    return S_ISDIR(status.st_mode) || S_ISREG(status.st_mode);
}

// The visible names of one open directory, in byte order.
std::vector<QByteArray> visibleNames(int directory)
{
    std::vector<QByteArray> names;
    // closedir closes the descriptor it was given, so the stream gets a copy and the caller's
    // stays open for the openat calls. Both share one read position, so a descriptor should be
    // listed only once.
    const int copy = ::dup(directory);
    if (copy < 0)
        return names;
    DIR *stream = ::fdopendir(copy);
    // Ownership passes to the stream only on success; after a failure the copy must still be
    // closed here.
    if (!stream) {
        ::close(copy);
        return names;
    }
    while (const dirent *entry = ::readdir(stream)) {
        // The leading-dot test also drops "." and "..", without which the walk would recurse into
        // itself or its parent.
        if (FolderScan::isHiddenName(QAnyStringView(entry->d_name)))
            continue;
        names.emplace_back(entry->d_name);
    }
    ::closedir(stream);
    // readdir promises no order. Sorting makes the same tree give the same list, and makes the
    // count limit cut it at the same place.
    std::sort(names.begin(), names.end());
    return names;
}

// The state of one scan. directory() hands each name to entry(), which leads to file() or back
// down through subdirectory(). False travels up through all of them and means only that the count
// limit was reached; anything unreadable or unwanted returns true and is passed over. The
// parameters and the reader are held by reference and must outlive the walk.
class Walk
{
public:
    Walk(const FolderScan::Parameters &parameters, BrainIgnoreReader &reader, QString rootPath, QString rootRelative)
        : m_parameters(parameters)
        , m_reader(reader)
        , m_rootPath(std::move(rootPath))
        , m_rootRelative(std::move(rootRelative))
    {
    }

    FolderScan::Result result;
    // Set by a marker in the root or in any directory the walk enters.
    bool sawMarker = false;

    // Walks one open directory; false once the count limit stopped the walk.
    bool directory(int fd, const QString &walkPath, int depth)
    {
        for (const QByteArray &encoded : visibleNames(fd)) {
            const QString name = QFile::decodeName(encoded);
            // The name must also encode back to the same bytes; otherwise a path built from it
            // would name a different file or none.
            if (!FileNameText::isText(encoded) || QFile::encodeName(name) != encoded) {
                nameNotText(fd, encoded, walkPath);
                continue;
            }
            if (!entry(fd, encoded, walkPath.isEmpty() ? name : walkPath + u'/' + name, depth))
                return false;
        }
        return true;
    }

private:
    // Rules are relative to the ignore root, which may lie above the scanned folder. With "/w" as
    // the ignore root and "/w/docs" scanned, "a.md" is asked about as "docs/a.md".
    QString ignorePath(const QString &walkPath) const
    {
        return m_rootRelative.isEmpty() ? walkPath : m_rootRelative + u'/' + walkPath;
    }

    // A name that cannot be handed on as a path: noted for the person when
    // the walk would have listed the file or entered the folder. Ignore rules
    // and extensions are matched on the name with its bad bytes replaced,
    // which leaves the pattern's own text intact.
    void nameNotText(int parent, const QByteArray &encoded, const QString &parentPath)
    {
        const auto inside = [&](const QString &name) { return parentPath.isEmpty() ? name : parentPath + u'/' + name; };
        const QString lossy = inside(QString::fromUtf8(encoded));
        struct stat status{};
        // The raw bytes are used here because no QString form is sure to lead back to this entry.
        if (::fstatat(parent, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(status.st_mode))
            return;
        QString shown = inside(FileNameText::shown(encoded));
        if (S_ISDIR(status.st_mode)) {
            if (m_reader.isIgnored(ignorePath(lossy), true))
                return;
            // The trailing slash tells a folder from a file in the list of names.
            shown += u'/';
        } else if (S_ISREG(status.st_mode)) {
            if (!listable(lowerExtension(lossy)) || m_reader.isIgnored(ignorePath(lossy), false))
                return;
        } else {
            return;
        }
        qCInfo(folderScanLog()) << "passing over a name that is not valid text in" << Log::masked(parentPath)
                         << "- the person is told";
        result.namesNotText.append(shown);
    }

    // This must select the same extensions as file(), or names would be reported that the walk
    // would not have listed, or the other way round.
    bool listable(const QString &extension) const
    {
        return FolderScan::documentExtensions().contains(extension)
            || (m_parameters.includeMedia && FolderScan::mediaExtensions().contains(extension));
    }

    bool entry(int parent, const QByteArray &encoded, const QString &walkPath, int depth)
    {
        struct stat status{};
        // An entry that vanished after the listing is simply passed over.
        if (::fstatat(parent, encoded.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        if (S_ISLNK(status.st_mode))
            return true;
        if (S_ISDIR(status.st_mode))
            return subdirectory(parent, encoded, walkPath, depth);
        if (!S_ISREG(status.st_mode))
            return true;
        return file(walkPath, status.st_size);
    }

    bool subdirectory(int parent, const QByteArray &encoded, const QString &walkPath, int depth)
    {
        // Asked before opening, so nothing below an ignored directory is read and a marker inside
        // it goes unnoticed.
        if (m_reader.isIgnored(ignorePath(walkPath), true))
            return true;
        // The root has depth 0, so directories at depth 128 are still listed and those at 129 are
        // not opened.
        if (depth + 1 > kMaxDepth) {
            qCInfo(folderScanLog()) << "not descending below depth" << kMaxDepth << "at" << Log::masked(walkPath);
            return true;
        }
        // No following: a directory swapped for a link after the stat above
        // fails to open instead of leading the walk elsewhere.
        const int fd =
            ::openat(parent, encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return true;
        if (hasMarkerAt(fd))
            sawMarker = true;
        // The result is held back so that the descriptor is closed even when the walk is stopping.
        const bool goOn = directory(fd, walkPath, depth + 1);
        ::close(fd);
        return goOn;
    }

    bool file(const QString &walkPath, qint64 size)
    {
        const QString extension = lowerExtension(walkPath);
        bool isMedia = false;
        // With media switched off, a media extension falls through to the document test and is
        // dropped there.
        if (m_parameters.includeMedia && FolderScan::mediaExtensions().contains(extension))
            isMedia = true;
        else if (!FolderScan::documentExtensions().contains(extension))
            return true;
        // Comes after the extension test, so ignore files are not consulted for files that would
        // not be listed anyway.
        if (m_reader.isIgnored(ignorePath(walkPath), false))
            return true;
        // Media has no size limit. A document of exactly the maximum size is kept, and only files
        // that passed the ignore rules are counted as oversized.
        if (!isMedia && size > m_parameters.maxFileSize) {
            ++result.oversizedCount;
            return true;
        }
        // Tested before adding, with both lists counted together. At a limit of 400, exactly 400
        // files are not truncated; the 401st sets the flag and stops the walk.
        if (!m_parameters.unlimited && result.documents.size() + result.media.size() >= m_parameters.limit) {
            result.truncated = true;
            return false;
        }
        (isMedia ? result.media : result.documents).append(m_rootPath + u'/' + walkPath);
        return true;
    }

    const FolderScan::Parameters &m_parameters;
    BrainIgnoreReader &m_reader;
    QString m_rootPath;
    QString m_rootRelative;
};

// Applies the walk's tests to one path: inside the folder, no hidden component, a wanted
// extension, a regular file, within the size limit if there is one, and not ignored.
bool changedEntryPasses(const QString &path, const QString &folder, const QSet<QString> &extensions,
                        std::optional<qint64> maxFileSize)
{
    const auto relative = FolderScan::relativePath(path, folder);
    if (!relative || FolderScan::hasHiddenComponent(*relative) || !extensions.contains(lowerExtension(path)))
        return false;
    struct stat status{};
    if (::lstat(native(path).constData(), &status) != 0 || S_ISLNK(status.st_mode) || !S_ISREG(status.st_mode))
        return false;
    if (maxFileSize && status.st_size > *maxFileSize)
        return false;
    // A fresh reader for each call means the ignore files are read as they are now, with the
    // folder itself as the ignore root.
    BrainIgnoreReader reader(folder);
    return !reader.isIgnored(*relative, false);
}

} // namespace

bool FolderScan::isHiddenName(QAnyStringView name)
{
    return !name.isEmpty() && name.front() == u'.';
}

// Every component counts, because the walk never enters a hidden directory: "a/.b/c.md" is hidden
// although its last name is not.
bool FolderScan::hasHiddenComponent(QStringView relativePath)
{
    for (const QStringView component : relativePath.tokenize(u'/')) {
        if (isHiddenName(component))
            return true;
    }
    return false;
}

// Entries must be in lower case and without a dot, the form lowerExtension() returns, since the
// lookup is exact.
const QSet<QString> &FolderScan::documentExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("md"),   QStringLiteral("markdown"), QStringLiteral("txt"),  QStringLiteral("rtf"),
        QStringLiteral("pdf"),  QStringLiteral("html"),     QStringLiteral("htm"),  QStringLiteral("docx"),
        QStringLiteral("pptx"), QStringLiteral("csv"),      QStringLiteral("json"), QStringLiteral("yaml"),
        QStringLiteral("yml"),  QStringLiteral("toml"),     QStringLiteral("xml"),  QStringLiteral("tex"),
        QStringLiteral("swift"), QStringLiteral("kt"),      QStringLiteral("ts"),   QStringLiteral("tsx"),
        QStringLiteral("js"),   QStringLiteral("jsx"),      QStringLiteral("py"),   QStringLiteral("rb"),
        QStringLiteral("rs"),   QStringLiteral("go"),       QStringLiteral("c"),    QStringLiteral("h"),
        QStringLiteral("cpp"),  QStringLiteral("hpp"),      QStringLiteral("m"),    QStringLiteral("mm"),
        QStringLiteral("java"), QStringLiteral("sh"),       QStringLiteral("sql"),  QStringLiteral("css"),
    };
    return extensions;
}

const QSet<QString> &FolderScan::mediaExtensions()
{
    static const QSet<QString> extensions = {
        QStringLiteral("mp3"), QStringLiteral("m4a"),  QStringLiteral("m4b"),  QStringLiteral("wav"),
        QStringLiteral("aac"), QStringLiteral("aif"),  QStringLiteral("aiff"), QStringLiteral("aifc"),
        QStringLiteral("caf"), QStringLiteral("flac"), QStringLiteral("mp4"),  QStringLiteral("m4v"),
        QStringLiteral("mov"),
    };
    return extensions;
}

// Any lstat failure counts as missing, a denied one included. Pipes, sockets and devices come back
// as files, so a caller that wants to read must check for a regular file itself.
FolderScan::NameKind FolderScan::nameKind(const QString &path)
{
    if (path.isEmpty())
        return NameKind::missing;
    struct stat status{};
    if (::lstat(native(path).constData(), &status) != 0)
        return NameKind::missing;
    if (S_ISLNK(status.st_mode))
        return NameKind::symbolicLink;
    if (S_ISDIR(status.st_mode))
        return NameKind::directory;
    return NameKind::file;
}

FolderScan::Parameters FolderScan::attachedFolder(const QString &root)
{
    // The values are matched to the fields by position, so reordering the struct's fields means
    // changing this and linkedFolder().
    return Parameters{root, 400, false, 2'000'000, false, std::nullopt};
}

FolderScan::Parameters FolderScan::linkedFolder(const QString &root, bool includeMedia, std::optional<QString> ignoreRoot)
{
    // The limit of 0 has no effect, because the unlimited flag is tested first.
    return Parameters{root, 0, true, kBrainMaxFileSize, includeMedia, std::move(ignoreRoot)};
}

FolderScan::Result FolderScan::scan(const Parameters &parameters)
{
    BrainIgnoreReader reader(parameters.ignoreRoot.value_or(parameters.root));
    const auto rootRelative = relativePath(parameters.root, reader.root());
    // Gives an empty result when the folder lies outside the ignore root, or when the rules above
    // it already leave it out. An empty relative path means the two are the same folder, which is
    // not subject to its own rules.
    if (!rootRelative || (!rootRelative->isEmpty() && reader.isIgnored(*rootRelative, true)))
        return {};
    // The folder itself is taken as the caller named it; nothing below it is
    // reached through a link.
    const int fd = ::open(native(parameters.root).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qCInfo(folderScanLog()) << "folder could not be opened, errno" << errno << "; nothing listed:"
                         << Log::masked(parameters.root);
        return {};
    }
    Walk walk(parameters, reader, QDir::cleanPath(parameters.root), *rootRelative);
    // The walk checks only the directories it enters below the root, so the root's own marker is
    // looked for here.
    walk.sawMarker = hasMarkerAt(fd);
    walk.directory(fd, QString(), 0);
    ::close(fd);
    // The repository value is set even when no branch can be read. A marker found only in a
    // subfolder also sets it, with the branch absent, because readBranch() looks at the root
    // alone.
    if (walk.sawMarker)
        walk.result.repository = BrainRepository{BrainRepository::readBranch(parameters.root)};
    return walk.result;
}

// Resolving both sides lets differently spelled paths to one place match, and makes a path that
// leaves the root through a link give nullopt. Equal paths give the empty string.
std::optional<QString> FolderScan::relativePath(const QString &path, const QString &root)
{
    if (path.isEmpty() || root.isEmpty())
        return std::nullopt;
    return relativeTo(resolvedPath(path), resolvedPath(root));
}

// Links in the event path are left as they are, so the result keeps the name that was reported.
// Only the folder is tried in several spellings: if "/home/link" leads to "/data/x", the event
// "/data/x/a.md" fails the first comparison and gives "a.md" in the second.
std::optional<QString> FolderScan::relativeEventPath(const QString &eventPath, const QString &folder)
{
    if (eventPath.isEmpty() || folder.isEmpty())
        return std::nullopt;
    const QString event = QDir::cleanPath(eventPath);
    if (auto relative = relativeTo(event, QDir::cleanPath(folder)))
        return relative;
    if (auto relative = relativeTo(event, resolvedPath(folder)))
        return relative;
    // Here the folder is resolved without being cleaned first, which can give another place when
    // ".." follows a link.
    if (const auto real = realPath(folder))
        return relativeTo(event, *real);
    return std::nullopt;
}

// Checks each component from the folder down, since lstat on the full path would silently follow
// links in the middle. If "l" is a link, "a/l/x" gives symbolicLink with "a/l" as the place where
// it was met.
FolderScan::PathKind FolderScan::pathKind(const QString &relativePath, const QString &folder)
{
    const QStringList parts = relativePath.split(u'/', Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {NameKind::directory, QString()};
    QString path = QDir::cleanPath(folder);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        path += u'/' + parts[i];
        const bool last = i + 1 == parts.size();
        switch (nameKind(path)) {
        case NameKind::missing: return {NameKind::missing, QString()};
        case NameKind::symbolicLink: return {NameKind::symbolicLink, parts.mid(0, i + 1).join(u'/')};
        case NameKind::directory:
            if (last)
                return {NameKind::directory, QString()};
            break;
        // A file with components after it cannot contain them, so the path as a whole is missing.
        case NameKind::file: return {last ? NameKind::file : NameKind::missing, QString()};
        }
    }
    return {NameKind::missing, QString()};
}

bool FolderScan::entryForChangedPath(const QString &path, const QString &folder, qint64 maxFileSize)
{
    return changedEntryPasses(path, folder, documentExtensions(), maxFileSize);
}

bool FolderScan::entryForChangedFile(const QString &path, const QString &folder)
{
    // Media files are accepted at any size, as in the walk.
    return changedEntryPasses(path, folder, mediaExtensions(), std::nullopt);
}

// Returns at most maxBytes and does not say whether more was there, so callers that enforce a
// limit ask for one byte more than it. The no-follow flag covers the last component only; where
// the parents lead is for the caller to check with relativePath().
std::optional<QByteArray> FolderScan::readRegularFile(const QString &path, qint64 maxBytes)
{
    // No following, and no waiting on a pipe someone left under that name.
    const int fd = ::open(native(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat status{};
    // The type is taken from the open descriptor, so it describes what will be read even if the
    // name is replaced meanwhile.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    // The extra byte leaves room to meet the end of the file without growing. A file of 10 bytes
    // gets a buffer of 11, the first read fills 10 and the next returns 0.
    QByteArray bytes(static_cast<qsizetype>(std::min<qint64>(maxBytes, std::max<qint64>(status.st_size, 0) + 1)), '\0');
    qint64 total = 0;
    bool failed = false;
    while (total < maxBytes) {
        // Reached when the file holds more than its reported size; a full buffer of 11 grows to
        // 23, but never past maxBytes.
        if (total == bytes.size())
            bytes.resize(static_cast<qsizetype>(std::min<qint64>(maxBytes, total * 2 + 1)));
        const ssize_t got = ::read(fd, bytes.data() + total, static_cast<size_t>(bytes.size() - total));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            failed = true;
            break;
        }
        if (got == 0)
            break;
        total += got;
    }
    ::close(fd);
    // Partly read bytes are thrown away, so a caller never takes a fragment for the whole file.
    if (failed) {
        qCInfo(folderScanLog()) << "file could not be read; taken as absent:" << Log::masked(path);
        return std::nullopt;
    }
    // Cuts off the zero bytes that no read has filled.
    bytes.truncate(static_cast<qsizetype>(total));
    return bytes;
}
