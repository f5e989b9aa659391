/*
 * Issues challenges to paired phones, turns a signed challenge into a session and answers sealed
 * queries inside it. A challenge is stored under its session id; authorize takes it out, and on
 * success the same id names the entry in m_sessions. The two by-peer tables hold a phone's newest
 * id, so a newer challenge or authorization defeats an older one. Registry, vault and handler
 * calls run with m_mutex released, so later steps look their entry up again before changing it.
 */
#include "oru/Link/LinkSessionBroker.h"

#include "oru/Link/LinkWireFrame.h"
#include "oru/Platform/Log.h"

namespace {

const QLoggingCategory &brokerLog()
{
    return Log::category(Log::kAppSubsystem, "link-broker");
}

[[noreturn]] void refuseSession(OruLinkError::Case which)
{
    throw OruLinkError(which);
}

// The limit counts UTF-8 bytes, not characters: 64 two-byte letters make exactly 128 and pass, 65
// are refused.
bool deviceIDFits(const QString &id)
{
    return !id.isEmpty() && OruLinkCoding::utf8Length(id) <= 128;
}

// The times go through sameMillisecond instead of ==, matching the whole milliseconds that
// issueChallenge rounds them to.
bool sameChallenge(const OruLinkSessionChallenge &stored, const OruLinkSessionChallenge &returned)
{
    return stored.version == returned.version && stored.sessionID == returned.sessionID
           && stored.requesterID == returned.requesterID && stored.responderID == returned.responderID
           && stored.nonce == returned.nonce && sameMillisecond(stored.issuedAt, returned.issuedAt)
           && sameMillisecond(stored.expiresAt, returned.expiresAt);
}

// An exception_ptr can be inspected only by throwing it again. Foreign exception types come out
// false, so refuseQuery audits them as denied.
bool isRevocation(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const OruLinkError &e) {
        return e.which() == OruLinkError::revoked;
    } catch (...) {
    }
    return false;
}

} // namespace

OruLinkSessionBroker::OruLinkSessionBroker(QString responderID, OruLinkPeerRegistry &registry,
                                           OruLinkRootKeyVault &vault, OruLinkAuditStore &audit,
                                           std::function<OruLinkDate()> clock)
    : m_responderID(std::move(responderID))
    , m_registry(registry)
    , m_vault(vault)
    , m_audit(audit)
    , m_clock(std::move(clock))
{
    if (!deviceIDFits(m_responderID))
        refuseSession(OruLinkError::invalidChallenge);
}

// ---------------------------------------------------------------- challenge

OruLinkSessionChallenge OruLinkSessionBroker::issueChallenge(const QString &peerID, OruLinkDate now)
{
    m_registry.activeGrant(peerID);
    QStringList forgotten;
    {
        QMutexLocker lock(&m_mutex);
        cleanupLocked(now, forgotten);
        // One open challenge per phone: after A and then B are issued, an authorization for A
        // finds nothing in m_challenges. The pending entry itself is overwritten below.
        if (const auto pending = m_pendingChallengeByPeer.constFind(peerID); pending != m_pendingChallengeByPeer.constEnd())
            m_challenges.remove(*pending);
    }
    forgetAll(forgotten);
    if (!deviceIDFits(peerID) || peerID == m_responderID)
        refuseSession(OruLinkError::invalidChallenge);
    OruLinkSessionChallenge challenge;
    challenge.nonce = secureRandomBytes(OruLinkSessionChallenge::kNonceLength);
    challenge.version = 1;
    challenge.sessionID = freshLowercaseUUID();
    challenge.requesterID = peerID;
    challenge.responderID = m_responderID;
    // The lifetime is 120000 ms, the 120 s of kChallengeLifetimeSeconds: issued at 5000, a
    // challenge expires at 125000.
    const qint64 issuedMs = now.wholeMilliseconds();
    challenge.issuedAt = OruLinkDate::fromMilliseconds(static_cast<double>(issuedMs));
    challenge.expiresAt = OruLinkDate::fromMilliseconds(static_cast<double>(issuedMs + 120000));
    QMutexLocker lock(&m_mutex);
    m_challenges.insert(challenge.sessionID, challenge);
    m_pendingChallengeByPeer.insert(peerID, challenge.sessionID);
    return challenge;
}

// ---------------------------------------------------------------- authorization

OruLinkEnvelope OruLinkSessionBroker::authorize(const OruLinkSessionAuthorization &authorization, OruLinkDate now)
{
    const OruLinkSessionChallenge &challenge = authorization.challenge;
    const QString sessionID = challenge.sessionID;
    const QString peerID = challenge.requesterID;
    OruLinkSessionChallenge stored;
    {
        QMutexLocker lock(&m_mutex);
        // Consumed here, before any wait: a challenge answers once only.
        const auto found = m_challenges.constFind(sessionID);
        if (found == m_challenges.constEnd())
            refuseSession(OruLinkError::invalidChallenge);
        stored = *found;
        // Erased before the comparison, so a reply that does not match uses the challenge up as
        // well. The pending entry it leaves behind goes in the next cleanupLocked.
        m_challenges.erase(found);
        if (!sameChallenge(stored, challenge))
            refuseSession(OruLinkError::invalidChallenge);
        // Two overlapping issueChallenge calls for one phone can leave two challenges stored,
        // because the lock is released between dropping and inserting. Only the id written last to
        // the pending table is accepted.
        if (m_pendingChallengeByPeer.value(peerID) != sessionID)
            refuseSession(OruLinkError::invalidChallenge);
        m_pendingChallengeByPeer.remove(peerID);
        // Overwrites the marker of an authorization still running for this phone; that one notices
        // at its second lock and gives up.
        m_authorizingSessionByPeer.insert(peerID, sessionID);
    }
    try {
        const OruLinkPeerGrant grant = m_registry.activeGrant(peerID);
        if (grant.revokedAt)
            refuseSession(OruLinkError::revoked);
        if (!grant.remoteEnabled || challenge.requesterID != grant.id || challenge.responderID != m_responderID)
            refuseSession(OruLinkError::invalidChallenge);
        // Checked before the vault is opened, so the root key is loaded only for a request signed
        // with the key in the grant.
        if (!verifySessionAuthorization(authorization, grant.authenticationPublicKey, now))
            refuseSession(OruLinkError::invalidChallenge);
        const QByteArray rootKey = m_vault.load(peerID);
        try {
            // Validates the stored copy, not the returned one, and turns whatever goes wrong into
            // invalidChallenge.
            stored.validate(now);
        } catch (...) {
            refuseSession(OruLinkError::invalidChallenge);
        }
        const OruLinkSessionKeys keys = OruLinkProtectedKeys::deriveSessionKeys(rootKey, stored);
        QStringList replaced;
        {
            QMutexLocker lock(&m_mutex);
            // A newer authorization of the same phone started meanwhile.
            if (m_authorizingSessionByPeer.value(peerID) != sessionID)
                refuseSession(OruLinkError::invalidChallenge);
            // A phone holds one session at a time. The old one goes and the new one comes under
            // the same lock, so no reader sees both.
            for (auto it = m_sessions.begin(); it != m_sessions.end();) {
                if (it->peerID == grant.id) {
                    replaced.append(it.key());
                    it = m_sessions.erase(it);
                } else {
                    ++it;
                }
            }
            ActiveSession session;
            session.peerID = grant.id;
            session.keys = keys;
            m_sessions.insert(sessionID, session);
            m_authorizingSessionByPeer.remove(peerID);
        }
        forgetAll(replaced);
        OruLinkSessionReceipt receipt;
        receipt.sessionID = sessionID;
        receipt.expiresAt = keys.expiresAt;
        if (!grant.allowedBrainKeys.isEmpty())
            receipt.allowedBrainKeys = grant.allowedBrainKeys;
        return OruLinkProtectedKeys::sealEnvelope(receipt, OruLinkMessageKind::control, 0, keys, now);
    } catch (...) {
        clearAuthorizing(peerID, sessionID);
        throw;
    }
}

// Removes the marker only while it names this session. If a newer authorization has overwritten
// it, that one still needs it at its second lock.
void OruLinkSessionBroker::clearAuthorizing(const QString &peerID, const QString &sessionID)
{
    QMutexLocker lock(&m_mutex);
    if (m_authorizingSessionByPeer.value(peerID) == sessionID)
        m_authorizingSessionByPeer.remove(peerID);
}

// ---------------------------------------------------------------- answering

OruLinkEnvelope OruLinkSessionBroker::answer(const OruLinkEnvelope &envelope, const QString &peerID, OruLinkDate now,
                                             const OruLinkAnswerHandler &handler)
{
    const QString sessionID = envelope.sessionID;
    OruLinkSessionKeys keys;
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_sessions.find(sessionID);
        if (it == m_sessions.end() || it->peerID != peerID)
            refuseSession(OruLinkError::expiredSession);
        if (it->keys.expiresAt < now) {
            // endSession locks m_mutex itself and QMutex is not recursive by default, so keeping
            // the lock here would deadlock.
            lock.unlock();
            endSession(sessionID);
            refuseSession(OruLinkError::expiredSession);
        }
        // Thrown before the try block, so refuseQuery does not run: it would clear the busy flag
        // that belongs to the query in progress.
        if (it->busy || it->queryCount >= kMaxQueriesPerSession)
            refuseSession(OruLinkError::rateLimited);
        it->busy = true;
        // A copy, because the entry may be erased or moved within the hash while the lock is
        // released.
        keys = it->keys;
    }
    const OruLinkDate started = m_clock();
    QStringList brainKeys;
    try {
        const OruLinkPeerGrant grant = m_registry.activeGrant(peerID);
        const OruLinkQuery query =
            OruLinkProtectedKeys::openEnvelope(envelope, keys, OruLinkMessageKind::query, m_replayWindow, now);
        // Declared outside the try block so that a refusal by validate is still audited with the
        // keys asked for. If the envelope does not open, the list stays empty.
        brainKeys = query.brainKeys;
        query.validate(grant);
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_sessions.find(sessionID);
            if (it == m_sessions.end() || it->peerID != peerID)
                refuseSession(OruLinkError::expiredSession);
            // Counted before the handler runs: a query whose handler fails uses up one of the 20,
            // while one that does not open or validate does not.
            it->queryCount += 1;
        }
        if (!handler)
            refuseSession(OruLinkError::transportUnavailable);
        const OruLinkAnswerContent content = handler(query);
        const OruLinkAnswer answer = OruLinkAnswer::bounded(content, query.maxSources);
        // A phone revoked while its answer was made is refused now.
        m_registry.activeGrant(peerID);
        // now is fixed by the caller, so the time spent is measured with m_clock and held against
        // what was left at now. With 30 s left, an answer that took 31 s is refused and one that
        // took exactly 30 s goes out.
        const double spent = m_clock().secondsSince(started);
        if (spent > keys.expiresAt.secondsSince(now))
            refuseSession(OruLinkError::expiredSession);
        quint64 sequence = 0;
        {
            QMutexLocker lock(&m_mutex);
            const auto it = m_sessions.find(sessionID);
            if (it == m_sessions.end() || it->peerID != peerID)
                refuseSession(OruLinkError::expiredSession);
            const qint64 size = answer.disclosedByteCount();
            // A refused answer adds nothing to the total. With 262000 bytes already disclosed, 144
            // more reach 262144 and pass; 145 are refused.
            if (it->disclosedBytes + size > kMaxDisclosedBytes)
                refuseSession(OruLinkError::disclosureLimit);
            it->disclosedBytes += size;
            // The receipt went out with sequence 0, so the first answer carries 1.
            it->answerSequence += 1;
            it->busy = false;
            sequence = it->answerSequence;
        }
        OruLinkEnvelope sealed =
            OruLinkProtectedKeys::sealEnvelope(answer, OruLinkMessageKind::answer, sequence, keys, now);
        try {
            m_registry.markAccessed(peerID, now);
        } catch (const std::exception &e) {
            qCWarning(brokerLog()) << "the phone's last access could not be saved:" << e.what() << "- the answer goes out";
        }
        try {
            m_audit.append({now, peerID, sessionID, query.brainKeys, answer.sources.size(),
                             OruLinkAuditEvent::Outcome::allowed});
        } catch (const std::exception &e) {
            qCWarning(brokerLog()) << "the answered query could not be audited:" << e.what() << "- the answer goes out";
        }
        return sealed;
    } catch (...) {
        refuseQuery(sessionID, peerID, now, brainKeys, std::current_exception());
        throw;
    }
}

// Frees the session for its next query, then audits the refusal. The session may have ended or
// been replaced meanwhile, hence the lookup. A std::exception from the audit is only logged, so
// that answer rethrows the original error.
void OruLinkSessionBroker::refuseQuery(const QString &sessionID, const QString &peerID, OruLinkDate now,
                                       const QStringList &brainKeys, std::exception_ptr error)
{
    {
        QMutexLocker lock(&m_mutex);
        const auto it = m_sessions.find(sessionID);
        if (it != m_sessions.end() && it->peerID == peerID)
            it->busy = false;
    }
    const auto outcome = isRevocation(error) ? OruLinkAuditEvent::Outcome::revoked : OruLinkAuditEvent::Outcome::denied;
    try {
        m_audit.append({now, peerID, sessionID, brainKeys, 0, outcome});
    } catch (const std::exception &e) {
        qCWarning(brokerLog()) << "the refused query could not be audited:" << e.what();
    }
}

// ---------------------------------------------------------------- clean-up

void OruLinkSessionBroker::cleanup(OruLinkDate now)
{
    QStringList forgotten;
    {
        QMutexLocker lock(&m_mutex);
        cleanupLocked(now, forgotten);
    }
    forgetAll(forgotten);
}

// The caller holds m_mutex and passes the collected ids to forgetAll after releasing it.
// Challenges go first, because the second loop drops pending entries whose challenge is no longer
// stored. An entry that expires exactly at now is kept.
void OruLinkSessionBroker::cleanupLocked(OruLinkDate now, QStringList &forgotten)
{
    for (auto it = m_challenges.begin(); it != m_challenges.end();) {
        if (it->expiresAt < now)
            it = m_challenges.erase(it);
        else
            ++it;
    }
    for (auto it = m_pendingChallengeByPeer.begin(); it != m_pendingChallengeByPeer.end();) {
        if (!m_challenges.contains(*it))
            it = m_pendingChallengeByPeer.erase(it);
        else
            ++it;
    }
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->keys.expiresAt < now) {
            forgotten.append(it.key());
            it = m_sessions.erase(it);
        } else {
            ++it;
        }
    }
}

void OruLinkSessionBroker::endSession(const QString &sessionID)
{
    {
        QMutexLocker lock(&m_mutex);
        m_sessions.remove(sessionID);
        m_challenges.remove(sessionID);
    }
    m_replayWindow.forget(sessionID);
}

void OruLinkSessionBroker::forgetAll(const QStringList &sessionIDs)
{
    for (const QString &id : sessionIDs)
        m_replayWindow.forget(id);
}

// Returns a copy, so the caller holds no reference into the table once the lock is released.
std::optional<OruLinkSessionBroker::ActiveSession> OruLinkSessionBroker::session(const QString &sessionID) const
{
    QMutexLocker lock(&m_mutex);
    const auto it = m_sessions.constFind(sessionID);
    if (it == m_sessions.constEnd())
        return std::nullopt;
    return *it;
}

int OruLinkSessionBroker::sessionCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_sessions.size());
}

int OruLinkSessionBroker::challengeCount() const
{
    QMutexLocker lock(&m_mutex);
    return static_cast<int>(m_challenges.size());
}
