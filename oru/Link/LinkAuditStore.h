#pragma once
// What paired phones asked and whether this computer answered: one event
// per query the session broker answered or refused within an open session,
// the newest 1000 kept in "audit.json" beside the paired phones. Written by
// the broker, emptied by the wash; every append rewrites the whole file.
#include "oru/Link/LinkCoding.h"
#include "oru/Link/LinkError.h"

#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <optional>

struct OruLinkAuditEvent
{
    enum class Outcome { allowed, denied, revoked };

    OruLinkDate date;
    QString peerID;
    QString sessionID;
    QStringList brainKeys;
    qint64 sourceCount = 0;
    Outcome outcome = Outcome::denied;

    static QString toRaw(Outcome outcome);
    static std::optional<Outcome> outcomeFromRaw(const QString &raw);

    Json::Value toJson() const;
    static OruLinkAuditEvent fromJson(const Json::Value &value);
    bool operator==(const OruLinkAuditEvent &) const = default;
};

class OruLinkAuditStore
{
public:
    static constexpr int kMaxEvents = 1000;

    // Without a path the events stay in memory and nothing is written.
    explicit OruLinkAuditStore(std::optional<QString> path);

    // The process-wide log over "audit.json" in the link's folder.
    static OruLinkAuditStore &shared();

    std::optional<QString> path() const { return m_path; }
    QList<OruLinkAuditEvent> events() const;
    bool loadFailed() const;

    // Adds the event (dropping the oldest past 1000) and saves; the event
    // stays in memory even when the save fails (`storage`).
    void append(const OruLinkAuditEvent &event);
    void save();
    // Used by the wash: no events, saved.
    void wipe();

private:
    void load();
    void saveLocked();

    mutable QMutex m_mutex;
    std::optional<QString> m_path;
    QList<OruLinkAuditEvent> m_events;
    bool m_loadFailed = false;
};
