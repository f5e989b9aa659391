/*
 * Keeps the records of linked folders, each holding a bookmark from which the folder's path is
 * resolved. link() turns away a folder that a stored record already covers, makes the bookmark,
 * inserts the new record and saves, taking the record out again if the save fails. The filtered
 * lists all read the whole store through everyConnection and pick by the records' flags in memory.
 * Failures of link() reach the caller as a ConnectionStoreError whose text is a sentence for the
 * person. The chooser functions work apart from the store and only suggest a starting folder.
 */
#include "oru/Chat/LinkedConnection.h"

#include "oru/Chat/Conversation.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Log.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

const QLoggingCategory &storeLog()
{
    return ORU_LOG_APP("store");
}

QString quoted(const QString &name)
{
    return QStringLiteral("\u201C") + name + QStringLiteral("\u201D");
}

QString describe(ConnectionStoreError::Kind kind, const QString &name)
{
    // Without a default case a compiler can point out a kind that has no sentence yet.
    switch (kind) {
    case ConnectionStoreError::Kind::alreadyLinked:
        return quoted(name) + QStringLiteral(" is already linked.");
    case ConnectionStoreError::Kind::alreadyProject:
        return quoted(name)
            + QStringLiteral(" is already a sidebar project, so its chats read it directly. Remove the project first "
                             "to link it for every chat.");
    case ConnectionStoreError::Kind::bookmark:
        return QStringLiteral("O.ru could not keep permission to this folder. Choose it again.");
    case ConnectionStoreError::Kind::persistence:
        return QStringLiteral("O.ru could not save this folder. Nothing was linked.");
    }
    return {};
}

// Every connection of the store, oldest first; a failed fetch counts as an
// empty store (the caller carries on as if nothing were linked).
QList<std::shared_ptr<LinkedConnection>> everyConnection(ModelContext &context)
{
    try {
        return context.fetch(FetchDescriptor<LinkedConnection>(ModelPredicate<LinkedConnection>::all(),
                                                              {{LinkedConnection::Key::addedAt, SortOrder::Forward}}));
    } catch (const std::exception &e) {
        qCWarning(storeLog()) << "the linked folders could not be read:" << Log::masked(QString::fromUtf8(e.what()))
                              << "- counting none this time";
        return {};
    }
}

// Keeps the order of everyConnection, so the lists built on this are oldest first too, and empty
// when the store could not be read.
QList<std::shared_ptr<LinkedConnection>> keeping(ModelContext &context,
                                                 const std::function<bool(const LinkedConnection &)> &keep)
{
    QList<std::shared_ptr<LinkedConnection>> kept;
    for (const auto &record : everyConnection(context))
        if (keep(*record))
            kept << record;
    return kept;
}

// The place a path names with ".", ".." and trailing slashes gone and every
// symbolic link followed, so two spellings of one folder compare equal. A path
// that does not exist keeps its cleaned spelling.
QString realPlace(const QString &path)
{
    // A relative path is taken from the current directory: with "/home/u" current,
    // "Notes/../Docs/" becomes "/home/u/Docs".
    const QString cleaned = QDir::cleanPath(QDir(QDir::currentPath()).absoluteFilePath(path));
    const QString real = QFileInfo(cleaned).canonicalFilePath();
    // Qt returns an empty canonical path for a place that does not exist; without the fallback all
    // missing folders would compare equal.
    return real.isEmpty() ? cleaned : real;
}

// The stored connection that already covers `target` (a real place), if
// any; connections whose bookmark no longer resolves cover nothing.
std::shared_ptr<LinkedConnection> coveringConnection(const QString &target, ModelContext &context)
{
    // Disabled connections count as well, since the list is not filtered. Only the same place
    // matches: a parent or a subfolder of a linked folder is not covered by it.
    for (const auto &record : everyConnection(context)) {
        const auto path = record->resolvedPath();
        if (path && realPlace(*path) == target)
            return record;
    }
    return nullptr;
}

// The folder's display name: its last path component ("/" for the root).
QString folderName(const QString &cleanedPath)
{
    // The path must come without a trailing slash, because QFileInfo gives "/home/u/Notes/" an
    // empty file name and the whole path would become the name.
    const QString name = QFileInfo(cleanedPath).fileName();
    return name.isEmpty() ? cleanedPath : name;
}

} // namespace

namespace ConnectionKinds {

// fromRaw searches this list, so a kind left out here could be written by toRaw but not read back.
QList<ConnectionKind> all()
{
    return {ConnectionKind::obsidian, ConnectionKind::folder};
}

// These words are what create() puts into a record's kindRaw; with another spelling, fromRaw would
// no longer know the kinds already stored. Every kind but obsidian comes out as "folder", so a new
// kind needs its own case.
QString toRaw(ConnectionKind kind)
{
    return kind == ConnectionKind::obsidian ? QStringLiteral("obsidian") : QStringLiteral("folder");
}

std::optional<ConnectionKind> fromRaw(const QString &raw)
{
    // Going through toRaw keeps both directions in step. The comparison is exact, so "Folder" is
    // unknown and gives nothing.
    for (const ConnectionKind kind : all())
        if (toRaw(kind) == raw)
            return kind;
    return std::nullopt;
}

} // namespace ConnectionKinds

// The sentence is handed to the base class as UTF-8, so what() returns it, while kind and name
// stay available for callers that choose by case.
ConnectionStoreError::ConnectionStoreError(Kind kind, const QString &name)
    : std::runtime_error(describe(kind, name).toStdString())
    , m_kind(kind)
    , m_name(name)
{
}

LinkedConnection::LinkedConnection() : PersistentModel(entityDescription()) {}

const EntityDescription &LinkedConnection::entityDescription()
{
    // Built once, on first use, and shared by all records. create() sets none of enabled,
    // linkEnabled and isProject, so what a new record starts with rests on this description.
    static const EntityDescription entity =
        EntityDescription::Builder(kEntityName, &staticMetaObject,
                                   [] { return std::shared_ptr<PersistentModel>(new LinkedConnection()); })
            .attribute(Key::uuid)
            .attribute(Key::name)
            .attribute(Key::kindRaw)
            .attribute(Key::bookmark)
            .attribute(Key::addedAt)
            .attribute(Key::enabled, true)
            .attribute(Key::linkEnabled, false)
            .attribute(Key::isProject, false)
            .build();
    return entity;
}

// Inside the initialisers the names mean the parameters, so the key is hashed from the argument
// and does not depend on the order of the members.
BrainConnection::BrainConnection(const QString &name, const QByteArray &bookmark)
    : key(keyOf(bookmark))
    , name(name)
    , bookmark(bookmark)
{
}

// Only the bookmark's bytes count: a renamed connection keeps its key, while a bookmark with
// different bytes gets another one.
QString BrainConnection::keyOf(const QByteArray &bookmark)
{
    return Crypto::sha256Hex(bookmark);
}

QList<std::shared_ptr<LinkedConnection>> LinkedConnection::enabledConnections(ModelContext &context)
{
    return keeping(context, [](const LinkedConnection &c) { return c.enabled(); });
}

// Together with projectConnections this splits the enabled connections in two: each is in exactly
// one of the lists.
QList<std::shared_ptr<LinkedConnection>> LinkedConnection::globalConnections(ModelContext &context)
{
    return keeping(context, [](const LinkedConnection &c) { return c.enabled() && !c.isProject(); });
}

QList<std::shared_ptr<LinkedConnection>> LinkedConnection::projectConnections(ModelContext &context)
{
    return keeping(context, [](const LinkedConnection &c) { return c.enabled() && c.isProject(); });
}

// A subset of globalConnections: a project stays out even when its linkEnabled is set.
QList<std::shared_ptr<LinkedConnection>> LinkedConnection::linkSharedConnections(ModelContext &context)
{
    return keeping(context,
                   [](const LinkedConnection &c) { return c.enabled() && !c.isProject() && c.linkEnabled(); });
}

// Resolves the stored bookmark afresh on each call and keeps nothing, so two calls can give
// different answers.
std::optional<QString> LinkedConnection::resolvedPath() const
{
    const auto resolution = Bookmark::resolve(bookmark());
    if (!resolution)
        return std::nullopt;
    return resolution->path;
}

std::optional<QUrl> LinkedConnection::resolvedURL() const
{
    const auto path = resolvedPath();
    if (!path)
        return std::nullopt;
    return QUrl::fromLocalFile(*path);
}

// Returns a record that is already saved, or throws. The check for a covering connection comes
// first, so choosing a linked folder again names that connection before a new bookmark is tried.
std::shared_ptr<LinkedConnection> LinkedConnection::link(const QUrl &folderURL, ConnectionKind kind,
                                                         ModelContext &context, bool isProject, const Clock &clock)
{
    const QString chosen = folderURL.isLocalFile() ? folderURL.toLocalFile() : QString();
    // An empty path must not reach realPlace, which would take it for the current directory. A URL
    // that is not local skips the check and ends in the bookmark error.
    if (!chosen.isEmpty()) {
        if (const auto covering = coveringConnection(realPlace(chosen), context)) {
            // The error follows what the stored connection is, not the `isProject` asked for now.
            if (covering->isProject())
                throw ConnectionStoreError::alreadyProject(covering->name());
            throw ConnectionStoreError::alreadyLinked(covering->name());
        }
    }

    // Only a folder the program can read can be kept; anything else (no
    // local path, a file, a folder gone since it was chosen) is asked for again.
    const QFileInfo info(chosen);
    const auto bookmark = chosen.isEmpty() || !info.isDir() || !info.isReadable() ? std::nullopt : Bookmark::make(chosen);
    if (!bookmark) {
        qCInfo(storeLog()) << "no bookmark could be kept for the chosen folder:" << Log::masked(chosen)
                           << "- asking the person to choose it again";
        throw ConnectionStoreError::bookmark();
    }
    // Held until link() returns or throws, so it spans the insert and the save.
    const Bookmark::Access access(*bookmark);

    auto connection = create(folderName(bookmark->path), kind, bookmark->serialize(), clock);
    // Set before the insert, so the first save already holds the flag.
    connection->setIsProject(isProject);
    context.insert(connection);
    if (!context.trySave()) {
        qCWarning(storeLog()) << "saving a newly linked folder failed - it is taken out again and nothing is linked";
        // Left in the context, the unsaved record could still be written by a later save, although
        // the person was told that nothing was linked.
        context.remove(connection);
        throw ConnectionStoreError::persistence();
    }
    return connection;
}

std::optional<QUrl> obsidianChooserDirectory(const QString &home)
{
    if (home.isEmpty())
        return std::nullopt;
    const QDir dir(home);
    // The order is the preference: with both folders present "Obsidian" wins, and with only
    // "Documents" in "/home/u" the result is "/home/u/Documents/".
    for (const QString &name : {QStringLiteral("Obsidian"), QStringLiteral("Documents")}) {
        if (QFileInfo(dir.filePath(name)).isDir())
            return QUrl::fromLocalFile(dir.filePath(name) + QLatin1Char('/'));
    }
    // Cleaning first drops a slash the home may already end with, so "/home/u/" does not become
    // "/home/u//".
    return QUrl::fromLocalFile(QDir::cleanPath(home) + QLatin1Char('/'));
}

std::optional<QUrl> obsidianChooserDirectory()
{
    // The account's own home, not $HOME: a changed environment must not move
    // the chooser somewhere else.
    const struct passwd *entry = ::getpwuid(::getuid());
    // getpwuid gives null when the user has no account entry.
    if (!entry || !entry->pw_dir)
        return std::nullopt;
    // The entry lies in storage that a later getpwuid call may overwrite; decoding copies the path
    // out at once.
    return obsidianChooserDirectory(QFile::decodeName(entry->pw_dir));
}

std::shared_ptr<LinkedConnection> LinkedConnection::create(const QString &name, ConnectionKind kind,
                                                           const QByteArray &bookmark, const Clock &clock)
{
    return create(name, ConnectionKinds::toRaw(kind), bookmark, clock);
}

// Stores the kind text as given, without asking fromRaw whether it is known. The record gets a
// fresh UUID and is in no context yet; inserting and saving it is up to the caller.
std::shared_ptr<LinkedConnection> LinkedConnection::create(const QString &name, const QString &kindRaw,
                                                           const QByteArray &bookmark, const Clock &clock)
{
    std::shared_ptr<LinkedConnection> c(new LinkedConnection());
    c->setUuid(QUuid::createUuid());
    c->setName(name);
    c->setKindRaw(kindRaw);
    c->setBookmark(bookmark);
    // everyConnection sorts by this stamp, and readClock gives it in UTC so that stamps compare.
    c->setAddedAt(readClock(clock));
    return c;
}
