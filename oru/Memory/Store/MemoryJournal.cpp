#include "oru/Memory/Store/MemoryJournal.h"

#include "oru/Platform/Json.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QMutex>
#include <QMutexLocker>

#include <exception>

namespace {

const QLoggingCategory &journalLog()
{
    return ORU_LOG_APP("memory.journal");
}

// Serialises the read-modify-write cycles of this process.
QMutex &journalMutex()
{
    static QMutex mutex;
    return mutex;
}

QString keyName()
{
    return QString::fromLatin1(MemoryJournal::kDefaultsKey);
}

// Only the canonical 36-character form (any letter case) names an entry;
// braces, URNs and the null UUID do not.
std::optional<QUuid> uuidFromText(const QString &text)
{
    if (text.size() != 36)
        return std::nullopt;
    const QUuid id = QUuid::fromString(text);
    if (id.isNull())
        return std::nullopt;
    return id;
}

QString uuidText(const QUuid &id)
{
    return id.toString(QUuid::WithoutBraces).toUpper();
}

// Throws Json::TypeError (or our own) on anything that is not an entry.
MemoryJournal::Entry entryFromJson(const Json::Value &object)
{
    MemoryJournal::Entry entry;
    const auto id = uuidFromText(Json::reqString(object, "id"));
    if (!id)
        throw Json::TypeError("id", "not a UUID");
    entry.id = *id;
    const auto kind = MemoryJournal::Entry::kindFromName(Json::reqString(object, "kind"));
    if (!kind)
        throw Json::TypeError("kind", "unknown kind");
    entry.kind = *kind;
    entry.name = Json::reqString(object, "name");
    entry.source = Json::optString(object, "source");
    entry.folder = Json::reqString(object, "folder");
    entry.stagedHash = Json::optString(object, "stagedHash");
    entry.originalHash = Json::optString(object, "originalHash");
    entry.keep = Json::optBool(object, "keep");
    entry.intended = Json::optString(object, "intended");
    entry.answer = Json::optBool(object, "answer");
    return entry;
}

Json::Value entryToJson(const MemoryJournal::Entry &entry)
{
    Json::Value object = Json::Value::object();
    object["id"] = Json::fromQString(uuidText(entry.id));
    object["kind"] = Json::fromQString(MemoryJournal::Entry::kindName(entry.kind));
    object["name"] = Json::fromQString(entry.name);
    if (entry.source)
        object["source"] = Json::fromQString(*entry.source);
    object["folder"] = Json::fromQString(entry.folder);
    if (entry.stagedHash)
        object["stagedHash"] = Json::fromQString(*entry.stagedHash);
    if (entry.originalHash)
        object["originalHash"] = Json::fromQString(*entry.originalHash);
    if (entry.keep)
        object["keep"] = *entry.keep;
    if (entry.intended)
        object["intended"] = Json::fromQString(*entry.intended);
    if (entry.answer)
        object["answer"] = *entry.answer;
    return object;
}

// load, change, save under the process-wide mutex.
template<typename Change>
bool rewrite(UserDefaults *defaults, Change &&change)
{
    if (!defaults)
        return true;
    QMutexLocker locker(&journalMutex());
    QList<MemoryJournal::Entry> entries = MemoryJournal::load(defaults);
    change(entries);
    return MemoryJournal::save(entries, defaults);
}

} // namespace

QString MemoryJournal::Entry::kindName(Kind kind)
{
    switch (kind) {
    case Kind::Staging:
        return QStringLiteral("staging");
    case Kind::RenameHop:
        return QStringLiteral("renameHop");
    }
    return QStringLiteral("staging");
}

std::optional<MemoryJournal::Entry::Kind> MemoryJournal::Entry::kindFromName(const QString &name)
{
    if (name == QLatin1String("staging"))
        return Kind::Staging;
    if (name == QLatin1String("renameHop"))
        return Kind::RenameHop;
    return std::nullopt;
}

std::optional<QList<MemoryJournal::Entry>> MemoryJournal::decode(const QByteArray &bytes)
{
    const std::optional<Json::Value> document = Json::tryParse(bytes);
    if (!document || !document->is_array())
        return std::nullopt;
    QList<Entry> entries;
    try {
        for (const Json::Value &element : *document)
            entries.append(entryFromJson(element));
    } catch (const std::exception &error) {
        qCWarning(journalLog()) << "journal entry unreadable:" << error.what()
                                << "- the journal reads as empty";
        return std::nullopt;
    }
    return entries;
}

std::optional<QByteArray> MemoryJournal::encode(const QList<Entry> &entries)
{
    try {
        Json::Value array = Json::Value::array();
        for (const Entry &entry : entries)
            array.push_back(entryToJson(entry));
        return Json::write(array);
    } catch (const std::exception &error) {
        qCWarning(journalLog()) << "journal cannot be encoded:" << error.what()
                                << "- the stored journal is removed";
        return std::nullopt;
    }
}

QList<MemoryJournal::Entry> MemoryJournal::load(const UserDefaults *defaults)
{
    if (!defaults)
        return {};
    const std::optional<QByteArray> bytes = defaults->dataValue(keyName());
    if (!bytes) {
        if (defaults->contains(keyName()))
            qCWarning(journalLog()) << "journal value is not data - it reads as empty";
        return {};
    }
    return decode(*bytes).value_or(QList<Entry>{});
}

bool MemoryJournal::save(const QList<Entry> &entries, UserDefaults *defaults)
{
    if (!defaults)
        return true;
    const std::optional<QByteArray> bytes = encode(entries);
    const bool durable = bytes ? defaults->setDurably(keyName(), *bytes)
                               : defaults->removeDurably(keyName());
    if (!durable)
        qCWarning(journalLog()) << "journal change with" << entries.size()
                                << "entries did not reach the disk - reported to the caller, which leaves the folder alone";
    return durable && bytes.has_value();
}

MemoryJournal::Entry MemoryJournal::makeEntry(Entry::Kind kind, const QString &name,
                                              std::optional<QString> source) const
{
    Entry entry;
    entry.id = QUuid::createUuid();
    entry.kind = kind;
    entry.name = name;
    entry.source = std::move(source);
    entry.folder = folder;
    return entry;
}

bool MemoryJournal::append(const Entry &entry) const
{
    return rewrite(defaults, [&](QList<Entry> &entries) { entries.append(entry); });
}

bool MemoryJournal::update(const QUuid &id, const std::optional<QString> &source,
                           const std::optional<QString> &stagedHash,
                           const std::optional<QString> &originalHash) const
{
    return rewrite(defaults, [&](QList<Entry> &entries) {
        for (Entry &entry : entries) {
            if (entry.id != id)
                continue;
            entry.source = source;
            entry.stagedHash = stagedHash;
            entry.originalHash = originalHash;
        }
    });
}

bool MemoryJournal::remove(const QUuid &id) const
{
    return rewrite(defaults, [&](QList<Entry> &entries) {
        entries.removeIf([&](const Entry &entry) { return entry.id == id; });
    });
}
