/*
 * Reads, lists and writes an errand's files by relative path, keeping each path inside its base
 * folder. A path is first split into checked names, then walked from the base one open folder at a
 * time without following links, and the last name is opened or replaced relative to the folder
 * reached. Whole results lie in a folder beside the workspace but appear under a path inside it,
 * so reading and listing look in both places while ordinary writing refuses that path. Path
 * problems surface as TaskWorkspaceRefusal, failed system calls while writing as
 * TaskWorkspaceError.
 */
#include "oru/Errands/Runtime/TaskWorkspace.h"

#include "oru/Client/OruTask.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/PrivateFiles.h"
#include "oru/Platform/WriteAll.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Fd = FileOps::UniqueFd;
using Kind = TaskWorkspaceRefusal::Kind;

constexpr qsizetype kReadChunk = 64 * 1024;
// Folders and files are made for their owner alone.
constexpr mode_t kFolderMode = 0700;
constexpr mode_t kFileMode = 0600;

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Follows links, unlike `openFolderAt`: it opens the base folders, which come from the root and
// not from a caller's relative path. A failure gives an empty Fd and leaves the reason in errno.
Fd openFolder(const QString &path)
{
    return Fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

// O_NOFOLLOW guards just the last part of a path, so `name` must be a single name; walking name by
// name is what makes the guard hold at each level.
Fd openFolderAt(int parent, const QByteArray &name)
{
    return Fd(::openat(parent, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
}

// Looks at the name itself and not at what it points to; a name that does not exist gives false.
bool isLinkAt(int parent, const QByteArray &name)
{
    struct stat info;
    return ::fstatat(parent, name.constData(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(info.st_mode);
}

// Why opening `name` in `parent` failed, in the workspace's words: a link on
// the way is a path that may lead anywhere; anything else is nothing there.
Kind openFailure(int error, int parent, const QByteArray &name)
{
    // Opening a link as a folder need not report ELOOP, it can also fail as "not a folder", so the
    // name itself is looked at as well.
    if (error == ELOOP || isLinkAt(parent, name))
        return Kind::badPath;
    return Kind::missing;
}

// Walks from `base` down the folders of `names` (all but the last), one
// name at a time and never through a link. With `create`, missing folders are
// made on the way (and `base` too). Throws the refusal for `shownPath`, or a
// TaskWorkspaceError when a folder cannot be made.
Fd walkToParent(const QString &base, const QStringList &names, bool create, const QString &shownPath)
{
    Fd folder(openFolder(base).release());
    if (!folder && create && errno == ENOENT) {
        TaskFiles::makeFolder(base);
        folder.reset(openFolder(base).release());
    }
    if (!folder)
        throw TaskWorkspaceRefusal(Kind::missing, shownPath);
    // For the names a, b, c.txt this enters a, then b, and leaves c.txt to the caller. A single
    // name skips the loop and the base folder itself is returned.
    for (qsizetype i = 0; i + 1 < names.size(); ++i) {
        const QByteArray name = QFile::encodeName(names.at(i));
        Fd next(openFolderAt(folder.get(), name).release());
        if (!next && create && errno == ENOENT) {
            // EEXIST is accepted because something else may have made the folder since the failed
            // open; the open that follows tells whether it really is a folder.
            if (::mkdirat(folder.get(), name.constData(), kFolderMode) != 0 && errno != EEXIST)
                TaskFiles::throwFileError(errno, QStringLiteral("The folder could not be made"));
            next.reset(openFolderAt(folder.get(), name).release());
        }
        if (!next) {
            // Saved first, because the link check in `openFailure` makes a system call that can
            // overwrite errno.
            const int error = errno;
            const Kind kind = openFailure(error, folder.get(), name);
            // When folders may be made, a missing one is no longer the reason, so this is reported
            // as a file error; ENOENT would contradict the message and becomes ENOTDIR. A link on
            // the way stays a refusal in both modes.
            if (kind == Kind::missing && create)
                TaskFiles::throwFileError(error == ENOENT ? ENOTDIR : error,
                                          QStringLiteral("A file stands where a folder is needed"));
            throw TaskWorkspaceRefusal(kind, shownPath);
        }
        // Moves one level down; taking over the new handle closes the folder above.
        folder.reset(next.release());
    }
    return Fd(folder.release());
}

// The regular file at the end of `names`, opened read-only without following
// a link. Throws the refusal for `shownPath`.
Fd openFile(const QString &base, const QStringList &names, const QString &shownPath)
{
    const Fd folder = walkToParent(base, names, false, shownPath);
    const QByteArray name = QFile::encodeName(names.last());
    // O_NONBLOCK keeps the open from hanging on a named pipe that nobody writes to; the type check
    // below then refuses the pipe.
    Fd file(::openat(folder.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!file)
        throw TaskWorkspaceRefusal(openFailure(errno, folder.get(), name), shownPath);
    struct stat info;
    // The open handle is examined, not the name, so the file that was checked is the one that gets
    // read even if the name is changed meanwhile.
    if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        throw TaskWorkspaceRefusal(Kind::missing, shownPath);
    return Fd(file.release());
}

// Replaces `name` in `folder` whole or not at all: a fresh temporary name in
// the same folder, synced, then renamed over it. A link at `name` is replaced
// by the file, its target untouched; a folder there is an error.
void replaceAt(int folder, const QString &name, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(name);
    QByteArray temporary;
    Fd file;
    // Another random name is tried only when the name was taken; a different error would come back
    // each time and ends the loop at once.
    for (int attempt = 0; attempt < 8 && !file; ++attempt) {
        // Cutting the target to 100 bytes bounds the name's length: 1 + 100 + 5 + 12 = 118 bytes
        // at most, so a long target name does not make the temporary one too long.
        temporary = "." + target.left(100) + ".tmp-"
            + QUuid::createUuid().toString(QUuid::Id128).left(12).toLatin1();
        // O_EXCL makes the open fail on an existing name, so this never writes into a file or link
        // that was already there.
        file.reset(::openat(folder, temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                            kFileMode));
        if (!file && errno != EEXIST)
            break;
    }
    if (!file)
        TaskFiles::throwFileError(errno, QStringLiteral("The file could not be written"));
    // The rename is the last step that can throw here, so on a failure the old file is still whole
    // and only the temporary one has to go.
    try {
        TaskFiles::writeAll(file.get(), bytes.constData(), bytes.size(),
                            QStringLiteral("The file could not be written"));
        // Synced before the rename; otherwise a power loss could leave the final name on a file
        // whose bytes never reached the disk.
        if (::fsync(file.get()) != 0)
            TaskFiles::throwFileError(errno, QStringLiteral("The file could not be written"));
        file.reset();
        if (::renameat(folder, temporary.constData(), folder, target.constData()) != 0)
            TaskFiles::throwFileError(errno, QStringLiteral("The file could not be put in place"));
    } catch (...) {
        ::unlinkat(folder, temporary.constData(), 0);
        throw;
    }
    // Syncing the folder makes the rename itself last. By now the new file is in place, so a
    // failure is logged and not thrown.
    if (::fsync(folder) != 0)
        qCInfo(ErrandsLog::log()) << "could not sync a workspace folder:" << systemError(errno)
                                  << "- the file is written, a power loss may still lose it";
}

// Strict UTF-8 read of one stream, counting UTF-16 code units and keeping
// the characters that overlap [from, until).
class WindowDecoder
{
public:
    WindowDecoder(qint64 from, qint64 until) : m_from(from), m_until(until) {}

    // False at the first byte that cannot be UTF-8.
    bool feed(const char *bytes, qsizetype size)
    {
        // The state lives in members, so a character may be split between two calls: a chunk may
        // end after its first byte and the next one carry on.
        for (qsizetype i = 0; i < size; ++i) {
            const auto byte = static_cast<unsigned char>(bytes[i]);
            if (m_need == 0) {
                if (byte < 0x80) {
                    take(byte);
                } else if (byte >= 0xC2 && byte <= 0xDF) {
                    // Lead bytes C0 and C1 could only begin overlong forms, so the range starts at
                    // C2. Bytes C3 A9 give 3, then 3 * 64 + 0x29 = 0xE9, "é".
                    start(byte & 0x1F, 1, 0x80, 0xBF);
                } else if (byte >= 0xE0 && byte <= 0xEF) {
                    // No overlong forms and no surrogates.
                    start(byte & 0x0F, 2, byte == 0xE0 ? 0xA0 : 0x80, byte == 0xED ? 0x9F : 0xBF);
                } else if (byte >= 0xF0 && byte <= 0xF4) {
                    // After F0 the second byte starts at 0x90 to bar overlong forms; after F4 it
                    // ends at 0x8F, because the highest character is U+10FFFF.
                    start(byte & 0x07, 3, byte == 0xF0 ? 0x90 : 0x80, byte == 0xF4 ? 0x8F : 0xBF);
                } else {
                    // Reached by a continuation byte with no lead before it and by lead bytes that
                    // UTF-8 does not have.
                    return false;
                }
                continue;
            }
            if (byte < m_low || byte > m_high)
                return false;
            m_scalar = (m_scalar << 6) | (byte & 0x3F);
            // The narrowed range applies to the second byte alone; later ones may be anything from
            // 0x80 to 0xBF.
            m_low = 0x80;
            m_high = 0xBF;
            if (--m_need == 0)
                take(m_scalar);
        }
        return true;
    }
    // To be asked after the last chunk: false means that the text broke off inside a character.
    bool complete() const { return m_need == 0; }
    // When nothing overlapped the window, the start is the end of the text. The last value counts
    // the whole text fed in, not just the part kept.
    TaskWorkspace::TextWindow window() const { return {m_text, m_start.value_or(m_units), m_units}; }

private:
    void start(char32_t bits, int need, unsigned char low, unsigned char high)
    {
        m_scalar = bits;
        m_need = need;
        m_low = low;
        m_high = high;
    }
    void take(char32_t scalar)
    {
        // A character outside the 16-bit range takes two units and is kept or left out whole. With
        // a window from 3 until 5, a pair at units 2 and 3 passes (2 + 2 > 3 and 2 < 5), so the
        // text then starts at 2, one unit before the window.
        const qint64 width = scalar > 0xFFFF ? 2 : 1;
        if (m_units + width > m_from && m_units < m_until) {
            if (!m_start)
                m_start = m_units;
            if (width == 2) {
                m_text += QChar(QChar::highSurrogate(scalar));
                m_text += QChar(QChar::lowSurrogate(scalar));
            } else {
                m_text += QChar(static_cast<char16_t>(scalar));
            }
        }
        // Counts characters outside the window too; positions and the total depend on it.
        m_units += width;
    }

    qint64 m_from;
    qint64 m_until;
    qint64 m_units = 0;
    std::optional<qint64> m_start;
    QString m_text;
    char32_t m_scalar = 0;
    // Continuation bytes still expected; 0 between characters.
    int m_need = 0;
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
};

// Every regular file below `folder`, paths prefixed by `prefix`; links are
// neither listed nor entered.
void collect(int folder, const QString &prefix, QList<TaskWorkspace::Entry> &into, int depth)
{
    // A folder nested deeper than any real use is not walked further.
    if (depth > 64)
        return;
    // `fdopendir` takes the handle over and `closedir` closes it, so it gets a duplicate and the
    // caller's own handle stays open.
    const int copy = ::fcntl(folder, F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return;
    DIR *dir = ::fdopendir(copy);
    if (!dir) {
        ::close(copy);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == "..")
            continue;
        struct stat info;
        // An entry that cannot be examined, for instance because it was deleted meanwhile, is
        // skipped and the listing goes on.
        if (::fstatat(::dirfd(dir), entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        const QString path = prefix + QFile::decodeName(name);
        if (S_ISREG(info.st_mode)) {
            into.append({path, qint64(info.st_size)});
        } else if (S_ISDIR(info.st_mode)) {
            // Opened without following links, so a folder swapped for a link after the check above
            // is not entered. One that cannot be opened is left out.
            const Fd inner = openFolderAt(::dirfd(dir), name);
            if (inner)
                collect(inner.get(), path + u'/', into, depth + 1);
        }
    }
    ::closedir(dir);
}

// The errand's folder: the workspace's parent, however the root was spelt.
QString errandFolderOf(const QString &root)
{
    // Cleaning drops a trailing slash first: "/s/e/workspace/" becomes "/s/e/workspace", whose
    // parent is "/s/e". Uncleaned, the parent would come out as the workspace itself.
    return QFileInfo(QDir::cleanPath(root)).path();
}

// At least one name must follow the folder's; the folder alone is no kept result.
bool inKeptResults(const QStringList &names)
{
    return names.size() >= 2 && names.first() == QLatin1String(TaskWorkspace::kKeptResultsFolder);
}

} // namespace

TaskWorkspaceRefusal::TaskWorkspaceRefusal(Kind kind, QString path)
    : std::runtime_error("workspace path refused"), m_kind(kind), m_path(std::move(path))
{
}

QString TaskWorkspaceRefusal::errorDescription() const
{
    const QString quoted = u'"' + m_path + u'"';
    switch (m_kind) {
    case Kind::badPath: return quoted + QStringLiteral(" is not a relative path inside the workspace.");
    case Kind::missing: return QStringLiteral("There is no file ") + quoted + QStringLiteral(" in the workspace.");
    case Kind::notText: return quoted + QStringLiteral(" is not a text file.");
    case Kind::keptByOru:
        return quoted
            + QStringLiteral(" is where Oru keeps whole results, which only Oru writes. Choose another path.");
    }
    return quoted + QStringLiteral(" is not a relative path inside the workspace.");
}

TaskWorkspaceError::TaskWorkspaceError(int error, const QString &message)
    : std::runtime_error(message.toStdString()), m_error(error)
{
}

QString TaskWorkspaceError::errorDescription() const
{
    // Messages are made without a full stop, which is added here, as in "The folder could not be
    // made (Permission denied)."
    return QString::fromStdString(what()) + u'.';
}

TaskWorkspace TaskWorkspace::forErrand(const QString &storeRoot, const QUuid &id)
{
    return TaskWorkspace{storeRoot + u'/' + taskIdText(id) + QStringLiteral("/workspace")};
}

QStringList TaskWorkspace::names(const QString &path)
{
    if (path.startsWith(u'/') || path.startsWith(u'~'))
        throw Refusal(Kind::badPath, path);
    // Doubled and trailing slashes vanish: "a//b/" gives a and b. A path of nothing but such gaps
    // has no names and is refused.
    const QStringList names = path.split(u'/', Qt::SkipEmptyParts);
    if (names.isEmpty())
        throw Refusal(Kind::badPath, path);
    for (const QString &name : names) {
        // ".." is refused wherever it stands, even in "a/../b", which would stay inside. A zero
        // character would end the name early in the system calls, which would then act on a
        // different file.
        if (name == u"." || name == u".." || name.contains(QChar(0)))
            throw Refusal(Kind::badPath, path);
    }
    return names;
}

QString TaskWorkspace::resolve(const QString &path) const
{
    // Builds text only: nothing is opened, so neither links nor the file's existence are looked
    // at.
    return root + u'/' + names(path).join(u'/');
}

QString TaskWorkspace::keptResultsRoot() const
{
    return errandFolderOf(root) + u'/' + QLatin1String(kKeptResultsFolder);
}

QList<TaskWorkspace::Entry> TaskWorkspace::list() const
{
    QList<Entry> entries;
    if (root.isEmpty())
        return entries;
    if (const Fd folder = openFolder(root))
        collect(folder.get(), QString(), entries, 0);
    QList<Entry> kept;
    // The prefix gives kept results the same paths under which `readWindow` finds them.
    if (const Fd folder = openFolder(keptResultsRoot()))
        collect(folder.get(), QLatin1String(kKeptResultsFolder) + u'/', kept, 0);
    // A kept result hides an older file of the same name in the workspace,
    // as it does when read.
    QHash<QString, qsizetype> at;
    // The positions stay right in the loop below, which replaces entries in place or adds them at
    // the end.
    for (qsizetype i = 0; i < entries.size(); ++i)
        at.insert(entries.at(i).path, i);
    for (const Entry &entry : std::as_const(kept)) {
        const auto found = at.constFind(entry.path);
        if (found != at.cend())
            entries[*found] = entry;
        else
            entries.append(entry);
    }
    // QString's own order, by code unit and not by language, so the listing does not change with
    // the locale.
    std::sort(entries.begin(), entries.end(), [](const Entry &a, const Entry &b) { return a.path < b.path; });
    return entries;
}

TaskWorkspace::TextWindow TaskWorkspace::readWindow(const QString &path, qint64 from, qint64 length) const
{
    const QStringList parts = names(path);
    if (root.isEmpty())
        throw Refusal(Kind::missing, path);
    Fd file;
    // The kept folder beside the workspace is tried first. Only a missing file there leads on to
    // the workspace; a link on the way is passed on as the refusal it is.
    if (inKeptResults(parts)) {
        try {
            file.reset(openFile(errandFolderOf(root), parts, path).release());
        } catch (const Refusal &refusal) {
            if (refusal.kind() != Kind::missing)
                throw;
            // Results of errands recorded before they were kept apart lie in
            // the workspace itself.
        }
    }
    if (!file)
        file.reset(openFile(root, parts, path).release());

    // Avoids overflow: from 10 with the largest length would exceed the type, so the end becomes
    // the largest value. From 0 with that length passes the test and the plain sum is exact.
    const qint64 until = length > std::numeric_limits<qint64>::max() - from ? std::numeric_limits<qint64>::max()
                                                                            : from + length;
    WindowDecoder decoder(from, until);
    std::array<char, kReadChunk> buffer;
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer.data(), buffer.size());
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw Refusal(Kind::missing, path);
        if (got == 0)
            break;
        // The file is read to its end even past the window, because the total needs it; a byte
        // that is not text therefore refuses the file wherever it stands.
        if (!decoder.feed(buffer.data(), got))
            throw Refusal(Kind::notText, path);
    }
    if (!decoder.complete())
        throw Refusal(Kind::notText, path);
    return decoder.window();
}

QString TaskWorkspace::read(const QString &path) const
{
    return readWindow(path, 0, std::numeric_limits<qint64>::max()).text;
}

void TaskWorkspace::write(const QString &text, const QString &path) const
{
    const QStringList parts = names(path);
    // The first name alone decides, so even a file named just like the kept folder is refused;
    // `inKeptResults` would let that through.
    if (parts.first() == QLatin1String(kKeptResultsFolder))
        throw Refusal(Kind::keptByOru, path);
    if (root.isEmpty())
        throw Refusal(Kind::badPath, path);
    // Folders are made only after the path has passed the checks above, so those refusals leave
    // nothing behind on disk.
    const Fd folder = walkToParent(root, parts, true, path);
    replaceAt(folder.get(), parts.last(), text.toUtf8());
}

void TaskWorkspace::keepResult(const QString &path, const QString &text) const
{
    const QStringList parts = names(path);
    // The mirror of `write`: only paths under the kept folder are taken, and they are walked from
    // the errand's folder, so the file lands beside the workspace.
    if (!inKeptResults(parts) || root.isEmpty())
        throw Refusal(Kind::badPath, path);
    const Fd folder = walkToParent(errandFolderOf(root), parts, true, path);
    replaceAt(folder.get(), parts.last(), text.toUtf8());
}

namespace TaskFiles {

void throwFileError(int error, const QString &what)
{
    throw TaskWorkspaceError(error, what + QStringLiteral(" (") + systemError(error) + QStringLiteral(")"));
}

void writeAll(int fd, const char *data, qint64 size, const QString &what)
{
    // The result is an error number, 0 for success.
    if (const int error = FileOps::writeAll(fd, data, qsizetype(size)))
        throwFileError(error, what);
}

void makeFolder(const QString &path)
{
    // Every folder made on the way is private, not only the last one.
    if (const FileOps::Result made = PrivateFiles::makeFolder(path); !made)
        TaskFiles::throwFileError(made.error, QStringLiteral("The folder could not be made"));
}

void createEmptyFile(const QString &path)
{
    // An existing file is emptied and keeps its mode; a link at the last name makes the open fail.
    // The handle closes on return.
    const Fd file(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC,
                         kFileMode));
    if (!file)
        // The name only: the sentence may reach the model, the folders of this
        // computer need not.
        throwFileError(errno, QStringLiteral("The file \"") + QFileInfo(path).fileName()
                                  + QStringLiteral("\" could not be written"));
}

} // namespace TaskFiles
