/*
 * Builds the paths of the index database and the two files beside it, installs or replaces the
 * database schema, and stores deleted ids as JSON. The schema methods work on the store's open
 * connection: the version check creates the meta table, compares the recorded version, and on a
 * mismatch drops the tables and creates them again, so their contents are lost. The tombstones
 * code needs no connection. Ids pass through one pair of text conversions, and a load combines the
 * tombstones file with the presence of the dirty marker.
 */
#include "oru/History/ChatIndexDatabase.h"

#include "oru/History/ChatIndexStore.h"
#include "oru/Platform/AppPaths.h"
#include "oru/Platform/FileOps.h"
#include "oru/Platform/PrivateFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <exception>

namespace ChatIndexDatabase {

QString defaultPath()
{
    QString folder;
    try {
        folder = AppPaths::applicationSupport();
    } catch (const std::exception &error) {
        qCWarning(ChatIndexFiles::log()) << "chat index folder unavailable:" << error.what()
                                         << "; opening the index there will report the failure";
    }
    if (!folder.isEmpty() && !QDir().mkpath(folder))
        qCWarning(ChatIndexFiles::log()) << "could not create the application-support folder"
                                         << "; opening the index there will report the failure";
    return QDir(folder).filePath(QString::fromLatin1(kFileName));
}

QString tombstonesPath(const QString &databasePath)
{
    return databasePath + QLatin1String(kTombstonesSuffix);
}

QString dirtyPath(const QString &databasePath)
{
    return databasePath + QLatin1String(kDirtySuffix);
}

QString idText(const QUuid &id)
{
    // Qt writes the hex digits in lower case, while SQLite compares text case-sensitively by
    // default, so a bound id matches a stored one only if both are upper-cased alike.
    return id.toString(QUuid::WithoutBraces).toUpper();
}

std::optional<QUuid> parseId(const QString &text)
{
    // QUuid::fromString returns the nil UUID for text it cannot parse, so a nil result alone does
    // not tell bad text from a real nil id.
    const QUuid id = QUuid::fromString(text);
    if (!id.isNull())
        return id;
    // The nil UUID is a UUID all the same; anything else that reads as nil is not.
    if (text.compare(QLatin1String("00000000-0000-0000-0000-000000000000"), Qt::CaseInsensitive) == 0)
        return id;
    return std::nullopt;
}

} // namespace ChatIndexDatabase

// Schema

void ChatIndexStore::createSchema()
{
    for (const char *statement : ChatIndexDatabase::kSchemaStatements)
        execute(statement);
    // Comes last because it needs the meta table, and so that a run cut short by an exception
    // records no version.
    setMeta(ChatIndexDatabase::kSchemaKey, QString::fromLatin1(ChatIndexDatabase::kSchemaVersion));
}

void ChatIndexStore::dropTables()
{
    // Fixed table names only; nothing from outside reaches this text.
    static const std::array<const char *, 4> drops = {
        "DROP TABLE IF EXISTS chat", "DROP TABLE IF EXISTS messages", "DROP TABLE IF EXISTS conversations",
        "DROP TABLE IF EXISTS meta"};
    // This compares the counts alone; a renamed table has to be changed in both lists by hand.
    static_assert(drops.size() == ChatIndexDatabase::kTables.size());
    for (const char *drop : drops)
        execute(drop);
}

bool ChatIndexStore::resetIfSchemaChanged()
{
    // The last schema statement creates meta, so the SELECT below also works on a new database.
    // Meta must stay last in that array.
    execute(ChatIndexDatabase::kSchemaStatements.back());
    // Every value is read, as a broken meta table could hold several.
    QStringList values;
    {
        // The inner block destroys this statement before the tables are dropped; SQLite refuses
        // DROP TABLE while a SELECT on the same connection is still active.
        Statement select =
            prepare("SELECT value FROM meta WHERE key = ?", {QString::fromLatin1(ChatIndexDatabase::kSchemaKey)});
        while (select.step())
            values.append(select.text(0));
    }
    // A recorded "3" leaves the tables as they are; a "2", or no value as in a new database, leads
    // to the rebuild and true.
    if (!values.isEmpty() && values.first() == QLatin1String(ChatIndexDatabase::kSchemaVersion))
        return false;
    dropTables();
    createSchema();
    return true;
}

// Tombstones

namespace {

QJsonArray idArray(const QSet<QUuid> &ids)
{
    QJsonArray array;
    // QSet has no fixed order, so equal sets may be written in different orders; reading them back
    // into sets makes that harmless.
    for (const QUuid &id : ids)
        array.append(ChatIndexDatabase::idText(id));
    return array;
}

// Every element must be a UUID string; a body with anything else does not decode.
std::optional<QSet<QUuid>> idSet(const QJsonValue &value)
{
    // A missing key arrives here as an undefined value and fails too, which is why save writes
    // both arrays even when they are empty.
    if (!value.isArray())
        return std::nullopt;
    QSet<QUuid> ids;
    for (const QJsonValue &element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        const std::optional<QUuid> id = ChatIndexDatabase::parseId(element.toString());
        if (!id)
            return std::nullopt;
        ids.insert(*id);
    }
    return ids;
}

} // namespace

bool ChatIndexTombstones::save(const QString &path, const ChatIndexTombstones &body)
{
    QJsonObject object;
    object.insert(QStringLiteral("conversations"), idArray(body.conversations));
    object.insert(QStringLiteral("messages"), idArray(body.messages));
    // Replaced whole, and private: it names the person's conversations.
    return FileOps::writeAtomically(path, QJsonDocument(object).toJson(QJsonDocument::Compact),
                                    PrivateFiles::kFileMode)
        .ok;
}

std::optional<ChatIndexTombstones> ChatIndexTombstones::read(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links and is false for a dangling one; the isSymLink test makes that count
    // as present, so it ends in an empty body when the open fails.
    if (!info.exists() && !info.isSymLink())
        return std::nullopt;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return ChatIndexTombstones();
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return ChatIndexTombstones();
    const QJsonObject object = document.object();
    const std::optional<QSet<QUuid>> conversations = idSet(object.value(QStringLiteral("conversations")));
    const std::optional<QSet<QUuid>> messages = idSet(object.value(QStringLiteral("messages")));
    // One undecodable list discards the other as well, so a partly read body is not returned.
    if (!conversations || !messages)
        return ChatIndexTombstones();
    return ChatIndexTombstones{*conversations, *messages};
}

std::optional<ChatIndexTombstones> ChatIndexTombstones::load(const QString &databasePath)
{
    const bool dirty = QFileInfo::exists(ChatIndexDatabase::dirtyPath(databasePath));
    std::optional<ChatIndexTombstones> body = read(ChatIndexDatabase::tombstonesPath(databasePath));
    // The marker matters only when there is no tombstones file; a body from an existing file, even
    // an empty one, is returned unchanged.
    if (dirty && !body)
        return ChatIndexTombstones();
    return body;
}
