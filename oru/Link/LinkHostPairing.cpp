/*
 * Drives one pairing attempt as a state machine held in a single phase value. Each frame is
 * decoded, sent to a handler by kind, and answered with bytes plus an optional note for the
 * screen. The usual path is waiting, committed, offered, saving, completed; failures and closing
 * leave it for end states that never return to waiting. Handlers run one at a time through a
 * ticket queue, while a separate mutex covers the phase for outside readers. Saving and delegation
 * mark the phase busy, give up the queue for the slow writes, then queue again to record the
 * outcome.
 */
#include "oru/Link/LinkHostPairing.h"

#include "oru/Link/LinkRecords.h"
#include "oru/Platform/Log.h"

#include <QMutexLocker>
#include <QTextBoundaryFinder>

namespace {

const QLoggingCategory &pairingLog()
{
    return Log::category(Log::kAppSubsystem, "link-pairing");
}

// Decides which code points of an offered name are left out: tab (9) and newline (10) fall under
// the first test, 127 to 159 under its second half. Format characters are invisible ones such as
// direction overrides, which could make a name read differently from what it holds.
bool isDroppedFromName(char32_t scalar)
{
    if (scalar < 32 || (scalar >= 127 && scalar <= 159))
        return true;
    return QChar::category(scalar) == QChar::Other_Format;
}

// Runs `build` inside the try, so a failure to make the frame and a failure to encode it both end
// in the pairing-failed reply instead of an exception reaching the caller.
QByteArray encodedOrFailed(const QString &requestID, const std::function<OruLinkWireFrame()> &build)
{
    try {
        return build().encoded();
    } catch (const std::exception &) {
        return pairingFailedReply(requestID);
    }
}

} // namespace

// ---------------------------------------------------------------- preview and notes

QString OruLinkPairingPreview::displayName(const QString &offeredName)
{
    QString kept;
    for (const char32_t scalar : offeredName.toUcs4()) {
        // Dropped characters leave no gap: "A", newline, "B" becomes "AB".
        if (!isDroppedFromName(scalar))
            kept.append(QString::fromUcs4(&scalar, 1));
    }
    kept = kept.trimmed();
    // Cut at whole characters, so no letter or emoji is split in half.
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, kept);
    int count = 0;
    qsizetype end = 0;
    while (count < 64) {
        // The finder gives -1 once it is past the end, so a short or empty name stops the loop
        // before 64 and `end` stays at the last whole character.
        const qsizetype next = graphemes.toNextBoundary();
        if (next < 0)
            break;
        end = next;
        ++count;
    }
    // The second trim is for a cut that lands just after a space: 63 letters, a space and more
    // text are cut to 64 characters, then trimmed to 63.
    kept = kept.left(end).trimmed();
    return kept.isEmpty() ? QStringLiteral("your phone") : kept;
}

// These makers fill only the field that belongs to their kind and leave the rest at their
// defaults, so two notes of one kind compare equal exactly when that field does.
OruLinkHostPairing::Note OruLinkHostPairing::Note::offered(OruLinkPairingPreview preview)
{
    Note note;
    note.kind = Kind::offered;
    note.preview = std::move(preview);
    return note;
}

OruLinkHostPairing::Note OruLinkHostPairing::Note::phoneConfirmed(bool macConfirmationMissing)
{
    Note note;
    note.kind = Kind::phoneConfirmed;
    note.macConfirmationMissing = macConfirmationMissing;
    return note;
}

OruLinkHostPairing::Note OruLinkHostPairing::Note::completed(OruLinkPeerGrant grant)
{
    Note note;
    note.kind = Kind::completed;
    note.grant = std::move(grant);
    return note;
}

OruLinkHostPairing::Note OruLinkHostPairing::Note::refused(Refusal refusal)
{
    Note note;
    note.kind = Kind::refused;
    note.refusal = refusal;
    return note;
}

// ---------------------------------------------------------------- the turn

// Holds the attempt's turn until released or destroyed, exactly once.
class OruLinkHostPairing::Turn
{
public:
    // Blocks until the turn comes. Turns do not nest: a thread that holds one and asks for another
    // waits for itself forever, so callers release theirs before calling a method that takes its
    // own.
    explicit Turn(OruLinkHostPairing &pairing) : m_pairing(pairing) { m_pairing.beginTurn(); }
    ~Turn() { release(); }
    void release()
    {
        // The flag keeps an early release and the destructor from both ending the turn; a second
        // end would advance `m_serving` too far and let a waiter in beside the real holder.
        if (m_held) {
            m_held = false;
            m_pairing.endTurn();
        }
    }
    Turn(const Turn &) = delete;
    Turn &operator=(const Turn &) = delete;

private:
    OruLinkHostPairing &m_pairing;
    bool m_held = true;
};

// Each caller draws a ticket and sleeps until it is served. With `m_serving` at 4, the holder of
// ticket 4 runs while 5 and 6 wait, and 5 goes next whatever order the threads wake in.
void OruLinkHostPairing::beginTurn()
{
    std::unique_lock lock(m_turnMutex);
    const quint64 ticket = m_nextTicket++;
    m_turnChanged.wait(lock, [&] { return m_serving == ticket; });
}

void OruLinkHostPairing::endTurn()
{
    {
        std::lock_guard lock(m_turnMutex);
        ++m_serving;
    }
    // Every waiter must wake, since each waits for its own ticket; waking just one could pick a
    // thread whose number is not up, and the right one would sleep on.
    m_turnChanged.notify_all();
}

// ---------------------------------------------------------------- state

OruLinkHostPairing::OruLinkHostPairing(Parts parts) : m_parts(std::move(parts))
{
    // Checked in debug builds only. The account store is left out because an empty one is allowed.
    Q_ASSERT(m_parts.registry && m_parts.vault && m_parts.meter);
}

// Replaces the whole phase, so any field the caller did not fill goes back to its default: the
// commit, nonce, engagement and grant of the earlier phase are gone. The caller must hold the
// turn.
void OruLinkHostPairing::setPhase(Phase phase)
{
    QMutexLocker lock(&m_stateMutex);
    m_phase = std::move(phase);
}

bool OruLinkHostPairing::hasEngagement(PhaseKind kind) const
{
    return kind == PhaseKind::offered || kind == PhaseKind::saving || kind == PhaseKind::completed
           || kind == PhaseKind::closedCompleted;
}

// Takes no lock itself, as its callers already hold `m_stateMutex`, which is not recursive.
// Waiting, failed and closed-failed phases have no engaged phone and give nullopt.
std::optional<QByteArray> OruLinkHostPairing::engagedKeyOf(const Phase &phase) const
{
    if (phase.kind == PhaseKind::committed)
        return phase.commitTransportKey;
    if (hasEngagement(phase.kind) && phase.engagement)
        return phase.engagement->transportKey;
    return std::nullopt;
}

std::optional<QByteArray> OruLinkHostPairing::engagedTransportKey() const
{
    QMutexLocker lock(&m_stateMutex);
    return engagedKeyOf(m_phase);
}

std::optional<OruLinkPairingPreview> OruLinkHostPairing::preview() const
{
    QMutexLocker lock(&m_stateMutex);
    // The preview stays readable through saving, completion and closing after completion, because
    // the engagement is kept in all of those phases.
    if (!hasEngagement(m_phase.kind) || !m_phase.engagement)
        return std::nullopt;
    const OruLinkPairingResult &result = m_phase.engagement->result;
    return OruLinkPairingPreview{result.peerID, OruLinkPairingPreview::displayName(result.peerName),
                                 result.verificationCode, result.transcriptHash};
}

std::optional<OruLinkPeerGrant> OruLinkHostPairing::completedGrant() const
{
    QMutexLocker lock(&m_stateMutex);
    if (m_phase.kind == PhaseKind::completed || m_phase.kind == PhaseKind::closedCompleted)
        return m_phase.grant;
    return std::nullopt;
}

std::optional<OruLinkAccountDelegation> OruLinkHostPairing::acceptedDelegation() const
{
    QMutexLocker lock(&m_stateMutex);
    // While a newer handover is being adopted this gives nullopt, even if an earlier account is
    // still carried. A closed attempt needs no such check: `abandon` refuses during adoption and
    // clears whatever was not accepted.
    if ((m_phase.kind == PhaseKind::completed && m_phase.delegation == DelegationKind::accepted)
        || m_phase.kind == PhaseKind::closedCompleted)
        return m_phase.delegated;
    return std::nullopt;
}

QString OruLinkHostPairing::phaseName() const
{
    QMutexLocker lock(&m_stateMutex);
    switch (m_phase.kind) {
    case PhaseKind::waiting: return QStringLiteral("waiting");
    case PhaseKind::committed: return QStringLiteral("committed");
    case PhaseKind::offered: return QStringLiteral("offered");
    case PhaseKind::saving: return QStringLiteral("saving");
    case PhaseKind::completed: return QStringLiteral("completed");
    case PhaseKind::closedCompleted: return QStringLiteral("closed-completed");
    case PhaseKind::closedFailed: return QStringLiteral("closed-failed");
    case PhaseKind::failed: return QStringLiteral("failed");
    }
    return {};
}

bool OruLinkHostPairing::expired(OruLinkDate now) const
{
    // The comparison is strict, so the offer still holds at the exact moment of `expiresAt`.
    return m_parts.invite.responderOffer.expiresAt < now;
}

// Ends the attempt for good, dropping all its data. The caller holds the turn and chooses whether
// the shared meter counts this as an abort.
void OruLinkHostPairing::failAttempt(OruLinkDate now, bool recordAbort)
{
    Phase failed;
    failed.kind = PhaseKind::failed;
    setPhase(std::move(failed));
    if (recordAbort)
        m_parts.meter->recordAbort(now);
}

// ---------------------------------------------------------------- replies

OruLinkHostPairing::Reply OruLinkHostPairing::refuse(const QString &requestID, const QByteArray &transportKey,
                                                     std::optional<Refusal> refusal) const
{
    // The bytes are the same whatever the reason; the reason itself goes only into the note for
    // this computer's screen.
    Reply reply{pairingFailedReply(requestID), std::nullopt};
    // No reason given means a silent refusal: the phone is turned down and the screen does not
    // change.
    if (!refusal)
        return reply;
    // Only the phone being paired (or any, while none is) changes the screen.
    std::optional<QByteArray> engaged;
    {
        QMutexLocker lock(&m_stateMutex);
        engaged = engagedKeyOf(m_phase);
    }
    // With phone A engaged, a refusal of phone B yields no note, nor does one with an empty key.
    // Callers that fail the attempt first leave nobody engaged, so their note gets through.
    if (!engaged || (!transportKey.isEmpty() && transportKey == *engaged))
        reply.note = Note::refused(*refusal);
    return reply;
}

OruLinkHostPairing::Reply OruLinkHostPairing::acceptanceReply(const QString &requestID, std::optional<Note> note) const
{
    try {
        // If encoding fails the note is dropped as well, so the screen is not told of an
        // acceptance the phone never got.
        return {OruLinkWireFrame::pairingAcceptance(requestID, m_parts.allowedBrainKeys).encoded(), std::move(note)};
    } catch (const std::exception &) {
        return {pairingFailedReply(requestID), std::nullopt};
    }
}

// ---------------------------------------------------------------- dispatch

OruLinkHostPairing::Reply OruLinkHostPairing::handle(const QByteArray &bytes, const QByteArray &transportKey,
                                                     OruLinkDate now)
{
    OruLinkWireFrame frame;
    try {
        frame = OruLinkWireFrame::decode(bytes);
    } catch (const std::exception &) {
        // Undecodable bytes have no request ID to answer to, so the reply goes out without one.
        return {pairingFailedReply(), std::nullopt};
    }
    switch (frame.kind) {
    case OruLinkWireKind::pairingCommit: return handleCommit(frame, transportKey, now);
    case OruLinkWireKind::pairingOffer: return handleOffer(frame, transportKey, now);
    case OruLinkWireKind::pairingConfirmation: return handleConfirmation(frame, transportKey, now);
    case OruLinkWireKind::accountDelegation: return handleAccountDelegation(frame, transportKey);
    default: return refuse(frame.requestID, transportKey, std::nullopt);
    }
}

bool OruLinkHostPairing::expireStaleCommit(OruLinkDate now)
{
    // Read under the caller's turn, without the mutex. A commit made at second 100 still stands at
    // 145 and fails at any later time; the abort is recorded on the meter.
    if (m_phase.kind != PhaseKind::committed || now.secondsSince(m_phase.committedAt) <= kCommitWindowSeconds)
        return false;
    failAttempt(now, true);
    return true;
}

// ---------------------------------------------------------------- commit

OruLinkHostPairing::Reply OruLinkHostPairing::handleCommit(const OruLinkWireFrame &frame,
                                                           const QByteArray &transportKey, OruLinkDate now)
{
    Turn turn(*this);
    const QString &id = frame.requestID;
    if (expired(now))
        return refuse(id, transportKey, Refusal::expired);
    // The backoff is read here but acted on only after the sender has been counted below, so
    // commits sent during a backoff still add to the number of committers.
    const auto backoffUntil = m_parts.meter->backoffUntil();
    const bool inBackoff = backoffUntil && now < *backoffUntil;
    QByteArray commit;
    try {
        commit = frame.decodePairingCommit().commit;
    } catch (const std::exception &) {
        return refuse(id, transportKey, std::nullopt);
    }
    if (transportKey.size() != 32 || commit.size() != 32)
        return refuse(id, transportKey, std::nullopt);

    if (m_parts.stage == Stage::adopting && !m_commitSeenFrom.contains(transportKey)) {
        // A flood of phones committing to one code ends it: the code has been
        // seen by too many to stay a secret worth guessing against.
        if (m_commitSeenFrom.size() >= kMaxCommitters) {
            // The 33rd distinct key ends an attempt that is still waiting. If a phone has already
            // committed or engaged, only the newcomer is refused and the attempt goes on.
            if (m_phase.kind == PhaseKind::waiting)
                failAttempt(now, true);
            return refuse(id, transportKey, Refusal::other);
        }
        // Being in this set also closes ceremony 1 to this phone: `handleOffer` takes an offer
        // without a commitment only from a key not found here.
        m_commitSeenFrom.insert(transportKey);
    }
    if (inBackoff)
        return refuse(id, transportKey, std::nullopt);
    // If this fails the old commit, the phase becomes failed and the switch below refuses the
    // frame; a stale commit does not reopen the code to a new one.
    expireStaleCommit(now);

    switch (m_phase.kind) {
    case PhaseKind::committed: {
        if (m_phase.commitTransportKey != transportKey)
            return refuse(id, transportKey, std::nullopt);
        // The same phone repeating the same commit gets the same nonce, so a lost reply can be
        // asked for again without drawing a second nonce for one commitment.
        if (Crypto::constantTimeEqual(commit, m_phase.commit)) {
            const QByteArray nonce = m_phase.nonce;
            return {encodedOrFailed(id, [&] { return OruLinkWireFrame::pairingNonce(id, nonce); }), std::nullopt};
        }
        // A second, different commit from the engaged phone ends the attempt: it may not swap its
        // commitment after being sent the nonce.
        failAttempt(now, true);
        return refuse(id, transportKey, Refusal::other);
    }
    case PhaseKind::waiting: {
        // The device ID is not known yet, so only the transport key is looked up; `handleOffer`
        // asks again with both.
        if (!m_parts.reapprove && m_parts.registry->revokedGrant(QString(), transportKey))
            return refuse(id, transportKey, Refusal::revoked);
        if (m_parts.meter->commitSeen(commit))
            return refuse(id, transportKey, std::nullopt);
        QByteArray nonce;
        try {
            // Drawn before the meter is asked for a guess, so a failure of the random source stops
            // here with the attempt still waiting.
            nonce = secureRandomBytes(OruLinkPairing::kNonceLength);
        } catch (const std::exception &) {
            return refuse(id, transportKey, std::nullopt);
        }
        if (!m_parts.meter->allowGuess(now))
            return refuse(id, transportKey, std::nullopt);
        // The commit must be remembered before its nonce leaves. If that fails, the phase is
        // untouched and the nonce is never sent.
        if (!m_parts.meter->rememberCommit(commit))
            return refuse(id, transportKey, std::nullopt);
        Phase committed;
        committed.kind = PhaseKind::committed;
        committed.commit = commit;
        committed.nonce = nonce;
        committed.commitTransportKey = transportKey;
        committed.committedAt = now;
        // Set before the reply is encoded: should encoding fail, the phone can send the same
        // commit again and be given this nonce.
        setPhase(std::move(committed));
        return {encodedOrFailed(id, [&] { return OruLinkWireFrame::pairingNonce(id, nonce); }), std::nullopt};
    }
    default:
        return refuse(id, transportKey, std::nullopt);
    }
}

// ---------------------------------------------------------------- offer

OruLinkHostPairing::Reply OruLinkHostPairing::handleOffer(const OruLinkWireFrame &frame,
                                                          const QByteArray &transportKey, OruLinkDate now)
{
    Turn turn(*this);
    const QString &id = frame.requestID;
    OruLinkPairingOffer offer;
    try {
        offer = frame.decodeTransportOffer().offer;
    } catch (const std::exception &) {
        return refuse(id, transportKey, std::nullopt);
    }
    if (transportKey.size() != 32)
        return refuse(id, transportKey, std::nullopt);

    // The engaged phone asking again for an acceptance it lost.
    const bool repeated = hasEngagement(m_phase.kind) && m_phase.engagement
                          && m_phase.engagement->transportKey == transportKey;
    // Only the expiry check is waived for a repeat; the revocation check below still applies to
    // it.
    if (!repeated && expired(now))
        return refuse(id, transportKey, Refusal::expired);
    if (!m_parts.reapprove && m_parts.registry->revokedGrant(offer.deviceID, transportKey))
        return refuse(id, transportKey, Refusal::revoked);
    // A repeat is answered from the standing engagement. The new offer does not replace the old
    // one, confirmations stay, and no note goes to the screen.
    if (repeated)
        return acceptanceReply(id, std::nullopt);
    expireStaleCommit(now);

    // Shared end of both ceremonies. The new phase starts with no confirmation from either side
    // and without the commit and nonce, and it is in place before the acceptance is encoded.
    const auto engage = [&](OruLinkPairingResult result, int version) {
        Engagement engagement;
        engagement.result = std::move(result);
        engagement.offer = offer;
        engagement.transportKey = transportKey;
        engagement.ceremonyVersion = version;
        const OruLinkPairingPreview preview{engagement.result.peerID,
                                            OruLinkPairingPreview::displayName(engagement.result.peerName),
                                            engagement.result.verificationCode, engagement.result.transcriptHash};
        Phase offered;
        offered.kind = PhaseKind::offered;
        offered.engagement = std::move(engagement);
        setPhase(std::move(offered));
        return acceptanceReply(id, Note::offered(preview));
    };

    if (m_phase.kind == PhaseKind::committed) {
        if (m_phase.commitTransportKey != transportKey)
            return refuse(id, transportKey, std::nullopt);
        std::optional<OruLinkPairingResult> result;
        try {
            // The commitment is worked out again from the revealed offer and must equal the one
            // sent before the nonce was known, which proves the offer was not chosen to suit the
            // nonce.
            const bool matches = Crypto::constantTimeEqual(pairingCommitment(offer), m_phase.commit);
            // Neither the phone's nonce nor its public key may have been revealed in an offer the
            // meter has already marked.
            const bool fresh =
                !m_parts.meter->wasRevealed(offer.nonce) && !m_parts.meter->wasRevealed(offer.publicKey);
            if (matches && fresh)
                result = m_parts.handshake.completeV2(offer, m_phase.nonce, now);
        } catch (const std::exception &) {
            result.reset();
        }
        // `markRevealed` runs only when there is a result. A mismatch, a reused value, a handshake
        // error or a failed mark all end the attempt, so one commit allows one try at an offer.
        if (!result || !m_parts.meter->markRevealed(offer)) {
            failAttempt(now, true);
            return refuse(id, transportKey, Refusal::other);
        }
        return engage(std::move(*result), 2);
    }

    // Ceremony 1 needs an untouched attempt in the adopting stage, a phone that has not sent a
    // commit here, and fewer than 32 committers so far.
    const bool versionOneOpen = m_phase.kind == PhaseKind::waiting && m_parts.stage == Stage::adopting
                                && !m_commitSeenFrom.contains(transportKey)
                                && m_commitSeenFrom.size() < kMaxCommitters;
    if (!versionOneOpen)
        return refuse(id, transportKey, std::nullopt);
    // A phone that once paired with a commitment never falls back to the
    // ceremony without one: that would let a look-alike skip the commitment.
    if (m_parts.registry->pairedWithCommitment(offer.deviceID, transportKey))
        return refuse(id, transportKey, std::nullopt);
    if (m_parts.meter->wasRevealed(offer.nonce) || m_parts.meter->wasRevealed(offer.publicKey))
        return refuse(id, transportKey, std::nullopt);
    std::optional<OruLinkPairingResult> result;
    try {
        result = m_parts.handshake.completeV1(offer, now);
    } catch (const std::exception &) {
        return refuse(id, transportKey, std::nullopt);
    }
    // The offer is marked before the phone is engaged; if the mark cannot be made, the attempt
    // stays waiting and nothing is shown.
    if (!m_parts.meter->markRevealed(offer))
        return refuse(id, transportKey, std::nullopt);
    // The version travels through the engagement into the saved grant.
    return engage(std::move(*result), 1);
}

// ---------------------------------------------------------------- confirmations and saving

OruLinkHostPairing::Reply OruLinkHostPairing::handleConfirmation(const OruLinkWireFrame &frame,
                                                                 const QByteArray &transportKey, OruLinkDate now)
{
    Turn turn(*this);
    const QString &id = frame.requestID;
    if (!hasEngagement(m_phase.kind) || !m_phase.engagement || m_phase.engagement->transportKey != transportKey)
        return refuse(id, transportKey, std::nullopt);
    const OruLinkPairingResult result = m_phase.engagement->result;
    try {
        const OruLinkPairingConfirmation confirmation = frame.decodePairingConfirmation();
        // The proof is checked against this pairing's root key, peer and transcript before any
        // state changes, so a bad confirmation leaves the attempt as it was.
        if (!confirmation.verifiesAsRequester(result.rootKey, result.peerID, result.transcriptHash))
            return refuse(id, transportKey, std::nullopt);
    } catch (const std::exception &) {
        return refuse(id, transportKey, std::nullopt);
    }
    bool bothConfirmed = false;
    // In later phases the phone is repeating itself, so there is nothing to record and the code
    // goes straight on to choosing an answer.
    if (m_phase.kind == PhaseKind::offered) {
        {
            QMutexLocker lock(&m_stateMutex);
            m_phase.engagement->remoteConfirmed = true;
        }
        bothConfirmed = m_phase.engagement->localConfirmation.has_value();
    }
    // `completeIfConfirmed` takes its own turn, so this one must end first or the thread would
    // wait for itself.
    turn.release();

    std::optional<Note> kept;
    if (bothConfirmed)
        kept = completeIfConfirmed(now);
    // The phone is told pairing failed, though after a failed save the attempt is back at offered
    // and a repeated confirmation can try again.
    if (kept && kept->kind == Note::Kind::refused)
        return refuse(id, transportKey, kept->refusal);

    OruLinkPairingCompletion completion;
    bool macMissing = true;
    {
        QMutexLocker lock(&m_stateMutex);
        // The turn is no longer held, so another thread may have moved the phase on; it is read
        // afresh under the mutex. Offered or saving tells the phone to wait, and completed hands
        // it this computer's confirmation.
        switch (m_phase.kind) {
        case PhaseKind::offered:
        case PhaseKind::saving:
            completion = OruLinkPairingCompletion::waiting();
            macMissing = !m_phase.engagement->localConfirmation.has_value();
            break;
        case PhaseKind::completed:
        case PhaseKind::closedCompleted:
            completion = OruLinkPairingCompletion::confirmed(*m_phase.engagement->localConfirmation);
            macMissing = false;
            break;
        default:
            // `refuse` locks the same non-recursive mutex, so it must be let go first.
            lock.unlock();
            return refuse(id, transportKey, Refusal::other);
        }
    }
    try {
        const QByteArray bytes = OruLinkWireFrame::pairingCompletion(id, completion).encoded();
        // A completion note from this very call wins over the plain news that the phone confirmed.
        return {bytes, kept ? kept : std::optional<Note>(Note::phoneConfirmed(macMissing))};
    } catch (const std::exception &) {
        return refuse(id, transportKey, std::nullopt);
    }
}

std::optional<OruLinkHostPairing::Note> OruLinkHostPairing::confirmOnMac(OruLinkDate now)
{
    Turn turn(*this);
    if (m_phase.kind != PhaseKind::offered || !m_phase.engagement)
        return Note::refused(Refusal::other);
    // The reference stays valid because only the turn's holder changes the phase.
    const OruLinkPairingResult &result = m_phase.engagement->result;
    OruLinkPairingConfirmation own = OruLinkPairingConfirmation::make(
        result.rootKey, m_parts.responderID, OruLinkPairingRole::responder, result.transcriptHash);
    {
        QMutexLocker lock(&m_stateMutex);
        m_phase.engagement->localConfirmation = std::move(own);
    }
    const bool remote = m_phase.engagement->remoteConfirmed;
    turn.release();
    // Nullopt here means this side is recorded and the phone's confirmation is still awaited; when
    // that arrives, `handleConfirmation` finishes the pairing.
    if (!remote)
        return std::nullopt;
    return completeIfConfirmed(now);
}

std::optional<OruLinkHostPairing::Note> OruLinkHostPairing::completeIfConfirmed(OruLinkDate now)
{
    Turn turn(*this);
    // Checked again because the caller gave up its turn. If two callers both saw both
    // confirmations, the second finds the phase already at saving and leaves with nullopt.
    if (m_phase.kind != PhaseKind::offered || !m_phase.engagement || !m_phase.engagement->localConfirmation
        || !m_phase.engagement->remoteConfirmed)
        return std::nullopt;
    if (expired(now)) {
        // Expiry at this point fails the attempt but is not counted as an abort.
        failAttempt(now, false);
        return Note::refused(Refusal::expired);
    }
    // A copy, since the save below runs without the turn.
    const Engagement engagement = *m_phase.engagement;
    OruLinkPeerGrant grant;
    grant.id = engagement.result.peerID;
    grant.name = engagement.result.peerName;
    grant.authenticationPublicKey = engagement.result.peerAuthenticationPublicKey;
    grant.transportPublicKey = engagement.transportKey;
    grant.allowedBrainKeys = m_parts.allowedBrainKeys;
    grant.remoteEnabled = true;
    // Besides being a record, this time later lets `handleAccountDelegation` tell this grant from
    // one made by a newer pairing.
    grant.pairedAt = now;
    grant.ceremonyVersion = engagement.ceremonyVersion;
    {
        QMutexLocker lock(&m_stateMutex);
        // Must be set before the turn is released: saving is what makes `abandon` and a second
        // completion stand back while the stores are written.
        m_phase.kind = PhaseKind::saving;
    }
    turn.release();

    // The root key goes first, so a saved grant always has its key; a grant
    // that cannot be written takes the key back with it.
    std::optional<QByteArray> previousKey;
    try {
        previousKey = m_parts.vault->load(grant.id);
    } catch (const OruLinkError &e) {
        // A missing key is the normal case for a phone's first pairing and leaves `previousKey`
        // empty. Any other read error stops the save, because the old key could not be put back if
        // a later step failed.
        if (e.which() != OruLinkError::missingPairingKey) {
            qCWarning(pairingLog()) << "the phone's earlier root key could not be read:" << e.what();
            returnToOffered();
            return Note::refused(Refusal::other);
        }
    } catch (const std::exception &e) {
        qCWarning(pairingLog()) << "the phone's earlier root key could not be read:" << e.what();
        returnToOffered();
        return Note::refused(Refusal::other);
    }
    try {
        m_parts.vault->store(engagement.result.rootKey, grant.id);
    } catch (const std::exception &e) {
        qCWarning(pairingLog()) << "the phone's root key could not be kept:" << e.what();
        returnToOffered();
        return Note::refused(Refusal::other);
    }
    try {
        m_parts.registry->upsert(grant, m_parts.reapprove);
    } catch (const std::exception &e) {
        qCWarning(pairingLog()) << "the phone's grant could not be written; its root key is taken back:" << e.what();
        // A phone paired before gets its earlier root key back, so its older grant still matches;
        // a new phone's key is deleted. A failure here is only logged, and the save is reported as
        // refused either way.
        try {
            if (previousKey)
                m_parts.vault->store(*previousKey, grant.id);
            else
                m_parts.vault->deleteKey(grant.id);
        } catch (const std::exception &rollback) {
            qCWarning(pairingLog()) << "taking the root key back failed too:" << rollback.what();
        }
        returnToOffered();
        return Note::refused(Refusal::other);
    }

    Turn again(*this);
    if (m_phase.kind != PhaseKind::saving)
        return std::nullopt;
    {
        QMutexLocker lock(&m_stateMutex);
        // Kind and grant change under one lock, so `completedGrant` cannot see a completed phase
        // without its grant.
        m_phase.kind = PhaseKind::completed;
        m_phase.grant = grant;
        m_phase.delegation = DelegationKind::none;
        m_phase.delegated.reset();
    }
    return Note::completed(grant);
}

// Takes its own turn, so the caller must not hold one. As both confirmations remain, a new
// confirmation from either side is enough to start the save again.
void OruLinkHostPairing::returnToOffered()
{
    Turn turn(*this);
    if (m_phase.kind == PhaseKind::saving) {
        QMutexLocker lock(&m_stateMutex);
        m_phase.kind = PhaseKind::offered;
    }
}

// ---------------------------------------------------------------- account delegation

OruLinkHostPairing::Reply OruLinkHostPairing::handleAccountDelegation(const OruLinkWireFrame &frame,
                                                                      const QByteArray &transportKey)
{
    const QString &id = frame.requestID;
    // Refusals here are an acknowledgement carrying false; the pairing-failed reply is used only
    // if that cannot be encoded.
    const auto answer = [&id](bool ok) {
        return Reply{encodedOrFailed(id, [&] { return OruLinkWireFrame::accountDelegationAck(id, ok); }),
                     std::nullopt};
    };
    QByteArray sealed;
    try {
        sealed = frame.decodeSealedData();
    } catch (const std::exception &) {
        sealed.clear(); // the opening below fails on no bytes
    }

    Turn turn(*this);
    // Takes a handover only from the paired phone, only while the attempt is completed and not
    // closed, and only one at a time.
    if (m_phase.kind != PhaseKind::completed || !m_phase.engagement || transportKey.isEmpty()
        || m_phase.engagement->transportKey != transportKey || m_phase.delegation == DelegationKind::adopting)
        return answer(false);
    const Engagement engagement = *m_phase.engagement;
    const OruLinkPeerGrant saved = *m_phase.grant;
    {
        QMutexLocker lock(&m_stateMutex);
        // An account accepted earlier is left in place while the new one is tried, so
        // `restoreDelegation` can fall back to it.
        if (m_phase.delegation == DelegationKind::none)
            m_phase.delegated.reset();
        m_phase.delegation = DelegationKind::adopting;
    }
    turn.release();

    if (!m_parts.accountStore || sealed.size() > OruLinkPairing::kMaxSealedDelegationBytes) {
        restoreDelegation();
        return answer(false);
    }
    OruLinkAccountDelegation delegation;
    try {
        // Opening needs this pairing's root key, transcript hash and both IDs, so data sealed for
        // another pairing does not open.
        delegation = openAccountDelegation(sealed, engagement.result.rootKey, engagement.result.transcriptHash,
                                           engagement.result.peerID, m_parts.responderID);
    } catch (const std::exception &) {
        restoreDelegation();
        return answer(false);
    }
    // The grant this ceremony saved must still be the phone's: a phone
    // revoked or paired again since cannot attach an account to it.
    try {
        const OruLinkPeerGrant active = m_parts.registry->activeGrant(engagement.result.peerID);
        if (active.pairedAt != saved.pairedAt || active.transportPublicKey != saved.transportPublicKey) {
            restoreDelegation();
            return answer(false);
        }
    } catch (const std::exception &) {
        restoreDelegation();
        return answer(false);
    }
    if (!m_parts.accountStore(delegation, engagement.result.peerID)) {
        restoreDelegation();
        return answer(false);
    }
    Turn again(*this);
    // Recorded only after the account store has said it kept the account.
    if (m_phase.kind == PhaseKind::completed && m_phase.delegation == DelegationKind::adopting) {
        QMutexLocker lock(&m_stateMutex);
        m_phase.delegation = DelegationKind::accepted;
        m_phase.delegated = delegation;
    }
    return answer(true);
}

void OruLinkHostPairing::restoreDelegation()
{
    Turn turn(*this);
    if (m_phase.kind == PhaseKind::completed && m_phase.delegation == DelegationKind::adopting) {
        QMutexLocker lock(&m_stateMutex);
        // If account A was accepted and a second handover fails, A is still held and becomes
        // accepted again; if nothing was held, the state goes back to none.
        m_phase.delegation = m_phase.delegated ? DelegationKind::accepted : DelegationKind::none;
    }
}

// ---------------------------------------------------------------- closing

bool OruLinkHostPairing::abandon(OruLinkDate now)
{
    Turn turn(*this);
    switch (m_phase.kind) {
    case PhaseKind::committed:
    case PhaseKind::offered: {
        Phase closed;
        closed.kind = PhaseKind::closedFailed;
        setPhase(std::move(closed));
        // Closing after a phone has committed or been offered counts as an abort on the meter;
        // closing a waiting or already failed attempt does not.
        m_parts.meter->recordAbort(now);
        return true;
    }
    case PhaseKind::waiting:
    case PhaseKind::failed: {
        Phase closed;
        closed.kind = PhaseKind::closedFailed;
        setPhase(std::move(closed));
        return true;
    }
    case PhaseKind::saving: return false;
    case PhaseKind::completed: {
        if (m_phase.delegation == DelegationKind::adopting)
            return false;
        QMutexLocker lock(&m_stateMutex);
        // `acceptedDelegation` returns whatever a closed attempt holds, so anything not accepted
        // is cleared before the kind changes.
        if (m_phase.delegation != DelegationKind::accepted)
            m_phase.delegated.reset();
        // Only the kind changes. The engagement and grant stay, so the paired phone can still have
        // a lost acceptance or confirmation repeated.
        m_phase.kind = PhaseKind::closedCompleted;
        return true;
    }
    case PhaseKind::closedCompleted:
    // Closing again changes nothing and still reports true.
    case PhaseKind::closedFailed: return true;
    }
    return true;
}
