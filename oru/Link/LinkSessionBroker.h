#pragma once
// The gatekeeper for paired phones. A phone asks for a session, gets a
// challenge, signs it; the broker checks the signature against the phone's
// grant, derives the session key and answers with a sealed receipt. Each
// query then arrives sealed in that session: the broker opens it, holds it
// against the grant and the session's limits, hands it to the answer handler,
// bounds and counts what the answer discloses, seals it and audits it.
//
// Operations may run on several threads at once; the broker's tables are
// touched under its lock only, and every step that waits on another part
// (the registry, the vault, the handler) reads the session again afterwards
// before it changes it. `busy` admits one query per session at a time.
#include "oru/Link/LinkAuditStore.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkProtectedKeys.h"
#include "oru/Link/LinkRecords.h"

#include <QHash>
#include <QMutex>

#include <functional>

// Answers one opened, checked query; may fail (its error refuses the query).
using OruLinkAnswerHandler = std::function<OruLinkAnswerContent(const OruLinkQuery &query)>;

class OruLinkSessionBroker
{
public:
    struct ActiveSession
    {
        QString peerID;
        OruLinkSessionKeys keys;
        quint64 answerSequence = 0;
        int queryCount = 0;
        qint64 disclosedBytes = 0;
        bool busy = false;
        bool operator==(const ActiveSession &) const = default;
    };

    static constexpr double kChallengeLifetimeSeconds = 120;
    static constexpr int kMaxQueriesPerSession = 20;
    static constexpr qint64 kMaxDisclosedBytes = 262144;

    // invalidChallenge for an empty or over-long responder id. `clock` is
    // the wall clock that supplies `now` (it times an answer).
    OruLinkSessionBroker(QString responderID, OruLinkPeerRegistry &registry, OruLinkRootKeyVault &vault,
                         OruLinkAuditStore &audit, std::function<OruLinkDate()> clock = &OruLinkDate::now);

    OruLinkSessionChallenge issueChallenge(const QString &peerID, OruLinkDate now);
    // The sealed receipt: kind control, sequence 0.
    OruLinkEnvelope authorize(const OruLinkSessionAuthorization &authorization, OruLinkDate now);
    // The sealed answer: kind answer, the session's next answer sequence.
    OruLinkEnvelope answer(const OruLinkEnvelope &envelope, const QString &peerID, OruLinkDate now,
                           const OruLinkAnswerHandler &handler);
    void cleanup(OruLinkDate now);
    void endSession(const QString &sessionID);

    QString responderID() const { return m_responderID; }
    // Views for tests and the settings.
    std::optional<ActiveSession> session(const QString &sessionID) const;
    int sessionCount() const;
    int challengeCount() const;
    const OruLinkReplayWindow &replayWindow() const { return m_replayWindow; }

private:
    void cleanupLocked(OruLinkDate now, QStringList &forgotten);
    void forgetAll(const QStringList &sessionIDs);
    void clearAuthorizing(const QString &peerID, const QString &sessionID);
    void refuseQuery(const QString &sessionID, const QString &peerID, OruLinkDate now,
                     const QStringList &brainKeys, std::exception_ptr error);

    QString m_responderID;
    OruLinkPeerRegistry &m_registry;
    OruLinkRootKeyVault &m_vault;
    OruLinkAuditStore &m_audit;
    std::function<OruLinkDate()> m_clock;
    OruLinkReplayWindow m_replayWindow;

    mutable QMutex m_mutex;
    QHash<QString, OruLinkSessionChallenge> m_challenges;
    QHash<QString, QString> m_pendingChallengeByPeer;
    QHash<QString, QString> m_authorizingSessionByPeer;
    QHash<QString, ActiveSession> m_sessions;
};
