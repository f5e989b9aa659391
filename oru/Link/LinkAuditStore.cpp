/*
 * Keeps the audit events in memory and mirrors them to a JSON file. The file is read once, at
 * construction; after that each change is made in memory and the whole list is written out again.
 * One mutex guards both the list and the load state, and it stays held during the write, so saves
 * from several threads cannot overlap. A failed save is thrown to the caller as a storage error.
 */
#include "oru/Link/LinkAuditStore.h"

#include "oru/Link/LinkFiles.h"
#include "oru/Platform/Log.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

namespace {

const QLoggingCategory &auditLog()
{
    return Log::category(Log::kAppSubsystem, "link-audit");
}

} // namespace

QString OruLinkAuditEvent::toRaw(Outcome outcome)
{
    switch (outcome) {
    case Outcome::allowed:
        return QStringLiteral("allowed");
    case Outcome::denied:
        return QStringLiteral("denied");
    case Outcome::revoked:
        return QStringLiteral("revoked");
    }
    return {};
}

std::optional<OruLinkAuditEvent::Outcome> OruLinkAuditEvent::outcomeFromRaw(const QString &raw)
{
    // Searches through toRaw, so the spellings live in one place and reading cannot drift from
    // writing.
    for (const Outcome outcome : {Outcome::allowed, Outcome::denied, Outcome::revoked}) {
        if (raw == toRaw(outcome))
            return outcome;
    }
    return std::nullopt;
}

Json::Value OruLinkAuditEvent::toJson() const
{
    Json::Value out = Json::Value::object();
    out["date"] = OruLinkCoding::fileDateValue(date);
    out["peerID"] = peerID.toStdString();
    out["sessionID"] = sessionID.toStdString();
    out["brainKeys"] = Json::fromStringList(brainKeys);
    out["sourceCount"] = sourceCount;
    out["outcome"] = toRaw(outcome).toStdString();
    return out;
}

// Throws on a missing or mistyped field or an unknown outcome. load() then rejects the whole file,
// not just this event.
OruLinkAuditEvent OruLinkAuditEvent::fromJson(const Json::Value &value)
{
    OruLinkAuditEvent out;
    out.date = OruLinkCoding::reqFileDate(value, "date");
    out.peerID = Json::reqString(value, "peerID");
    out.sessionID = Json::reqString(value, "sessionID");
    out.brainKeys = OruLinkCoding::reqStrings(value, "brainKeys");
    out.sourceCount = Json::reqInt64(value, "sourceCount");
    const auto outcome = outcomeFromRaw(Json::reqString(value, "outcome"));
    if (!outcome)
        throw Json::TypeError("outcome", "not an audit outcome");
    out.outcome = *outcome;
    return out;
}

OruLinkAuditStore::OruLinkAuditStore(std::optional<QString> path)
    : m_path(std::move(path))
{
    load();
}

OruLinkAuditStore &OruLinkAuditStore::shared()
{
    // Built on first use, which is also when the file is read.
    static OruLinkAuditStore store(OruLinkFiles::auditFile());
    return store;
}

void OruLinkAuditStore::load()
{
    QMutexLocker lock(&m_mutex);
    if (!m_path || m_path->isEmpty() || !QFileInfo::exists(*m_path))
        return;
    try {
        QFile file(*m_path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("the file cannot be opened");
        const Json::Value json = Json::parse(file.readAll());
        if (!json.is_array())
            throw Json::TypeError({}, "an array of events");
        // Filled apart from m_events, so a bad event halfway through leaves no partial list
        // behind.
        QList<OruLinkAuditEvent> events;
        std::size_t index = 0;
        for (const Json::Value &item : json)
            events.append(Json::nested(index++, [&] { return OruLinkAuditEvent::fromJson(item); }));
        // Keeps the newest events, which stand at the end: of 1200 the first 200 are dropped.
        if (events.size() > kMaxEvents)
            events = events.mid(events.size() - kMaxEvents);
        m_events = std::move(events);
        return;
    } catch (const std::exception &e) {
        qCWarning(auditLog()) << "the link's audit file cannot be read:" << e.what() << "- it is moved aside";
    }
    m_events.clear();
    OruLinkFiles::moveAside(*m_path, QDateTime::currentSecsSinceEpoch());
    // If the unreadable file is still in place after the move, saving stays refused for the life
    // of this store, so the file is not overwritten.
    m_loadFailed = QFileInfo::exists(*m_path);
}

QList<OruLinkAuditEvent> OruLinkAuditStore::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

bool OruLinkAuditStore::loadFailed() const
{
    QMutexLocker lock(&m_mutex);
    return m_loadFailed;
}

void OruLinkAuditStore::append(const OruLinkAuditEvent &event)
{
    QMutexLocker lock(&m_mutex);
    m_events.append(event);
    if (m_events.size() > kMaxEvents)
        m_events.remove(0, m_events.size() - kMaxEvents);
    saveLocked();
}

void OruLinkAuditStore::save()
{
    QMutexLocker lock(&m_mutex);
    saveLocked();
}

void OruLinkAuditStore::wipe()
{
    QMutexLocker lock(&m_mutex);
    // Memory is emptied before the save, so the events are gone from it even when the save throws.
    m_events.clear();
    saveLocked();
}

// The caller must hold m_mutex. It is not recursive, so calling save() from append() or wipe()
// would deadlock.
void OruLinkAuditStore::saveLocked()
{
    // No path means a store kept in memory only, which is no error. An empty path is one, and is
    // refused below.
    if (!m_path)
        return;
    if (m_loadFailed || m_path->isEmpty())
        throw OruLinkError(OruLinkError::storage);
    QByteArray bytes;
    try {
        Json::Value array = Json::Value::array();
        for (const OruLinkAuditEvent &event : std::as_const(m_events))
            array.push_back(event.toJson());
        bytes = OruLinkCoding::encodeFile(array);
    } catch (const std::exception &e) {
        qCWarning(auditLog()) << "the link's audit could not be encoded:" << e.what();
        throw OruLinkError(OruLinkError::storage);
    }
    if (!OruLinkFiles::writePrivately(*m_path, bytes))
        throw OruLinkError(OruLinkError::storage);
}
