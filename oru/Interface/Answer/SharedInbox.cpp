/*
 * Reads the record of shares from the group's shared defaults, turns its entries into checked
 * values, and settles them in both the record and the inbox folder. Reading flows from readRecord
 * through readFiles, readNotes and checkedFileURL into sharesInProgress, which find searches.
 * Changes to the record go through updateShare, which rereads it and finds the entry by share id,
 * so an InProgress held by a caller is a copy that may be out of date. No state is kept between
 * calls: the defaults and the disk are consulted again on each one.
 */
#include "oru/Interface/Answer/SharedInbox.h"

#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/SharedDefaults.h"
#include "oru/Platform/UuidText.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>

namespace SharedInbox {

namespace {

QString groupId()
{
    return QString::fromLatin1(kGroupId);
}

QString recordKey()
{
    return QString::fromLatin1(kRecordKey);
}

// The path with symbolic links resolved and "." / ".." removed. For a path
// that does not exist, its deepest existing ancestor is resolved and the
// rest appended.
QString resolvedPath(const QString &path)
{
    const QString clean = QDir::cleanPath(path);
    const QString canonical = QFileInfo(clean).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QFileInfo info(clean);
    const QString parent = info.path();
    if (parent == clean || parent.isEmpty())
        return clean;
    return QDir::cleanPath(resolvedPath(parent) + QLatin1Char('/') + info.fileName());
}

// One value that is not a dictionary rejects the whole record. Readers then see an empty record,
// while updateShare stops before writing and so leaves the stored data as it was.
std::optional<DefaultsDictionary> recordFrom(const UserDefaults &suite)
{
    const std::optional<DefaultsDictionary> record = suite.dictionaryValue(recordKey());
    if (!record)
        return std::nullopt;
    for (const DefaultsValue &value : *record)
        if (value.type() != DefaultsValue::Type::Dictionary)
            return std::nullopt;
    return record;
}

// The inverse of readFiles: keys other than "path", "type" and "key" survive a rewrite too, since
// whole maps are carried over.
DefaultsArray filesValue(const QList<QMap<QString, QString>> &files)
{
    DefaultsArray array;
    for (const QMap<QString, QString> &file : files) {
        DefaultsDictionary dict;
        for (auto it = file.begin(); it != file.end(); ++it)
            dict.insert(it.key(), it.value());
        array.append(dict);
    }
    return array;
}

DefaultsArray notesValue(const QStringList &notes)
{
    DefaultsArray array;
    for (const QString &note : notes)
        array.append(note);
    return array;
}

// Text that strict parsing rejects gives no page, yet the "url" key itself still keeps the entry
// alive in updateShare, which tests only for the key.
std::optional<QUrl> pageURL(const DefaultsDictionary &entry)
{
    const std::optional<QString> text = entry.value(QStringLiteral("url")).toString();
    if (!entry.contains(QStringLiteral("url")) || !text || text->isEmpty())
        return std::nullopt;
    const QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    return url;
}

} // namespace

bool isUuidText(const QString &text)
{
    return UuidText::isHyphenated(text);
}

bool isSafeRecordPath(const QString &path)
{
    // A NUL is refused because the path later reaches lstat as a C string, which would end there
    // and name something other than the full text.
    if (path.isEmpty() || path.startsWith(QLatin1Char('/')) || path.contains(QChar(0)))
        return false;
    const QStringList parts = path.split(QLatin1Char('/'));
    // Splitting keeps empty parts, so "a//b" and "a/" are refused along with "a/../b". An accepted
    // path is therefore already in clean form, which lets finishFile compare it as plain text.
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String(".."))
            return false;
    return true;
}

std::optional<QUrl> containerURL()
{
    try {
        // An AppPathsError becomes an absent value here, so callers handle a missing container
        // like any other absent result.
        return QUrl::fromLocalFile(AppPaths::groupContainer(groupId()));
    } catch (const AppPathsError &) {
        return std::nullopt;
    }
}

std::optional<QUrl> inboxURL()
{
    const std::optional<QUrl> container = containerURL();
    if (!container)
        return std::nullopt;
    const QString path = container->toLocalFile() + QLatin1Char('/') + QLatin1String(kInboxFolderName);
    struct stat st {};
    // lstat describes a link itself instead of its target, so a link to a directory fails the
    // S_ISDIR test; stat would let it through.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::nullopt;
    return QUrl::fromLocalFile(path);
}

DefaultsDictionary readRecord()
{
    const std::shared_ptr<UserDefaults> suite = SharedDefaults::open(groupId());
    if (!suite)
        return {};
    return recordFrom(*suite).value_or(DefaultsDictionary{});
}

// All or nothing: one malformed element makes the whole list absent. Absent differs from empty,
// because finishFile and replaceFileWithNote leave the entry's contents alone when the list is
// absent.
std::optional<QList<QMap<QString, QString>>> readFiles(const DefaultsDictionary &entry)
{
    const auto found = entry.find(QStringLiteral("files"));
    if (found == entry.end())
        return std::nullopt;
    const std::optional<DefaultsArray> array = found->toArray();
    if (!array)
        return std::nullopt;
    QList<QMap<QString, QString>> files;
    for (const DefaultsValue &element : *array) {
        const std::optional<DefaultsDictionary> dict = element.toDictionary();
        if (!dict)
            return std::nullopt;
        QMap<QString, QString> file;
        for (auto it = dict->begin(); it != dict->end(); ++it) {
            const std::optional<QString> text = it->toString();
            if (!text)
                return std::nullopt;
            file.insert(it.key(), *text);
        }
        files.append(file);
    }
    return files;
}

std::optional<QStringList> readNotes(const DefaultsDictionary &entry)
{
    const auto found = entry.find(QStringLiteral("notes"));
    if (found == entry.end())
        return std::nullopt;
    const std::optional<DefaultsArray> array = found->toArray();
    if (!array)
        return std::nullopt;
    QStringList notes;
    for (const DefaultsValue &element : *array) {
        const std::optional<QString> text = element.toString();
        if (!text)
            return std::nullopt;
        notes.append(*text);
    }
    return notes;
}

QList<InProgress> sharesInProgress()
{
    const std::optional<QUrl> container = containerURL();
    if (!container)
        return {};
    const QString containerPath = container->toLocalFile();
    const DefaultsDictionary record = readRecord();
    QList<InProgress> shares;
    for (auto it = record.begin(); it != record.end(); ++it) {
        const DefaultsDictionary entry = it->toDictionary().value_or(DefaultsDictionary{});
        const std::optional<QString> conversationText = entry.value(QStringLiteral("conversation")).toString();
        if (!entry.contains(QStringLiteral("conversation")) || !conversationText || !isUuidText(*conversationText))
            continue;
        const QUuid conversation = QUuid::fromString(*conversationText);

        QList<File> files;
        // An unreadable "files" list counts as no files here, so a share can still be returned for
        // its page or notes alone.
        for (const QMap<QString, QString> &fileEntry : readFiles(entry).value_or(QList<QMap<QString, QString>>{})) {
            const auto path = fileEntry.find(QStringLiteral("path"));
            // Checked before the path is joined to the container, since a ".." component could
            // otherwise lead out of it.
            if (path == fileEntry.end() || !isSafeRecordPath(*path))
                continue;
            const QUrl url = QUrl::fromLocalFile(containerPath + QLatin1Char('/') + *path);
            if (!checkedFileURL(url))
                continue;
            File file;
            file.url = url;
            // An empty type is treated as absent, whereas an empty key is kept as a present value.
            if (const auto type = fileEntry.find(QStringLiteral("type")); type != fileEntry.end() && !type->isEmpty())
                file.type = *type;
            if (const auto key = fileEntry.find(QStringLiteral("key")); key != fileEntry.end())
                file.key = *key;
            files.append(file);
        }

        const std::optional<QUrl> page = pageURL(entry);
        const QStringList notes = readNotes(entry).value_or(QStringList{});
        if (!page && files.isEmpty() && notes.isEmpty())
            continue;
        InProgress share;
        share.id = it.key();
        share.conversation = conversation;
        share.share.id = it.key();
        share.share.page = page;
        share.share.files = files;
        share.share.notes = notes;
        shares.append(share);
    }
    return shares;
}

// Only files that pass the checks in sharesInProgress can be found, so one that has left the disk
// no longer matches even if the record still lists it. A file without a key never matches, not
// even an empty `key`.
std::optional<std::pair<InProgress, File>> find(const QString &key, const QUuid &conversation)
{
    for (const InProgress &share : sharesInProgress()) {
        if (share.conversation != conversation)
            continue;
        for (const File &file : share.share.files)
            if (file.key && *file.key == key)
                return std::make_pair(share, file);
    }
    return std::nullopt;
}

std::optional<QString> relativePath(const QUrl &file, const QUrl &base)
{
    if (!file.isLocalFile() || !base.isLocalFile())
        return std::nullopt;
    const QString basePath = QDir::cleanPath(base.toLocalFile());
    const QString filePath = QDir::cleanPath(file.toLocalFile());
    // The trailing slash keeps siblings apart: with base /g/c, the file /g/cd/a is not below it,
    // while /g/c/d/a gives "d/a". A root base already ends in a slash, and the size test then
    // refuses the root itself.
    const QString prefix = basePath.endsWith(QLatin1Char('/')) ? basePath : basePath + QLatin1Char('/');
    if (!filePath.startsWith(prefix) || filePath.size() == prefix.size())
        return std::nullopt;
    return filePath.mid(prefix.size());
}

std::optional<QUrl> fileFolder(const QUrl &file)
{
    if (!file.isLocalFile())
        return std::nullopt;
    const std::optional<QUrl> inbox = inboxURL();
    if (!inbox)
        return std::nullopt;
    const QString inboxPath = resolvedPath(inbox->toLocalFile());
    const QString filePath = resolvedPath(file.toLocalFile());
    const QFileInfo fileInfo(filePath);
    const QString candidate = fileInfo.path();
    const QFileInfo candidateInfo(candidate);
    // For <inbox>/<UUID>/a.txt the candidate is <inbox>/<UUID>, whose parent is the inbox. For
    // <inbox>/<UUID>/sub/a.txt the candidate is "sub", whose parent is not, so the file is
    // refused. Both sides are resolved first, otherwise a link in the container's own path would
    // make equal folders look different.
    if (QDir::cleanPath(candidateInfo.path()) != inboxPath || !isUuidText(candidateInfo.fileName()))
        return std::nullopt;
    return QUrl::fromLocalFile(candidate);
}

std::optional<QUrl> checkedFileURL(const QUrl &file)
{
    if (!fileFolder(file))
        return std::nullopt;
    // The check fails closed: a file whose attributes cannot be read is refused.
    struct stat st {};
    // The path is examined as given, not resolved. fileFolder follows links, so a link to a file
    // in another UUID folder would pass there and is caught only by this test.
    if (::lstat(QFile::encodeName(file.toLocalFile()).constData(), &st) != 0)
        return std::nullopt;
    if (S_ISLNK(st.st_mode))
        return std::nullopt;
    return file;
}

void updateShare(const InProgress &share, const EntryChange &change)
{
    const std::shared_ptr<UserDefaults> suite = SharedDefaults::open(groupId());
    if (!suite)
        return;
    std::optional<DefaultsDictionary> record = recordFrom(*suite);
    if (!record || !record->contains(share.id))
        return;
    DefaultsDictionary entry = record->value(share.id).toDictionary().value_or(DefaultsDictionary{});
    // The change works on a copy of the entry and runs before the emptiness test, so a callback
    // that removes the last file and adds a note keeps the entry. It runs synchronously and at
    // most once, which is why callers may capture locals by reference.
    change(entry);
    // Lists that cannot be read count as empty here, so they do not keep an entry from being
    // dropped.
    const bool noFiles = readFiles(entry).value_or(QList<QMap<QString, QString>>{}).isEmpty();
    const bool noNotes = readNotes(entry).value_or(QStringList{}).isEmpty();
    if (noFiles && noNotes && !entry.contains(QStringLiteral("url")))
        record->remove(share.id);
    else
        record->insert(share.id, entry);
    suite->set(recordKey(), *record);
}

void finishFile(const File &file, const InProgress &share)
{
    if (const std::optional<QUrl> container = containerURL()) {
        // The path is recovered from the URL by text alone, undoing the join made in
        // sharesInProgress, so it equals the stored "path".
        if (const std::optional<QString> path = relativePath(file.url, *container)) {
            updateShare(share, [&](DefaultsDictionary &entry) {
                std::optional<QList<QMap<QString, QString>>> files = readFiles(entry);
                if (!files)
                    return;
                files->removeIf([&](const QMap<QString, QString> &f) {
                    return f.value(QStringLiteral("path"), QString()) == *path && f.contains(QStringLiteral("path"));
                });
                entry.insert(QStringLiteral("files"), filesValue(*files));
            });
        }
    }
    removeFile(file);
}

// Touches only the record; the file's folder stays on disk until removeFile is called. The result
// stays false when the share has no entry, because the callback then never runs.
bool replaceFileWithNote(const InProgress &share, const QString &relativePath, const QString &note)
{
    bool changed = false;
    updateShare(share, [&](DefaultsDictionary &entry) {
        std::optional<QList<QMap<QString, QString>>> files = readFiles(entry);
        if (!files)
            return;
        const auto matches = [&](const QMap<QString, QString> &f) {
            return f.contains(QStringLiteral("path")) && f.value(QStringLiteral("path")) == relativePath;
        };
        // Without this test a note would be added even though no file was replaced. Several
        // entries with the same path are replaced by a single note.
        if (std::none_of(files->begin(), files->end(), matches))
            return;
        files->removeIf(matches);
        entry.insert(QStringLiteral("files"), filesValue(*files));
        QStringList notes = readNotes(entry).value_or(QStringList{});
        notes.append(note);
        entry.insert(QStringLiteral("notes"), notesValue(notes));
        changed = true;
    });
    return changed;
}

void removeNote(const InProgress &share, const QString &note)
{
    updateShare(share, [&](DefaultsDictionary &entry) {
        QStringList notes = readNotes(entry).value_or(QStringList{});
        // Removes one occurrence: [a, a, b] without a becomes [a, b]. When the last note goes and
        // neither files nor "url" remain, updateShare drops the entry.
        notes.removeOne(note);
        entry.insert(QStringLiteral("notes"), notesValue(notes));
    });
}

void removeFile(const File &file)
{
    // This also succeeds when the file itself is already gone, since resolvedPath copes with
    // missing names, so a leftover folder can still be deleted.
    const std::optional<QUrl> folder = fileFolder(file.url);
    if (!folder)
        return;
    const std::optional<QUrl> inbox = inboxURL();
    const QString folderPath = folder->toLocalFile();
    // Only a folder inside the inbox is ever deleted, and never through a link.
    if (!inbox || !FileOps::isInside(inbox->toLocalFile(), folderPath)
        || QDir::cleanPath(folderPath) == resolvedPath(inbox->toLocalFile()))
        return;
    const FileOps::Result result = FileOps::removeRecursively(folderPath);
    if (!result)
        qCInfo(ORU_LOG_APP("shared-inbox")) << "a shared file's folder stays:" << result.error;
}

} // namespace SharedInbox
