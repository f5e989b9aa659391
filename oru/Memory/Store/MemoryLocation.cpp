#include "oru/Memory/Store/MemoryLocation.h"

#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <sys/stat.h>
#include <system_error>
#include <typeinfo>

namespace {

const QLoggingCategory &locationLog()
{
    return ORU_LOG_APP("memory.location");
}

// The probe after a failed body only has to show the folder can still be
// walked; a few thousand items are enough to tell.
constexpr qsizetype kProbeLimit = 5000;

QString keyName(const char *key)
{
    return QString::fromLatin1(key);
}

// What an error was, for a log line: our own cases and system error codes
// in the clear, never a message that could carry a path or a note's name.
QString describe(const std::exception &error)
{
    if (const auto *store = dynamic_cast<const MemoryStoreError *>(&error))
        return QString::fromLatin1(store->what());
    if (const auto *system = dynamic_cast<const std::system_error *>(&error))
        return QStringLiteral("system error %1 (%2)")
            .arg(system->code().value())
            .arg(QString::fromLatin1(system->code().category().name()));
    return QStringLiteral("an error of type %1").arg(QString::fromLatin1(typeid(error).name()));
}

// A stored dictionary of text to text. Entries whose value is not text are
// dropped one by one (and said so), so a single broken value does not cost
// the person every other entry the next time the dictionary is written back.
// Anything that is not a dictionary reads as empty.
QMap<QString, QString> textDictionary(const UserDefaults *defaults, const char *key)
{
    QMap<QString, QString> result;
    if (!defaults)
        return result;
    const QString name = keyName(key);
    if (defaults->contains(name) && !defaults->dictionaryValue(name)) {
        qCWarning(locationLog()) << "the stored" << name << "is not a dictionary - reading it as empty";
        return result;
    }
    qsizetype dropped = 0;
    const DefaultsDictionary stored = defaults->dictionaryValue(name).value_or(DefaultsDictionary());
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        if (const auto text = it.value().toString())
            result.insert(it.key(), *text);
        else
            ++dropped;
    }
    if (dropped > 0)
        qCWarning(locationLog()) << "the stored" << name << "has values that are not text:" << dropped
                                 << "- dropping those, keeping the other" << result.size();
    return result;
}

DefaultsDictionary storedForm(const QMap<QString, QString> &dictionary)
{
    DefaultsDictionary stored;
    for (auto it = dictionary.cbegin(); it != dictionary.cend(); ++it)
        stored.insert(it.key(), DefaultsValue(it.value()));
    return stored;
}

// Writes that a later run relies on after a crash (a folder's identity, a
// pending confirmation's place, the end of a link) wait for the disk; a
// failure is logged and the in-memory value still holds for this run (the
// store retries on its next write).
void setDurably(UserDefaults *defaults, const char *key, const DefaultsValue &value)
{
    if (!defaults->setDurably(keyName(key), value))
        qCWarning(locationLog()) << "storing" << key << "did not reach the disk - keeping it in memory, retried on the next write";
}

std::optional<struct stat> lstatOf(const QString &path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

// Makes `path` a folder, with every missing folder above it. A name already
// taken by something that is no folder fails with EEXIST, as the system says.
void makeFolders(const QString &path)
{
    const QString parent = QFileInfo(path).path();
    if (parent != path && !lstatOf(parent))
        makeFolders(parent);
    if (::mkdir(QFile::encodeName(path).constData(), 0700) == 0)
        return;
    const int error = errno;
    if (error == EEXIST && MemoryFiles::isFolder(path))
        return;
    throw std::system_error(error, std::generic_category(), "making the notes folder");
}

// The path with its symbolic links resolved. For a path that does not exist
// yet, the deepest existing folder above it is resolved and the rest is
// appended as written.
QString resolvedPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QFileInfo info(clean);
    const QString parent = info.path();
    if (parent == clean)
        return clean;
    return QDir::cleanPath(resolvedPath(parent) + u'/' + info.fileName());
}

QString uuidText()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace

MemoryLocation::Bookmarks MemoryLocation::Bookmarks::platform()
{
    Bookmarks bookmarks;
    bookmarks.make = [](const QString &folder) {
        const auto bookmark = Bookmark::make(folder);
        if (!bookmark)
            throw std::system_error(ENOENT, std::generic_category(), "bookmarking a folder that is not there");
        return bookmark->serialize();
    };
    bookmarks.resolve = [](const QByteArray &bytes) {
        const auto bookmark = Bookmark::deserialize(bytes);
        if (!bookmark)
            throw MemoryStoreError(MemoryStoreError::Case::unavailable);
        const auto resolution = bookmark->resolve();
        if (!resolution)
            throw MemoryStoreError(MemoryStoreError::Case::unavailable);
        return Resolved{resolution->path, resolution->stale};
    };
    return bookmarks;
}

MemoryLocation::MemoryLocation(QString appRoot, UserDefaults *defaults, Bookmarks bookmarks)
    : appRoot(std::move(appRoot)), defaults(defaults), bookmarks(std::move(bookmarks))
{
}

QString MemoryLocation::storeIdentity() const
{
    if (!defaults || !defaults->dataValue(QString::fromLatin1(kBookmarkKey)))
        return QString::fromLatin1(kAppIdentity);
    return defaults->stringValue(QString::fromLatin1(kFolderIdKey))
        .value_or(QString::fromLatin1(kUnknownIdentity));
}

MemoryLocation::IdentitySnapshot MemoryLocation::identitySnapshot() const
{
    return {defaults, storeIdentity()};
}

QString MemoryLocation::appStorageFolder() const
{
    // A link here could send the notes anywhere; refuse it rather than
    // follow it. What cannot be examined counts as no link, and the folder
    // making below then fails on its own if something is wrong.
    if (const auto st = lstatOf(appRoot); st && S_ISLNK(st->st_mode))
        throw MemoryStoreError(MemoryStoreError::Case::symlink);
    if (!MemoryFiles::isFolder(appRoot))
        makeFolders(appRoot);
    // A link put in place between the check and the making is refused too.
    if (const auto st = lstatOf(appRoot); st && S_ISLNK(st->st_mode))
        throw MemoryStoreError(MemoryStoreError::Case::symlink);
    return appRoot;
}

namespace {

// Renews the stored bookmark of a folder whose bookmark resolved stale.
// `resolvedBytes`, `folderId` and `generation` are what was read before
// resolving.
void refreshStaleBookmark(const MemoryLocation &location, const QByteArray &resolvedBytes,
                          const std::optional<QString> &folderId, qint64 generation, const QString &folder)
{
    UserDefaults *defaults = location.defaults;
    QByteArray fresh;
    try {
        fresh = location.bookmarks.make(folder);
    } catch (const std::exception &error) {
        qCWarning(locationLog()) << "renewing a stale bookmark failed:" << describe(error)
                                 << "- keeping the old one";
        return;
    }
    // Store only when nothing was linked, unlinked or washed since the
    // bookmark was read; otherwise the renewal would undo that change.
    std::lock_guard guard(*location.lock);
    const bool sameBookmark = defaults->dataValue(keyName(MemoryLocation::kBookmarkKey)) == resolvedBytes;
    const bool sameFolderId = defaults->stringValue(keyName(MemoryLocation::kFolderIdKey)) == folderId;
    const bool sameGeneration = defaults->int64Or(keyName(MemoryLocation::kWashGenerationKey), 0) == generation;
    if (!sameBookmark || !sameFolderId || !sameGeneration) {
        qCInfo(locationLog()) << "the stored link changed while a stale bookmark was renewed - storing nothing";
        return;
    }
    defaults->set(keyName(MemoryLocation::kBookmarkKey), DefaultsValue(fresh));
}

} // namespace

void MemoryLocation::withNotesFolderImpl(const std::function<void(const QString &folder)> &body) const
{
    const std::optional<QByteArray> bytes =
        defaults ? defaults->dataValue(keyName(kBookmarkKey)) : std::nullopt;
    if (!bytes) {
        body(appStorageFolder());
        return;
    }

    // Read before resolving, so the refresh below can tell whether a link,
    // an unlink or a wash happened meanwhile.
    const std::optional<QString> folderId = defaults->stringValue(keyName(kFolderIdKey));
    const qint64 generation = defaults->int64Or(keyName(kWashGenerationKey), 0);

    Bookmarks::Resolved resolved;
    try {
        resolved = bookmarks.resolve(*bytes);
    } catch (const std::exception &error) {
        qCWarning(locationLog()) << "the linked folder's bookmark did not resolve:" << describe(error)
                                 << "- reporting the folder unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }
    // Access to a folder the person chose needs no grant on this platform,
    // so there is no access to start here nor to stop on the way out.

    if (resolved.stale)
        refreshStaleBookmark(*this, *bytes, folderId, generation, resolved.folder);

    if (!MemoryFiles::isFolder(resolved.folder)) {
        qCWarning(locationLog()) << "the linked folder" << Log::masked(resolved.folder)
                                 << "is gone or no folder - reporting it unavailable";
        throw MemoryStoreError(MemoryStoreError::Case::unavailable);
    }

    try {
        body(resolved.folder);
    } catch (const std::exception &error) {
        // A body that failed because the folder went away should say so, not
        // report whatever file step happened to trip over it.
        bool walkable = true;
        try {
            MemoryFiles::coordinatedRead(resolved.folder, [](const QString &path) {
                return MemoryFiles::walk(path, kProbeLimit);
            });
        } catch (const std::exception &probeError) {
            walkable = false;
            qCWarning(locationLog()) << "work in the linked folder failed (" << describe(error)
                                     << ") and the folder can no longer be walked (" << describe(probeError)
                                     << ") - reporting it unavailable";
        }
        if (!walkable)
            throw MemoryStoreError(MemoryStoreError::Case::unavailable);
        qCInfo(locationLog()) << "work in the linked folder failed:" << describe(error)
                              << "- the folder is still there, passing the error on";
        throw;
    }
}

std::optional<QString> MemoryLocation::bookmarkedFolderURL() const
{
    const std::optional<QByteArray> bytes =
        defaults ? defaults->dataValue(keyName(kBookmarkKey)) : std::nullopt;
    if (!bytes)
        return std::nullopt;
    try {
        return bookmarks.resolve(*bytes).folder;
    } catch (const std::exception &error) {
        qCInfo(locationLog()) << "the linked folder's bookmark did not resolve:" << describe(error)
                              << "- no folder to present";
        return std::nullopt;
    }
}

void MemoryLocation::linkFolder(const QString &folder, const QString &identity) const
{
    // Making the bookmark may fail; then nothing is stored.
    const QByteArray bytes = bookmarks.make(folder);
    if (!defaults)
        return;
    defaults->set(keyName(kBookmarkKey), DefaultsValue(bytes));
    defaults->set(keyName(kFolderNameKey), DefaultsValue(QFileInfo(QDir::cleanPath(folder)).fileName()));
    // The last of the three waits for the disk, taking the other two along.
    setDurably(defaults, kFolderIdKey, DefaultsValue(identity));
}

void MemoryLocation::forgetFolder() const
{
    if (!defaults)
        return;
    defaults->remove(keyName(kBookmarkKey));
    defaults->remove(keyName(kFolderNameKey));
    if (!defaults->removeDurably(keyName(kFolderIdKey)))
        qCWarning(locationLog()) << "forgetting the linked folder did not reach the disk - kept in memory, retried on the next write";
}

QString MemoryLocation::folderIdentity(const QString &folder) const
{
    const QString key = folderKey(folder);
    QMap<QString, QString> identities = textDictionary(defaults, kIdentitiesKey);
    if (const auto found = identities.constFind(key); found != identities.cend())
        return *found;
    const QString identity = uuidText();
    if (!defaults)
        return identity;
    identities.insert(key, identity);
    setDurably(defaults, kIdentitiesKey, DefaultsValue(storedForm(identities)));
    return identity;
}

void MemoryLocation::pruneFolderIdentities() const
{
    const IdentitySnapshot snapshot = identitySnapshot();
    if (!snapshot.defaults)
        return;
    QSet<QString> referenced;
    for (const MemoryJournal::Entry &entry : MemoryJournal::load(snapshot.defaults))
        referenced.insert(entry.folder);
    for (const QString &identity : retainedConfirmations())
        referenced.insert(identity);
    if (snapshot.defaults->dataValue(keyName(kBookmarkKey)))
        referenced.insert(storeIdentity());

    QMap<QString, QString> identities = textDictionary(snapshot.defaults, kIdentitiesKey);
    identities.removeIf([&](QMap<QString, QString>::iterator entry) { return !referenced.contains(entry.value()); });
    // Losing this write only keeps an identity a while longer.
    snapshot.defaults->set(keyName(kIdentitiesKey), DefaultsValue(storedForm(identities)));
}

QHash<QString, QString> MemoryLocation::retainedConfirmations() const
{
    QHash<QString, QString> result;
    const QMap<QString, QString> stored = textDictionary(defaults, kRetainedConfirmationsKey);
    for (auto it = stored.cbegin(); it != stored.cend(); ++it)
        result.insert(it.key(), it.value());
    return result;
}

void MemoryLocation::retainConfirmation(const QString &key, const QString &identity) const
{
    if (!defaults)
        return;
    QMap<QString, QString> retained = textDictionary(defaults, kRetainedConfirmationsKey);
    retained.insert(key, identity);
    // A confirmation may outlive a crash; the identity it names must too.
    setDurably(defaults, kRetainedConfirmationsKey, DefaultsValue(storedForm(retained)));
}

void MemoryLocation::releaseConfirmation(const QString &key) const
{
    if (!defaults)
        return;
    QMap<QString, QString> retained = textDictionary(defaults, kRetainedConfirmationsKey);
    if (retained.remove(key) == 0)
        return;
    // Losing this write only keeps an entry a while longer.
    defaults->set(keyName(kRetainedConfirmationsKey), DefaultsValue(storedForm(retained)));
}

bool MemoryLocation::isAppStorage(const QString &folder) const
{
    if (folder.isEmpty() || appRoot.isEmpty())
        return false;
    const QString root = resolvedPath(appRoot);
    const QString path = resolvedPath(folder);
    if (path == root)
        return true;
    if (path.startsWith(root.endsWith(u'/') ? root : root + u'/'))
        return true;
    const auto rootIdentity = FileOps::identity(appRoot);
    const auto pathIdentity = FileOps::identity(folder);
    return rootIdentity && pathIdentity && *rootIdentity == *pathIdentity;
}

QString MemoryLocation::folderKey(const QString &folder)
{
    // The device number stands for the volume and the inode for the folder
    // itself, so a folder that is moved or renamed on its volume keeps its key.
    if (const auto identity = FileOps::identity(folder)) {
        const QString text = QStringLiteral("%1:%2").arg(identity->device).arg(identity->inode);
        return Crypto::sha256Hex(text.toUtf8());
    }
    return Crypto::sha256Hex(resolvedPath(folder).toUtf8());
}
