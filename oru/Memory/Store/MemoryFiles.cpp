#include "oru/Memory/Store/MemoryFiles.h"

#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstring>
#include <map>
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace MemoryFiles {

QString childPath(const QString &folder, const QString &name)
{
    // One allocation: a listing makes a path for every item.
    const bool separated = folder.endsWith(u'/');
    QString path;
    path.reserve(folder.size() + name.size() + (separated ? 0 : 1));
    path.append(folder);
    if (!separated)
        path.append(u'/');
    path.append(name);
    return path;
}

bool isFolder(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

const QLoggingCategory &memoryFilesLog()
{
    return ORU_LOG_APP("memory.files");
}

QString lastComponent(const QString &path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

QString withoutExtension(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot <= 0 ? name : name.left(dot);
}

// "md" in any letter case after the last period, with a name before it.
// Compared in place: every item of a walk is asked.
bool hasNoteExtension(QStringView name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot > 0 && name.sliced(dot + 1).compare(u"md", Qt::CaseInsensitive) == 0;
}

// The name stem passes the title rules as written: valid and no outer spaces.
bool isNoteStem(const QString &stem)
{
    return !MemoryTitle::problem(stem).has_value() && stem == stem.trimmed();
}

bool isAscii(const char *bytes, qsizetype length)
{
    for (qsizetype i = 0; i < length; ++i) {
        if (static_cast<unsigned char>(bytes[i]) >= 0x80)
            return false;
    }
    return true;
}

bool isAscii(QStringView text)
{
    for (const QChar c : text) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// The names of the folder's top level in enumeration order, "." and ".."
// left out. The folder itself is opened as named (the notes location chose
// it); nothing inside is entered. Throws std::system_error.
QStringList topLevelNames(const QString &folder)
{
    const QByteArray encoded = QFile::encodeName(folder);
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), "open notes folder");
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        const int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "enumerate notes folder");
    }
    QStringList names;
    for (;;) {
        errno = 0;
        const dirent *item = ::readdir(dir);
        if (!item) {
            const int error = errno;
            ::closedir(dir);
            if (error != 0)
                throw std::system_error(error, std::generic_category(), "read notes folder");
            return names;
        }
        const char *raw = item->d_name;
        if (raw[0] == '.' && (raw[1] == '\0' || (raw[1] == '.' && raw[2] == '\0')))
            continue;
        // Plain ASCII names, nearly all, are their own text; only the rest
        // need the system's decoding.
        const qsizetype length = qsizetype(std::strlen(raw));
        names.append(isAscii(raw, length) ? QString::fromLatin1(raw, length) : QFile::decodeName(raw));
    }
}

std::optional<struct stat> lstatOf(const QString &path, int *error = nullptr)
{
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        if (error)
            *error = errno;
        return std::nullopt;
    }
    return info;
}

// The content modification time in milliseconds since the epoch.
qint64 modifiedMillis(const struct stat &info)
{
    return qint64(info.st_mtim.tv_sec) * 1000 + info.st_mtim.tv_nsec / 1000000;
}

// The entry of an item already examined, or nothing when it is no note file.
std::optional<Entry> entryOf(const QString &path, const QString &name, const struct stat &info)
{
    if (S_ISLNK(info.st_mode) || !S_ISREG(info.st_mode))
        return std::nullopt;
    auto title = MemoryTitle::fromFileName(name);
    if (!title)
        return std::nullopt;
    Entry entry;
    entry.title = std::move(*title);
    entry.path = path;
    entry.modified = QDateTime::fromMSecsSinceEpoch(modifiedMillis(info), Qt::UTC);
    entry.size = qint64(info.st_size);
    return entry;
}

std::optional<Entry> entryOf(const QString &path, const struct stat &info)
{
    return entryOf(path, lastComponent(path), info);
}

// Entries with their modification times, newest first; ties keep their order.
// The times are compared as numbers, which orders them as the dates do; the
// entries themselves are moved once, into their place.
QList<Entry> sortedNewestFirst(std::vector<std::pair<qint64, Entry>> dated)
{
    std::vector<std::pair<qint64, qsizetype>> order;
    order.reserve(dated.size());
    for (size_t i = 0; i < dated.size(); ++i)
        order.emplace_back(dated[i].first, qsizetype(i));
    std::stable_sort(order.begin(), order.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QList<Entry> result;
    result.reserve(qsizetype(dated.size()));
    for (const auto &[time, index] : order)
        result.append(std::move(dated[size_t(index)].second));
    return result;
}

// Names of our temporary items among the first `count` names.
QStringList temporaryLeftovers(const QStringList &names, qsizetype count)
{
    QStringList leftovers;
    const qsizetype end = std::min(count, names.size());
    for (qsizetype i = 0; i < end; ++i) {
        const QString &name = names.at(i);
        if (!name.startsWith(QLatin1String(".oru-")))
            continue;
        if (name.startsWith(QLatin1String(".oru-write-")) || name.startsWith(QLatin1String(".oru-rename-"))
            || name.startsWith(QLatin1String(".oru-old-")))
            leftovers.append(name);
    }
    return leftovers;
}

QList<Entry> newestFirst(const QStringList &paths)
{
    std::vector<std::pair<qint64, Entry>> dated;
    dated.reserve(size_t(paths.size()));
    for (const QString &path : paths) {
        const auto info = lstatOf(path);
        if (!info)
            continue;
        if (auto entry = entryOf(path, *info))
            dated.emplace_back(modifiedMillis(*info), std::move(*entry));
    }
    return sortedNewestFirst(std::move(dated));
}

// True when the item, examined without following a link, is a regular file or
// cannot be examined at all: either way a note might hide behind it.
bool mightBeNoteFile(const QString &path)
{
    const auto info = lstatOf(path);
    return !info || S_ISREG(info->st_mode);
}

} // namespace

bool isTemporaryName(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral(
        "^\\.oru-(write|old|rename)-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
    return pattern.match(name).hasMatch();
}

bool isPlaceholderName(const QString &name)
{
    return name.startsWith(u'.') && name.toLower().endsWith(QStringLiteral(".md.icloud"));
}

std::optional<Entry> Entry::fromPath(const QString &path)
{
    const auto info = lstatOf(path);
    if (!info)
        return std::nullopt;
    return entryOf(path, *info);
}

Walked walk(const QString &folder, qsizetype limit)
{
    Walked walked;
    for (const QString &name : topLevelNames(folder)) {
        if (name.startsWith(u'.') && !hasNoteExtension(name)) {
            if (isPlaceholderName(name))
                ++walked.placeholders;
            continue;
        }
        if (limit == kNoLimit || walked.paths.size() < limit)
            walked.paths.append(childPath(folder, name));
        else
            ++walked.unread;
    }
    return walked;
}

QList<Entry> entries(const QString &folder)
{
    Walked walked;
    try {
        walked = coordinatedRead(folder, [](const QString &path) { return walk(path, kNoLimit); });
    } catch (const std::exception &error) {
        qCWarning(memoryFilesLog()) << "listing every note failed:" << error.what() << "- reporting the folder unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }
    QStringList unreadable;
    if (walked.firstFault)
        unreadable.append(*walked.firstFault);
    for (const QString &path : std::as_const(walked.paths)) {
        if (hasNoteExtension(lastComponent(path)) && !lstatOf(path))
            unreadable.append(path);
    }
    if (!unreadable.isEmpty()) {
        if (auto title = MemoryTitle::fromFileName(lastComponent(unreadable.first())))
            throw MemoryStoreError::unreadableNote(*title);
        throw MemoryStoreError(MemoryStoreError::Case::folderUnreadable);
    }
    return newestFirst(walked.paths);
}

Listing listing(const QString &folder, qsizetype limit)
{
    // The walk's own rules (see walk()), over one enumeration that also
    // gives the leftovers.
    const QStringList names = topLevelNames(folder);
    Listing result;
    result.leftovers = temporaryLeftovers(names, limit == kNoLimit ? names.size() : limit);
    // Each item is examined once, for its entry and for whether it counts
    // as skipped (as countsAsSkipped() tells), and as every other look at an
    // item by its whole path would: one the system will not describe by its
    // path is counted, never listed. The items are looked up in the folder,
    // opened once, rather than each path from the root; a whole path the
    // system would refuse as too long is refused here too, since that is the
    // one way a look by path fails where the lookup in the folder would not.
    QByteArray encodedFolder = QFile::encodeName(folder);
    if (!folder.endsWith(u'/'))
        encodedFolder += '/';
    const FileOps::UniqueFd folderFd(::open(encodedFolder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    QByteArray encodedName;
    const auto examine = [&](const QString &name, const QString &path) -> std::optional<struct stat> {
        if (!folderFd)
            return lstatOf(path);
        if (isAscii(name)) {
            // Plain ASCII names, nearly all, are their own bytes.
            encodedName.resize(name.size());
            char *to = encodedName.data();
            for (const QChar c : name)
                *to++ = char(c.unicode());
        } else {
            encodedName = QFile::encodeName(name);
        }
        if (encodedFolder.size() + encodedName.size() >= PATH_MAX)
            return std::nullopt;
        struct stat info {};
        if (::fstatat(folderFd.get(), encodedName.constData(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return std::nullopt;
        return info;
    };
    std::vector<std::pair<qint64, Entry>> dated;
    dated.reserve(size_t(names.size()));
    qsizetype taken = 0;
    for (const QString &name : names) {
        if (name.startsWith(u'.') && !hasNoteExtension(name))
            continue;
        if (limit != kNoLimit && taken >= limit) {
            ++result.unread;
            continue;
        }
        ++taken;
        const QString path = childPath(folder, name);
        const auto info = examine(name, path);
        if (info && S_ISDIR(info->st_mode)) {
            if (!(name.startsWith(u'.') || name == QStringLiteral("Skills")))
                ++result.skipped;
            continue;
        }
        std::optional<Entry> entry;
        if (info)
            entry = entryOf(path, name, *info);
        if (entry)
            dated.emplace_back(modifiedMillis(*info), std::move(*entry));
        else if (hasNoteExtension(name))
            ++result.skipped;
    }
    result.entries = sortedNewestFirst(std::move(dated));
    return result;
}

bool countsAsSkipped(const QString &path)
{
    const QString name = lastComponent(path);
    const auto info = lstatOf(path);
    if (info && S_ISDIR(info->st_mode))
        return !(name.startsWith(u'.') || name == QStringLiteral("Skills"));
    if (!hasNoteExtension(name))
        return false;
    return !Entry::fromPath(path).has_value();
}

QStringList leftoverNames(const QString &folder, qsizetype count)
{
    if (count < 1)
        return {};
    QStringList names;
    try {
        names = topLevelNames(folder);
    } catch (const std::system_error &error) {
        qCInfo(memoryFilesLog()) << "no leftover scan:" << error.what() << "- reporting none";
        return {};
    }
    return temporaryLeftovers(names, count);
}

QList<Entry> findByNormalizedName(const QString &name, const QString &folder)
{
    const QString key = MemoryTitle::key(name);
    try {
        return coordinatedRead(folder, [&key](const QString &root) {
            QList<Entry> found;
            for (const QString &itemName : topLevelNames(root)) {
                if (!hasNoteExtension(itemName))
                    continue;
                const QString stem = withoutExtension(itemName);
                if (!isNoteStem(stem) || MemoryTitle::key(stem) != key)
                    continue;
                const QString path = childPath(root, itemName);
                if (auto entry = Entry::fromPath(path)) {
                    found.append(std::move(*entry));
                    continue;
                }
                // A same-named item we cannot show to be something other than
                // a note must not be answered as "no such note".
                if (mightBeNoteFile(path))
                    throw MemoryStoreError(MemoryStoreError::Case::unreadable);
            }
            return found;
        });
    } catch (const MemoryStoreError &) {
        throw;
    } catch (const std::exception &error) {
        qCWarning(memoryFilesLog()) << "looking up a note by name failed:" << error.what() << "- reporting the folder unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }
}

QSet<QString> normalizedNamesWithPrefix(const QString &folder, const QString &prefix)
{
    QStringList names;
    try {
        names = topLevelNames(folder);
    } catch (const std::system_error &error) {
        qCWarning(memoryFilesLog()) << "collecting note names failed:" << error.what() << "- reporting the folder unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }
    QSet<QString> keys;
    for (const QString &name : std::as_const(names)) {
        if (!hasNoteExtension(name))
            continue;
        const QString stem = withoutExtension(name);
        if (!isNoteStem(stem))
            continue;
        const QString key = MemoryTitle::key(stem);
        if (key.startsWith(prefix))
            keys.insert(key);
    }
    return keys;
}

namespace {

// readBytes(), and with `sizeAfter` the file's size once it was read (0 when
// unknown), told by the open file rather than by its path again.
QByteArray readBytesOf(const QString &path, qint64 *sizeAfter)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP)
            throw MemoryStoreError(MemoryStoreError::Case::symlink);
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    }
    struct Closer
    {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    if (!S_ISREG(info.st_mode))
        throw MemoryStoreError(MemoryStoreError::Case::notAFile);
    QByteArray bytes(kNoteByteLimit + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    // One bounded read; short reads of a regular file are completed so that
    // a file is either read whole (up to the extra byte) or refused. A read
    // that comes back short with exactly the size the open file had is at
    // its end, and asking again only to be told so would cost a system call
    // per note of every catalog; the size is looked at again below, which
    // tells a file that grew meanwhile. A size of 0 says nothing (some file
    // systems give their sizes so), so such a file is read until the end.
    const qsizetype openedSize = qsizetype(info.st_size);
    while (filled < bytes.size()) {
        const qsizetype asked = bytes.size() - filled;
        const ssize_t got = ::read(fd, bytes.data() + filled, size_t(asked));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "read note file");
        }
        if (got == 0)
            break;
        filled += got;
        if (got < asked && openedSize > 0 && filled == openedSize)
            break;
    }
    bytes.truncate(filled);
    if (sizeAfter) {
        struct stat after {};
        *sizeAfter = ::fstat(fd, &after) == 0 ? qint64(after.st_size) : 0;
    }
    return bytes;
}

} // namespace

QByteArray readBytes(const QString &path)
{
    return readBytesOf(path, nullptr);
}

std::optional<QString> decodeWellFormedUtf8(QByteArrayView bytes)
{
    // Never more UTF-16 units than bytes.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(text.data());
    const auto *at = reinterpret_cast<const unsigned char *>(bytes.data());
    const auto *end = at + bytes.size();
    while (at < end) {
#if defined(__SSE2__)
        // Plain ASCII, sixteen bytes at a time, widened in two stores. A
        // chunk that holds other bytes is still stored whole (the text has
        // room: never more units than bytes, and `out` never runs ahead of
        // `at`), but only its ASCII bytes before the first other one count.
        while (end - at >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i *>(at));
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(out + 8), _mm_unpackhi_epi8(chunk, zero));
            const unsigned others = unsigned(_mm_movemask_epi8(chunk));
            const int ascii = others == 0 ? 16 : __builtin_ctz(others);
            at += ascii;
            out += ascii;
            if (ascii < 16)
                break;
        }
        if (at == end)
            break;
#endif
        // Plain ASCII, eight bytes at a time.
        if (end - at >= 8) {
            quint64 word = 0;
            std::memcpy(&word, at, sizeof word);
            if ((word & 0x8080808080808080ULL) == 0) {
                for (int i = 0; i < 8; ++i)
                    *out++ = char16_t(at[i]);
                at += 8;
                continue;
            }
        }
        const unsigned char lead = *at;
        if (lead < 0x80) {
            *out++ = char16_t(lead);
            ++at;
            continue;
        }
        int following = 0;
        char32_t scalar = 0;
        char32_t least = 0;
        if (lead >= 0xC2 && lead <= 0xDF) {
            following = 1;
            scalar = lead & 0x1F;
            least = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            following = 2;
            scalar = lead & 0x0F;
            least = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            following = 3;
            scalar = lead & 0x07;
            least = 0x10000;
        } else {
            return std::nullopt;
        }
        if (end - at <= following)
            return std::nullopt;
        for (int i = 1; i <= following; ++i) {
            if ((at[i] & 0xC0) != 0x80)
                return std::nullopt;
            scalar = (scalar << 6) | (at[i] & 0x3F);
        }
        if (scalar < least || scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
            return std::nullopt;
        if (scalar > 0xFFFF) {
            *out++ = QChar::highSurrogate(scalar);
            *out++ = QChar::lowSurrogate(scalar);
        } else {
            *out++ = char16_t(scalar);
        }
        at += following + 1;
    }
    text.truncate(out - reinterpret_cast<const char16_t *>(text.constData()));
    return text;
}

bool isWellFormedUtf8(QByteArrayView bytes)
{
    return decodeWellFormedUtf8(bytes).has_value();
}

QString readText(const QString &path)
{
    // A file that grew while it was read was not read whole.
    qint64 sizeAfter = 0;
    const QByteArray bytes = readBytesOf(path, &sizeAfter);
    if (bytes.size() > kNoteByteLimit || bytes.size() < sizeAfter)
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    // Well-formed bytes are decoded by the quicker conversion above, to the
    // same text; a leading byte-order mark (which must stay in the text) and
    // anything ill-formed take the decoder below.
    if (!bytes.startsWith("\xEF\xBB\xBF")) {
        if (std::optional<QString> text = decodeWellFormedUtf8(bytes))
            return std::move(*text);
    }
    // Stateless: a sequence cut off at the end is an error, not held back.
    // The initial byte-order mark is kept so the text is the file's bytes.
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        throw MemoryStoreError(MemoryStoreError::Case::unreadable);
    return text;
}

qint64 fileSize(const QString &path)
{
    const auto info = lstatOf(path);
    return info ? qint64(info->st_size) : 0;
}

Presence presence(const QString &path)
{
    int error = 0;
    if (lstatOf(path, &error))
        return Presence::present;
    if (error == ENOENT)
        return Presence::absent;
    const QString parent = QFileInfo(path).path();
    const QString name = lastComponent(path);
    try {
        const QStringList names = coordinatedRead(parent, [](const QString &folder) { return topLevelNames(folder); });
        return names.contains(name) ? Presence::unknown : Presence::absent;
    } catch (const std::exception &failure) {
        qCInfo(memoryFilesLog()) << "presence of an item not shown:" << failure.what() << "- answering unknown";
        return Presence::unknown;
    }
}

bool isSymbolicLink(const QString &path)
{
    const auto info = lstatOf(path);
    return info && S_ISLNK(info->st_mode);
}

bool isOtherFile(const QString &a, const QString &b)
{
    if (presence(a) != Presence::present)
        return false;
    const auto first = FileOps::identity(a, false);
    const auto second = FileOps::identity(b, false);
    if (!first || !second)
        return true;
    return !(*first == *second);
}

void fileKind(const QString &path)
{
    const auto info = lstatOf(path);
    if (!info)
        return;
    const mode_t mode = info->st_mode;
    if (S_ISREG(mode) || S_ISDIR(mode) || S_ISLNK(mode))
        return;
    throw MemoryStoreError(MemoryStoreError::Case::notAFile);
}

namespace detail {
namespace {

// The per-item locks of this process.
struct ItemLocks
{
    std::mutex mutex;
    QHash<QString, std::shared_ptr<std::shared_mutex>> locks;
};

// The cross-process folder locks this process holds, by folder identity.
struct FolderLocks
{
    struct State
    {
        int fd = -1;          // the one descriptor of the folder while held
        int holders = 0;      // coordinated accesses of the folder's items running now
        bool acquiring = false;  // a thread is waiting for the flock
    };
    std::mutex mutex;
    std::condition_variable changed;
    std::map<std::pair<quint64, quint64>, State> folders;
};

// Both registries live on the heap and are never destroyed: a forked child
// gets fresh ones (see registerForkHandlers), and the old ones may still be
// locked by threads that do not exist in the child.
ItemLocks *gItemLocks = new ItemLocks;
FolderLocks *gFolderLocks = new FolderLocks;

std::atomic<qint64> gNestedWaitMs{10000};

// How many folder holds the calling thread has; above zero, a new folder is
// only waited for a bounded time.
thread_local int tFolderHolds = 0;

// A child of fork() must neither inherit the parent's holders (the parent's
// lock is not the child's to rely on) nor a registry mutex some other parent
// thread had locked at the moment of the fork. The inherited descriptors are
// closed without unlocking: the lock belongs to the parent's open
// descriptor, which the parent still has.
void registerForkHandlers()
{
    static std::once_flag once;
    std::call_once(once, [] {
        ::pthread_atfork(
            [] {
                gItemLocks->mutex.lock();
                gFolderLocks->mutex.lock();
            },
            [] {
                gFolderLocks->mutex.unlock();
                gItemLocks->mutex.unlock();
            },
            [] {
                for (const auto &[key, state] : gFolderLocks->folders) {
                    if (state.fd >= 0)
                        ::close(state.fd);
                }
                gFolderLocks = new FolderLocks;
                gItemLocks = new ItemLocks;
                tFolderHolds = 0;
            });
    });
}

// The folder whose lock guards an item: the item itself when it leads to a
// folder (a notes folder may be reached through a link), else the folder it
// lies in.
QString guardedFolder(const QString &item)
{
    const QString clean = QDir::cleanPath(item);
    struct stat info {};
    if (::stat(QFile::encodeName(clean).constData(), &info) == 0 && S_ISDIR(info.st_mode))
        return clean;
    return QFileInfo(clean).path();
}

// Takes LOCK_EX on the folder's descriptor: blocking, or by polling until the
// deadline when `bounded`. False only when a bounded wait ran out. A file
// system without flock is coordinated inside this process only.
bool lockFolder(int fd, bool bounded, std::chrono::steady_clock::time_point deadline)
{
    auto pause = std::chrono::milliseconds(1);
    for (;;) {
        if (::flock(fd, bounded ? LOCK_EX | LOCK_NB : LOCK_EX) == 0)
            return true;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error != EWOULDBLOCK) {
            qCWarning(memoryFilesLog()) << "the notes folder cannot be locked against other processes:"
                             << std::strerror(error) << "- coordinating inside this process only";
            return true;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline)
            return false;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(pause, deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(50));
    }
}

} // namespace

std::shared_ptr<std::shared_mutex> coordinationLock(const QString &path)
{
    registerForkHandlers();
    const QString key = QDir::cleanPath(path);
    ItemLocks &registry = *gItemLocks;
    std::lock_guard guard(registry.mutex);
    auto &slot = registry.locks[key];
    if (!slot)
        slot = std::make_shared<std::shared_mutex>();
    return slot;
}

FolderHold::FolderHold(const QString &item)
{
    registerForkHandlers();
    const QString folder = guardedFolder(item);
    // A folder this process holds already (the common case for every step
    // nested in a note's coordination) is only counted: told apart by the
    // identity its path leads to now, without opening it.
    struct stat named {};
    if (::stat(QFile::encodeName(folder).constData(), &named) == 0) {
        const std::pair<quint64, quint64> key{quint64(named.st_dev), quint64(named.st_ino)};
        FolderLocks &locks = *gFolderLocks;
        std::lock_guard guard(locks.mutex);
        const auto found = locks.folders.find(key);
        if (found != locks.folders.end() && found->second.holders > 0 && !found->second.acquiring) {
            ++found->second.holders;
            m_key = Key{key.first, key.second};
            ++tFolderHolds;
            return;
        }
    }
    int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        qCDebug(memoryFilesLog()) << "no folder lock for an item:" << std::strerror(errno)
                       << "- the item's own steps report the folder";
        return;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        qCDebug(memoryFilesLog()) << "no folder lock for an item:" << std::strerror(errno)
                       << "- the item's own steps report the folder";
        ::close(fd);
        return;
    }
    const std::pair<quint64, quint64> key{quint64(info.st_dev), quint64(info.st_ino)};
    const bool nested = tFolderHolds > 0;
    const auto deadline = std::chrono::steady_clock::now() + nestedFolderWait();
    const auto giveUp = [&fd] {
        ::close(fd);
        qCWarning(memoryFilesLog()) << "gave up waiting for a notes folder held by another process"
                         << "while holding another folder - failing the step instead of deadlocking";
        throw std::system_error(std::make_error_code(std::errc::resource_deadlock_would_occur),
                                "notes folder held by another process");
    };

    FolderLocks &locks = *gFolderLocks;
    std::unique_lock guard(locks.mutex);
    for (;;) {
        FolderLocks::State &state = locks.folders[key];
        if (state.holders > 0 && !state.acquiring) {
            ++state.holders;
            break;
        }
        if (state.acquiring) {
            if (!nested) {
                locks.changed.wait(guard);
            } else if (locks.changed.wait_until(guard, deadline) == std::cv_status::timeout
                       && locks.folders[key].acquiring) {
                guard.unlock();
                giveUp();
            }
            continue;
        }
        // Nobody in this process holds the folder: this thread takes the
        // flock, without the registry mutex, so other folders stay free.
        state.acquiring = true;
        guard.unlock();
        const bool got = lockFolder(fd, nested, deadline);
        guard.lock();
        FolderLocks::State &taken = locks.folders[key];
        taken.acquiring = false;
        locks.changed.notify_all();
        if (!got) {
            locks.folders.erase(key);
            guard.unlock();
            giveUp();
        }
        taken.fd = fd;
        taken.holders = 1;
        fd = -1;
        break;
    }
    if (fd >= 0)
        ::close(fd);
    m_key = Key{key.first, key.second};
    ++tFolderHolds;
}

FolderHold::~FolderHold()
{
    if (!m_key)
        return;
    --tFolderHolds;
    FolderLocks &locks = *gFolderLocks;
    std::lock_guard guard(locks.mutex);
    const auto found = locks.folders.find({m_key->device, m_key->inode});
    if (found == locks.folders.end())
        return;  // forgotten by a fork in between
    if (--found->second.holders > 0)
        return;
    ::flock(found->second.fd, LOCK_UN);
    ::close(found->second.fd);
    locks.folders.erase(found);
    locks.changed.notify_all();
}

void setNestedFolderWait(std::chrono::milliseconds wait)
{
    gNestedWaitMs.store(wait.count());
}

std::chrono::milliseconds nestedFolderWait()
{
    return std::chrono::milliseconds(gNestedWaitMs.load());
}

} // namespace detail
} // namespace MemoryFiles
