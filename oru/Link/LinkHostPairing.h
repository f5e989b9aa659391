#pragma once
// This computer's side of one pairing attempt: a phone that scanned the
// pairing code commits to its offer, gets a fresh nonce, shows its offer,
// and both screens show the same six-digit code; once the person confirms
// it here and the phone confirms it there (in either order) the phone's
// root key and grant are written and the phone is answered with this
// computer's own confirmation. A paired phone may then hand over an account
// of the service, sealed for this pairing alone.
//
// One instance per pairing code shown. Every frame gets exactly one encoded
// reply; a refused frame gets the pairing-failed reply and the phone learns
// nothing more. What the screen must show comes back as a note, and only
// when the frame came from the phone being paired (or none is yet).
//
// A code pairs at most one phone: once a phone is engaged no other phone's
// frames change anything, and a finished, failed or closed attempt never
// starts another. Nothing is accepted after the code's own offer expired,
// except the engaged phone asking again for an answer it lost.
//
// Thread-safe. Steps take the attempt's turn (first come, first served) and
// keep it while they read and change the attempt; the save and the account
// delegation give it up while the keyring and the registry are written,
// marking the attempt busy meanwhile.
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPairingHandshake.h"
#include "oru/Link/LinkPairingMeter.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkWireFrame.h"

#include <QByteArray>
#include <QMutex>
#include <QSet>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

// The phone and the code to compare, as the screen shows them.
struct OruLinkPairingPreview
{
    QString peerID;
    QString peerName; // fit for display
    QString verificationCode;
    QByteArray transcriptHash;
    bool operator==(const OruLinkPairingPreview &) const = default;

    // Control and format characters dropped, trimmed, at most 64
    // characters; "your phone" when nothing is left.
    static QString displayName(const QString &offeredName);
};

class OruLinkHostPairing
{
public:
    // adopting: ceremonies 1 and 2; sunset: only 2 (a commit must come first).
    enum class Stage { adopting, sunset };
    enum class Refusal { expired, revoked, other };

    struct Note
    {
        enum class Kind { offered, phoneConfirmed, completed, refused };
        Kind kind = Kind::refused;
        OruLinkPairingPreview preview;        // offered
        bool macConfirmationMissing = false;  // phoneConfirmed
        std::optional<OruLinkPeerGrant> grant; // completed
        Refusal refusal = Refusal::other;     // refused
        bool operator==(const Note &) const = default;

        static Note offered(OruLinkPairingPreview preview);
        static Note phoneConfirmed(bool macConfirmationMissing);
        static Note completed(OruLinkPeerGrant grant);
        static Note refused(Refusal refusal);
    };

    struct Reply
    {
        QByteArray bytes;
        std::optional<Note> note;
    };

    // Keeps an accepted account for the phone; true when it was kept.
    using AccountStore = std::function<bool(const OruLinkAccountDelegation &, const QString &peerID)>;

    struct Parts
    {
        Parts(OruLinkPairingInvite invite, QStringList allowedBrainKeys, QString responderID,
              OruLinkPairingHandshake handshake)
            : invite(std::move(invite))
            , allowedBrainKeys(std::move(allowedBrainKeys))
            , responderID(std::move(responderID))
            , handshake(std::move(handshake))
        {
        }

        OruLinkPairingInvite invite;
        QStringList allowedBrainKeys;
        QString responderID;
        OruLinkPairingHandshake handshake;
        OruLinkPeerDirectory *registry = nullptr; // required; outlives the attempt
        OruLinkRootKeyVault *vault = nullptr;     // required
        OruLinkPairingMeter *meter = nullptr;     // required; shared by every attempt
        AccountStore accountStore;                // empty: delegations are refused
        bool reapprove = false;
        Stage stage = Stage::adopting;
    };

    static constexpr double kCommitWindowSeconds = 45;
    static constexpr int kMaxCommitters = 32;

    explicit OruLinkHostPairing(Parts parts);

    // The reply to one pairing frame (its bytes as received); never fails.
    // An empty transport key is a frame whose sender is unknown.
    Reply handle(const QByteArray &frame, const QByteArray &transportKey, OruLinkDate now);
    // The person confirmed here that the codes match.
    std::optional<Note> confirmOnMac(OruLinkDate now);
    // Closes the attempt; false (nothing changed) while a save or a
    // delegation is being written.
    bool abandon(OruLinkDate now);
    // Inside a turn: fails a commit older than 45 seconds; true when it did.
    bool expireStaleCommit(OruLinkDate now);
    void beginTurn();
    void endTurn();

    // Read without the turn.
    std::optional<QByteArray> engagedTransportKey() const;
    std::optional<OruLinkPairingPreview> preview() const;
    std::optional<OruLinkPeerGrant> completedGrant() const;
    // The account the phone handed over, once kept (closed attempts keep it).
    std::optional<OruLinkAccountDelegation> acceptedDelegation() const;
    const OruLinkPairingInvite &invite() const { return m_parts.invite; }
    // For tests: the phase's name.
    QString phaseName() const;

private:
    enum class PhaseKind { waiting, committed, offered, saving, completed, closedCompleted, closedFailed, failed };
    enum class DelegationKind { none, adopting, accepted };

    struct Engagement
    {
        OruLinkPairingResult result;
        OruLinkPairingOffer offer;
        QByteArray transportKey;
        std::optional<OruLinkPairingConfirmation> localConfirmation;
        bool remoteConfirmed = false;
        int ceremonyVersion = 2;
    };

    struct Phase
    {
        PhaseKind kind = PhaseKind::waiting;
        // committed
        QByteArray commit;
        QByteArray nonce;
        QByteArray commitTransportKey;
        OruLinkDate committedAt;
        // offered, saving, completed, closedCompleted
        std::optional<Engagement> engagement;
        // completed, closedCompleted
        std::optional<OruLinkPeerGrant> grant;
        DelegationKind delegation = DelegationKind::none;
        std::optional<OruLinkAccountDelegation> delegated; // accepted, or carried while adopting
    };

    class Turn;

    Reply handleCommit(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    Reply handleOffer(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    Reply handleConfirmation(const OruLinkWireFrame &frame, const QByteArray &transportKey, OruLinkDate now);
    Reply handleAccountDelegation(const OruLinkWireFrame &frame, const QByteArray &transportKey);
    std::optional<Note> completeIfConfirmed(OruLinkDate now);
    // Back to offered after a failed save; both confirmations stay.
    void returnToOffered();
    void restoreDelegation();

    Reply refuse(const QString &requestID, const QByteArray &transportKey, std::optional<Refusal> refusal) const;
    Reply acceptanceReply(const QString &requestID, std::optional<Note> note) const;
    bool expired(OruLinkDate now) const;
    void failAttempt(OruLinkDate now, bool recordAbort);
    void setPhase(Phase phase);
    std::optional<QByteArray> engagedKeyOf(const Phase &phase) const;
    bool hasEngagement(PhaseKind kind) const;

    Parts m_parts;
    // Written only by the turn's holder, under m_stateMutex; the turn's
    // holder reads it freely, everyone else under the mutex.
    Phase m_phase;
    mutable QMutex m_stateMutex;
    QSet<QByteArray> m_commitSeenFrom;

    std::mutex m_turnMutex;
    std::condition_variable m_turnChanged;
    quint64 m_nextTicket = 0;
    quint64 m_serving = 0;
};
