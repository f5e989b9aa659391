// Finishing a link: the notes the link copied out of the app's storage are
// removed from it once the linked folder holds the same text, what the
// folder lacks is copied again, and the files that were not notes are
// carried over. Runs right after a link and at every launch until nothing
// is left. An app note is removed only when its current text still has the
// hash that was checked, so nothing edited meanwhile is lost; every failing
// step leaves its file where it is and the record pending.
#include "oru/Memory/Store/CollisionTitles.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPromise>
#include <QThreadPool>

namespace {

const QLoggingCategory &memoryLinkCleanupLog()
{
    return ORU_LOG_APP("memory.linkcleanup");
}

const QString kOriginalsKey = QStringLiteral("originals");
const QString kStraysKey = QStringLiteral("strays");

QString fileNameOf(const QString &path)
{
    return QFileInfo(path).fileName();
}

// The folder's note entries; a folder that cannot be listed has none.
QList<MemoryFiles::Entry> entriesOrNone(const QString &folder)
{
    try {
        return MemoryFiles::entries(folder);
    } catch (const std::exception &error) {
        qCInfo(memoryLinkCleanupLog()) << "a folder could not be listed:" << error.what() << "- taking it as empty for this run";
        return {};
    }
}

std::optional<QString> readText(const QString &path)
{
    try {
        return MemoryFiles::coordinatedRead(path, [](const QString &file) { return MemoryFiles::readText(file); });
    } catch (const std::exception &error) {
        qCInfo(memoryLinkCleanupLog()) << "a note could not be read:" << error.what() << "- leaving it for a later run";
        return std::nullopt;
    }
}

// An app note the link copied out, with the hash its text had then.
struct Pair
{
    MemoryFiles::Entry entry;
    QString hash;
    std::optional<QString> match;  // the linked folder's file holding that text
};

// Pairs each app note with a file of the linked folder holding its recorded
// text: first under the same title, then under a suffixed variant of it.
// Returns the claimed files of the folder.
QSet<QString> matchCopies(QList<Pair> &pairs, const QList<MemoryFiles::Entry> &folderEntries)
{
    QSet<QString> claimed;
    QHash<QString, std::optional<QString>> hashes;
    const auto hashOf = [&hashes](const QString &path) {
        if (const auto known = hashes.constFind(path); known != hashes.cend())
            return *known;
        std::optional<QString> hash;
        if (const std::optional<QString> text = readText(path))
            hash = MemoryFiles::contentHash(*text);
        hashes.insert(path, hash);
        return hash;
    };
    for (const bool variants : {false, true}) {
        for (Pair &pair : pairs) {
            if (pair.match)
                continue;
            const QString key = MemoryTitle::key(pair.entry.title);
            for (const MemoryFiles::Entry &candidate : folderEntries) {
                if (claimed.contains(candidate.path))
                    continue;
                const bool sameKey = MemoryTitle::key(candidate.title) == key;
                const bool fits = variants ? !sameKey && isCollisionVariant(candidate.title, pair.entry.title) : sameKey;
                if (!fits || hashOf(candidate.path) != pair.hash)
                    continue;
                claimed.insert(candidate.path);
                pair.match = candidate.path;
                break;
            }
        }
    }
    return claimed;
}

// Copies into the folder the app notes it lacks (or that changed since the
// link) and removes each from the app once the folder holds its text.
void carryOver(const QList<Pair> &pairs, const QString &folder, const QSet<QString> &claimed)
{
    QList<MemoryNote> notes;
    QList<QPair<QString, QString>> sources;  // app file and the hash of the text carried
    for (const Pair &pair : pairs) {
        // A note the step before found in the folder and removed is done;
        // reading it would only report a missing file.
        if (pair.match && !QFileInfo::exists(pair.entry.path))
            continue;
        const std::optional<QString> text = readText(pair.entry.path);
        if (!text || text->size() > MemoryCatalog::kLongestText
            || MemoryMarkers::MemoryBlock::containsReservedMarker(*text))
            continue;
        const QString hash = MemoryFiles::contentHash(*text);
        if (hash == pair.hash && pair.match)
            continue;
        notes.append(MemoryNote{pair.entry.title, *text, pair.entry.modified, false, std::nullopt});
        sources.append({pair.entry.path, hash});
    }
    if (notes.isEmpty())
        return;
    try {
        MemoryStore::copyNotes(notes, folder, QString::fromLatin1(MemoryStore::kLinkSuffix), nullptr, QString(),
                               claimed);
    } catch (const std::exception &error) {
        qCWarning(memoryLinkCleanupLog()) << "copying app notes into the linked folder failed:" << error.what()
                         << "- keeping them in the app for the next run";
        return;
    }
    // Every note is in the folder now, found there or written.
    for (const auto &[path, hash] : sources)
        MemoryStore::deleteWhenUnchanged(path, hash);
}

void runCleanup(const MemoryStore::LinkCleanup &record, const QString &folder, const QString &appFolder)
{
    const QList<MemoryFiles::Entry> folderEntries = entriesOrNone(folder);
    const QList<MemoryFiles::Entry> appEntries = entriesOrNone(appFolder);
    QList<Pair> pairs;
    QList<MemoryFiles::Entry> strays;
    for (const MemoryFiles::Entry &entry : appEntries) {
        if (const auto hash = record.originals.constFind(MemoryTitle::key(entry.title)); hash != record.originals.cend())
            pairs.append(Pair{entry, *hash, std::nullopt});
        else if (record.strays.contains(fileNameOf(entry.path)))
            strays.append(entry);
    }

    const QSet<QString> claimed = matchCopies(pairs, folderEntries);
    for (const Pair &pair : pairs) {
        if (pair.match)
            MemoryStore::deleteWhenUnchanged(pair.entry.path, pair.hash);
    }
    carryOver(pairs, folder, claimed);
    MemoryStore::moveStrays(strays, folder);
}

// The part of the record the app's storage still holds; nothing when the
// storage cannot be listed (the record then stays as it was).
std::optional<MemoryStore::LinkCleanup> remainderOf(const MemoryStore::LinkCleanup &record, const QString &appFolder)
{
    QList<MemoryFiles::Entry> entries;
    try {
        entries = MemoryFiles::entries(appFolder);
    } catch (const std::exception &error) {
        qCInfo(memoryLinkCleanupLog()) << "the app's notes could not be listed:" << error.what() << "- keeping the whole record";
        return std::nullopt;
    }
    QSet<QString> keys;
    QSet<QString> names;
    for (const MemoryFiles::Entry &entry : entries) {
        keys.insert(MemoryTitle::key(entry.title));
        names.insert(fileNameOf(entry.path));
    }
    MemoryStore::LinkCleanup remaining;
    for (auto it = record.originals.cbegin(); it != record.originals.cend(); ++it) {
        if (keys.contains(it.key()))
            remaining.originals.insert(it.key(), it.value());
    }
    for (const QString &name : record.strays) {
        if (names.contains(name))
            remaining.strays.append(name);
    }
    return remaining;
}

} // namespace

// ---- the stored record

QByteArray MemoryStore::LinkCleanup::encode() const
{
    QJsonObject originalsObject;
    for (auto it = originals.cbegin(); it != originals.cend(); ++it)
        originalsObject.insert(it.key(), it.value());
    QJsonObject object;
    object.insert(kOriginalsKey, originalsObject);
    object.insert(kStraysKey, QJsonArray::fromStringList(strays));
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

std::optional<MemoryStore::LinkCleanup> MemoryStore::LinkCleanup::decode(const QByteArray &bytes)
{
    QJsonParseError parsed{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parsed);
    if (parsed.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject object = document.object();
    const QJsonValue originalsValue = object.value(kOriginalsKey);
    const QJsonValue straysValue = object.value(kStraysKey);
    if (!originalsValue.isObject() || !straysValue.isArray())
        return std::nullopt;
    LinkCleanup cleanup;
    const QJsonObject originalsObject = originalsValue.toObject();
    for (auto it = originalsObject.constBegin(); it != originalsObject.constEnd(); ++it) {
        if (!it.value().isString())
            return std::nullopt;
        cleanup.originals.insert(it.key(), it.value().toString());
    }
    for (const QJsonValue &stray : straysValue.toArray()) {
        if (!stray.isString())
            return std::nullopt;
        cleanup.strays.append(stray.toString());
    }
    return cleanup;
}

std::optional<MemoryStore::LinkCleanup> MemoryStore::LinkCleanup::load(const UserDefaults *defaults)
{
    if (!defaults)
        return std::nullopt;
    const QString key = QString::fromLatin1(kDefaultsKey);
    const std::optional<QByteArray> bytes = defaults->dataValue(key);
    if (!bytes) {
        if (defaults->contains(key))
            qCWarning(memoryLinkCleanupLog()) << "the pending link clean-up is not data - taking nothing as pending";
        return std::nullopt;
    }
    std::optional<LinkCleanup> cleanup = decode(*bytes);
    if (!cleanup)
        qCWarning(memoryLinkCleanupLog()) << "the pending link clean-up does not decode - taking nothing as pending";
    return cleanup;
}

void MemoryStore::LinkCleanup::save(const std::optional<LinkCleanup> &cleanup, UserDefaults *defaults)
{
    if (!defaults)
        return;
    const QString key = QString::fromLatin1(kDefaultsKey);
    // The record must be on disk before the place switches, so that a crash
    // right after the switch still finishes the move at the next launch.
    const bool durable = cleanup ? defaults->setDurably(key, DefaultsValue(cleanup->encode()))
                                 : defaults->removeDurably(key);
    if (!durable)
        qCWarning(memoryLinkCleanupLog()) << "the pending link clean-up did not reach the disk - it holds for this run";
}

MemoryStore::LinkCleanup MemoryStore::LinkCleanup::record(const QList<MemoryNote> &copied,
                                                          const QList<MemoryFiles::Entry> &strayEntries,
                                                          UserDefaults *defaults)
{
    LinkCleanup cleanup;
    for (const MemoryNote &note : copied) {
        const QString key = MemoryTitle::key(note.title);
        if (!cleanup.originals.contains(key))
            cleanup.originals.insert(key, MemoryFiles::contentHash(note.text));
    }
    for (const MemoryFiles::Entry &entry : strayEntries)
        cleanup.strays.append(fileNameOf(entry.path));
    save(cleanup, defaults);
    return cleanup;
}

// ---- running it

void MemoryStore::runPendingLinkCleanup()
{
    UserDefaults *defaults = m_location.defaults;
    const std::optional<LinkCleanup> record = LinkCleanup::load(defaults);
    if (!record)
        return;
    {
        std::lock_guard guard(*m_location.lock);
        if (!defaults->dataValue(QString::fromLatin1(MemoryLocation::kBookmarkKey))) {
            // The notes are back in the app: there is nothing to move them to.
            LinkCleanup::save(std::nullopt, defaults);
        } else {
            std::optional<QString> appFolder;
            try {
                appFolder = m_location.appStorageFolder();
                m_location.withNotesFolder([&](const QString &folder) {
                    // A link that somehow names the app's own storage would
                    // find every app note as its own copy and remove it.
                    if (m_location.isAppStorage(folder)) {
                        qCWarning(memoryLinkCleanupLog()) << "the linked folder is the app's own storage - moving nothing";
                        return;
                    }
                    runCleanup(*record, folder, *appFolder);
                });
            } catch (const std::exception &error) {
                qCInfo(memoryLinkCleanupLog()) << "the link clean-up could not run:" << error.what()
                              << "- keeping what is left for the next launch";
            }
            if (appFolder) {
                const std::optional<LinkCleanup> remaining = remainderOf(*record, *appFolder);
                if (remaining && !(*remaining == *record && !remaining->isEmpty()))
                    LinkCleanup::save(remaining->isEmpty() ? std::nullopt : remaining, defaults);
            }
        }
    }
    bumpRevision();
}

void MemoryStore::runLaunchRecovery()
{
    replayJournal();
    runPendingLinkCleanup();
}

void MemoryStore::startLaunchRecovery(std::function<void()> completion)
{
    auto promise = std::make_shared<QPromise<void>>();
    promise->start();
    setLaunchRecovery(promise->future());
    QThreadPool::globalInstance()->start([this, promise, completion = std::move(completion)] {
        try {
            runLaunchRecovery();
            if (completion)
                completion();
        } catch (const std::exception &error) {
            qCWarning(memoryLinkCleanupLog()) << "the launch recovery failed:" << error.what() << "- the notes stay as they are";
        }
        promise->finish();
    });
}

QString memoryPlaceCaption(const std::optional<QString> &folderName)
{
    if (!folderName)
        return QStringLiteral("Notes are kept in this app");
    return QStringLiteral("Notes are kept in ") + *folderName;
}
