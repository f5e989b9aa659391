/*
 * Builds the messages a pairing requester sends, and works out the same pairing result, so a test
 * can play the requester against the host code. PairingPhone holds an identity, two keys, a nonce
 * and a creation time; its commit, offer frame and handshake derive from offer(), which is rebuilt
 * from those fields on each call. A commit and the offer it covers therefore agree as long as the
 * fields stay unchanged between the calls. The result of resultWith() then feeds
 * confirmationFrame() and delegationFrame(), which need its root key and transcript hash.
 */
#pragma once
// A phone's side of pairing for the link's tests: its offer, commitment,
// confirmation and sealed account, built the way a phone builds them, and
// the pairing it reaches from this computer's offer and nonce.
#include "LinkTestSupport.h"

#include "oru/Link/LinkHostPairing.h"
#include "oru/Link/LinkPairingHandshake.h"
#include "oru/Link/LinkPairingMessages.h"
#include "oru/Link/LinkWireFrame.h"

namespace LinkTestSupport {

struct PairingPhone
{
    QString id = QStringLiteral("phone-1");
    QString name = QStringLiteral("Ana's phone");
    Crypto::P256PrivateKey signing = phoneSigningKey();
    // Generated anew for each object, like the nonce below, so two phones with default fields
    // still make different offers.
    Crypto::P256PrivateKey agreement = Crypto::P256PrivateKey::generate();
    QByteArray nonce = Crypto::randomBytes(32);
    // Kept for the caller: the methods below return encoded frames and do not read it.
    QByteArray transport = transportKey();
    OruLinkDate createdAt;

    explicit PairingPhone(OruLinkDate now, QByteArray transportKeyBytes = transportKey()) :
        transport(std::move(transportKeyBytes)), createdAt(now)
    {
    }

    OruLinkPairingOffer offer() const
    {
        OruLinkPairingOffer made;
        made.deviceID = id;
        made.deviceName = name;
        made.publicKey = agreement.publicKey().x963Representation();
        made.authenticationPublicKey = signing.publicKey().x963Representation();
        made.nonce = nonce;
        made.createdAt = createdAt;
        // A lifetime of 300 seconds: an offer created at 1700000000 expires at 1700000300.
        made.expiresAt = createdAt.adding(300);
        return made;
    }
    OruLinkPairingHandshake handshake() const { return OruLinkPairingHandshake(offer(), agreement); }

    QByteArray commitFrame(const QString &requestID = QStringLiteral("commit-1")) const
    {
        return OruLinkWireFrame::make(requestID, OruLinkWireKind::pairingCommit,
                                      OruLinkPairingCommit{pairingCommitment(offer())})
            .encoded();
    }
    QByteArray offerFrame(const QString &requestID = QStringLiteral("offer-1")) const
    {
        return OruLinkWireFrame::make(requestID, OruLinkWireKind::pairingOffer, OruLinkPairingTransportOffer{offer()})
            .encoded();
    }
    // The pairing as the phone reaches it from this computer's offer (and,
    // after a commit, the nonce it was sent).
    OruLinkPairingResult resultWith(const OruLinkPairingOffer &computerOffer, const std::optional<QByteArray> &macNonce,
                                    OruLinkDate now) const
    {
        // Having a value is what picks completeV2, so an empty byte array still counts as a nonce;
        // std::nullopt picks completeV1.
        return macNonce ? handshake().completeV2(computerOffer, *macNonce, now) : handshake().completeV1(computerOffer, now);
    }
    QByteArray confirmationFrame(const OruLinkPairingResult &result,
                                 const QString &requestID = QStringLiteral("confirm-1")) const
    {
        const auto confirmation =
            OruLinkPairingConfirmation::make(result.rootKey, id, OruLinkPairingRole::requester, result.transcriptHash);
        return OruLinkWireFrame::make(requestID, OruLinkWireKind::pairingConfirmation, confirmation).encoded();
    }
    // The account sealed for the computer named by responderID.
    QByteArray delegationFrame(const OruLinkPairingResult &result, const QString &responderID,
                               const OruLinkAccountDelegation &account,
                               const QString &requestID = QStringLiteral("account-1")) const
    {
        const QByteArray sealed = sealedAccount(result, responderID, account);
        return OruLinkWireFrame::make(requestID, OruLinkWireKind::accountDelegation,
                                      Json::fromBase64(sealed))
            .encoded();
    }
    QByteArray sealedAccount(const OruLinkPairingResult &result, const QString &responderID,
                             const OruLinkAccountDelegation &account) const
    {
        // The ids are bound as associated data, not encrypted: opening with another phone id or
        // responderID fails even with the right key.
        return Crypto::chachaSeal(accountDelegationKey(result.rootKey, result.transcriptHash),
                                  OruLinkCoding::encode(account.toJson()),
                                  accountDelegationAssociatedData(id, responderID))
            .combined();
    }
};

// The digit is repeated 64 times after the prefix, so validAccount('b') gives a second account
// with a different key but the same label "Personal".
inline OruLinkAccountDelegation validAccount(char digit = 'a')
{
    return {QString::fromLatin1(OruLinkPairing::kAccountKeyPrefix) + QString(64, QLatin1Char(digit)),
            QStringLiteral("Personal")};
}

} // namespace LinkTestSupport
