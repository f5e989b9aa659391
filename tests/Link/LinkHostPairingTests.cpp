// One pairing attempt on this computer, frame by frame: the commit and its
// nonce, the offer checked against the commitment, both confirmations in
// either order, the save with its rollback, the sealed account, closing,
// and what the screen is told (and not told) at each step.
#include "LinkPairingPhone.h"

#include "oru/Link/LinkHostPairing.h"

#include "support/EventLoopHelpers.h"

#include <QUuid>

#include <QDir>
#include <QFile>

#include <atomic>
#include <thread>

namespace LinkHostPairingTests {

using namespace LinkTestSupport;
using Kind = OruLinkWireKind;
using Note = OruLinkHostPairing::Note;
using Refusal = OruLinkHostPairing::Refusal;

const QString kBrainKeys[] = {kBrainA, kBrainB};

// A vault whose writes can be made to fail.
class FlakyVault : public OruLinkRootKeyVault
{
public:
    // Keeps only a reference, so the inner vault must outlive this one.
    explicit FlakyVault(OruLinkRootKeyVault &inner) : m_inner(inner) {}
    void store(const QByteArray &key, const QString &peerID) override
    {
        // Throws before the inner vault is touched, so a key stored earlier survives a failed
        // store. Loading and deleting keep working, which lets a test look at what is left.
        if (failStore)
            throw OruLinkError(OruLinkError::storage);
        m_inner.store(key, peerID);
    }
    QByteArray load(const QString &peerID) override { return m_inner.load(peerID); }
    void deleteKey(const QString &peerID) override { m_inner.deleteKey(peerID); }
    void deleteAll() override { m_inner.deleteAll(); }
    bool failStore = false;

private:
    OruLinkRootKeyVault &m_inner;
};

// This computer's side of a pairing, with its stores in memory or in a temporary folder. The order
// of the members matters: the registry needs the folder's path, each vault refers to the one
// before it, and the pairing comes last so that it is destroyed before the registry, vault and
// meter it points to.
struct CeremonyRig
{
    QTemporaryDir folder;
    MemoryKeychain keychain;
    OruLinkPeerRegistry registry{folder.filePath(QStringLiteral("OruLink/peers.json"))};
    OruLinkKeychainRootKeyVault keychainVault{&keychain};
    FlakyVault vault{keychainVault};
    OruLinkPairingMeter meter;
    // The rig's clock is a plain field handed to each step. Tests move it by hand to reach an
    // expiry without waiting.
    OruLinkDate now = OruLinkDate::fromSeconds(1800000000);
    Crypto::P256PrivateKey macSigning = Crypto::P256PrivateKey::fromRaw(filled(0x44, 32));
    // Filled by the account callback while keepAccounts is true; with it false the callback
    // reports failure and adds nothing.
    QList<QPair<OruLinkAccountDelegation, QString>> kept;
    bool keepAccounts = true;
    std::unique_ptr<OruLinkHostPairing> pairing;

    explicit CeremonyRig(bool reapprove = false, OruLinkHostPairing::Stage stage = OruLinkHostPairing::Stage::adopting)
    {
        make(reapprove, stage);
    }

    // Replaces the attempt but leaves the registry, vaults, meter and kept accounts alone, so a
    // test can follow one code with another on the same computer. The new offer is made at the
    // rig's current time.
    void make(bool reapprove = false, OruLinkHostPairing::Stage stage = OruLinkHostPairing::Stage::adopting)
    {
        OruLinkPairingHandshake handshake =
            OruLinkPairingHandshake::makeOwn(kMacID, QStringLiteral("Study computer"), macSigning.publicKey(), now);
        OruLinkPairingInvite invite;
        invite.address.publicKey = filled(0x5e, 32);
        // The offer has to be copied into the invite before the handshake is moved into the parts
        // below. Tests later read it back through macOffer, as the phone would from the invite.
        invite.responderOffer = handshake.offer();
        OruLinkHostPairing::Parts parts{invite, {kBrainA, kBrainB}, kMacID, std::move(handshake)};
        parts.registry = &registry;
        parts.vault = &vault;
        parts.meter = &meter;
        // The callback holds a pointer to this rig, so the rig must stay where it was built for as
        // long as the attempt lives. What it returns is the attempt's answer to whether the
        // account was kept.
        parts.accountStore = [this](const OruLinkAccountDelegation &account, const QString &peerID) {
            if (keepAccounts)
                kept.append({account, peerID});
            return keepAccounts;
        };
        parts.reapprove = reapprove;
        parts.stage = stage;
        pairing = std::make_unique<OruLinkHostPairing>(std::move(parts));
    }

    OruLinkPairingOffer macOffer() const { return pairing->invite().responderOffer; }
    OruLinkHostPairing::Reply send(const QByteArray &frame, const QByteArray &key) { return pairing->handle(frame, key, now); }
    static OruLinkWireFrame frameOf(const OruLinkHostPairing::Reply &reply) { return OruLinkWireFrame::decode(reply.bytes); }
    // True only for a failure frame with the general pairing code. The phone sees that same code
    // for an expired offer and for a revoked grant; the reason shows in the reply's note, which
    // goes to the screen and not into the frame.
    static bool refused(const OruLinkHostPairing::Reply &reply)
    {
        const OruLinkWireFrame frame = frameOf(reply);
        return frame.kind == Kind::failure
               && frame.decodePayload<OruLinkFailure>().code == QLatin1String(OruLinkWire::kPairingFailedCode);
    }

    // Commit and offer (ceremony 2): the phone's result; the phase is offered.
    OruLinkPairingResult engage(const PairingPhone &phone)
    {
        // The commit must come first: its reply holds the nonce that the phone needs below to work
        // out its own result.
        const auto nonceReply = send(phone.commitFrame(), phone.transport);
        EXPECT_EQ(frameOf(nonceReply).kind, Kind::pairingNonce);
        EXPECT_FALSE(nonceReply.note);
        const QByteArray nonce = frameOf(nonceReply).decodePayload<OruLinkPairingNonce>().nonce;
        const auto accepted = send(phone.offerFrame(), phone.transport);
        EXPECT_EQ(frameOf(accepted).kind, Kind::pairingOffer);
        EXPECT_TRUE(accepted.note && accepted.note->kind == Note::Kind::offered);
        // The phone's side is computed apart from the attempt, out of this computer's offer and
        // the nonce that came over the wire. Tests can therefore compare two results instead of
        // one with itself.
        return phone.resultWith(macOffer(), nonce, now);
    }

    // Both confirmations: the phone first, then this computer.
    OruLinkPairingResult pair(const PairingPhone &phone)
    {
        const OruLinkPairingResult result = engage(phone);
        send(phone.confirmationFrame(result), phone.transport);
        // The phone's confirmation is already held at this point, so this one is the second of the
        // two and saves the grant. In the other order it would return no note.
        const auto note = pairing->confirmOnMac(now);
        EXPECT_TRUE(note && note->kind == Note::Kind::completed);
        return result;
    }
};

// Follows the phone-first order from commit to completion and compares each side's view at each
// step: ids, verification code, grant, root key and confirmation tag.
TEST(LinkHostPairing, TheCommittedCeremonyPairsAndBothSidesAgree)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    const auto nonceReply = rig.send(phone.commitFrame(QStringLiteral("c-1")), phone.transport);
    const OruLinkWireFrame nonceFrame = CeremonyRig::frameOf(nonceReply);
    ASSERT_EQ(nonceFrame.kind, Kind::pairingNonce);
    // The reply carries the id of the request it answers, so the phone can match the two.
    EXPECT_EQ(nonceFrame.requestID, QStringLiteral("c-1"));
    const QByteArray nonce = nonceFrame.decodePayload<OruLinkPairingNonce>().nonce;
    ASSERT_EQ(nonce.size(), 32);
    EXPECT_EQ(rig.pairing->engagedTransportKey(), phone.transport);
    // The commit ties the attempt to a transport key but reveals nothing about the phone, so there
    // is nothing to show until the offer arrives.
    EXPECT_FALSE(rig.pairing->preview());

    const auto accepted = rig.send(phone.offerFrame(), phone.transport);
    ASSERT_EQ(CeremonyRig::frameOf(accepted).kind, Kind::pairingOffer);
    EXPECT_EQ(CeremonyRig::frameOf(accepted).decodePayload<OruLinkPairingAcceptance>().allowedBrainKeys,
              (QStringList{kBrainA, kBrainB}));
    const OruLinkPairingResult phoneSide = phone.resultWith(rig.macOffer(), nonce, rig.now);
    ASSERT_TRUE(accepted.note);
    EXPECT_EQ(accepted.note->kind, Note::Kind::offered);
    // The code on the screen must equal the one the phone worked out by itself, because the person
    // compares the two by eye.
    EXPECT_EQ(accepted.note->preview.verificationCode, phoneSide.verificationCode);
    EXPECT_EQ(accepted.note->preview.peerName, QStringLiteral("Ana's phone"));
    EXPECT_EQ(rig.pairing->preview(), accepted.note->preview);

    // The phone confirms first: the computer is still missing.
    const auto waiting = rig.send(phone.confirmationFrame(phoneSide), phone.transport);
    const auto waitingCompletion = CeremonyRig::frameOf(waiting).decodePayload<OruLinkPairingCompletion>();
    // While this computer has not confirmed, the phone is told to wait and is given no
    // confirmation from this side. The true in the note below says the same to the screen.
    EXPECT_TRUE(waitingCompletion.waitingForMac);
    EXPECT_FALSE(waitingCompletion.responderConfirmation);
    EXPECT_EQ(waiting.note, Note::phoneConfirmed(true));
    // One confirmation alone writes no grant; the save waits for the second.
    EXPECT_FALSE(rig.registry.peers().contains(phone.id));

    const auto completed = rig.pairing->confirmOnMac(rig.now);
    ASSERT_TRUE(completed && completed->kind == Note::Kind::completed);
    const OruLinkPeerGrant grant = *completed->grant;
    EXPECT_EQ(grant.id, phone.id);
    EXPECT_EQ(grant.name, phone.name);
    EXPECT_EQ(grant.authenticationPublicKey, phone.signing.publicKey().x963Representation());
    // The transport key in the grant is the one the frames arrived on, while the authentication
    // key belongs to the phone's signing key. They are separate keys and are checked separately.
    EXPECT_EQ(grant.transportPublicKey, phone.transport);
    EXPECT_EQ(grant.allowedBrainKeys, (QStringList{kBrainA, kBrainB}));
    EXPECT_TRUE(grant.remoteEnabled);
    EXPECT_EQ(grant.pairedAt, rig.now);
    EXPECT_FALSE(grant.lastAccessAt || grant.revokedAt);
    // Version 2 records that this pairing began with a commit. The later refusal of the older
    // ceremony for the same phone rests on this number.
    EXPECT_EQ(grant.ceremonyVersion, 2);
    EXPECT_EQ(rig.registry.peers().value(phone.id), grant);
    // The root key never crosses in a frame here; the vault's copy matches because both sides
    // derived it from the same exchange.
    EXPECT_EQ(rig.vault.load(phone.id), phoneSide.rootKey);
    EXPECT_EQ(rig.pairing->completedGrant(), grant);

    // The phone asks again and learns this computer's confirmation.
    const auto done = rig.send(phone.confirmationFrame(phoneSide, QStringLiteral("confirm-2")), phone.transport);
    // The request has a new id, confirm-2, but the same confirmation. Asking again after
    // completion is how a phone that was told to wait gets this computer's answer.
    const auto completion = CeremonyRig::frameOf(done).decodePayload<OruLinkPairingCompletion>();
    EXPECT_FALSE(completion.waitingForMac);
    ASSERT_TRUE(completion.responderConfirmation);
    const OruLinkPairingConfirmation &macConfirmation = *completion.responderConfirmation;
    EXPECT_EQ(macConfirmation.peerID, kMacID);
    EXPECT_EQ(macConfirmation.role, OruLinkPairingRole::responder);
    // The expected tag is made anew from the phone's own root key and transcript hash. Equality
    // shows that both sides hold the same values for both.
    EXPECT_EQ(macConfirmation.authenticationTag,
              OruLinkPairingConfirmation::make(phoneSide.rootKey, kMacID, OruLinkPairingRole::responder,
                                               phoneSide.transcriptHash)
                  .authenticationTag);
    EXPECT_EQ(done.note, Note::phoneConfirmed(false));
}

// With the order reversed, the computer's confirmation is only held, and the phone's frame brings
// the completion. Its reply already contains this computer's confirmation, so the phone need not
// ask a second time.
TEST(LinkHostPairing, TheComputerMayConfirmFirst)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    const OruLinkPairingResult result = rig.engage(phone);
    EXPECT_FALSE(rig.pairing->confirmOnMac(rig.now));
    // Pressing twice stores the same confirmation and changes nothing else.
    EXPECT_FALSE(rig.pairing->confirmOnMac(rig.now));
    // Holding one confirmation does not change the phase. The name alone therefore does not tell
    // whether this computer has confirmed yet.
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("offered"));
    const auto reply = rig.send(phone.confirmationFrame(result), phone.transport);
    ASSERT_TRUE(reply.note);
    EXPECT_EQ(reply.note->kind, Note::Kind::completed);
    const auto completion = CeremonyRig::frameOf(reply).decodePayload<OruLinkPairingCompletion>();
    EXPECT_FALSE(completion.waitingForMac);
    EXPECT_TRUE(completion.responderConfirmation);
    EXPECT_TRUE(rig.registry.peers().contains(phone.id));
}

// An offer sent with no commit before it moves a waiting attempt straight to offered. No nonce was
// exchanged, so the phone computes its result with nullopt, and the verification codes must still
// agree.
TEST(LinkHostPairing, TheOlderCeremonyWithoutACommitStillPairs)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    const auto accepted = rig.send(phone.offerFrame(), phone.transport);
    ASSERT_TRUE(accepted.note && accepted.note->kind == Note::Kind::offered);
    const OruLinkPairingResult result = phone.resultWith(rig.macOffer(), std::nullopt, rig.now);
    EXPECT_EQ(accepted.note->preview.verificationCode, result.verificationCode);
    rig.send(phone.confirmationFrame(result), phone.transport);
    const auto completed = rig.pairing->confirmOnMac(rig.now);
    ASSERT_TRUE(completed && completed->grant);
    // Version 1 marks a grant made without a commit, against 2 for the committed ceremony.
    EXPECT_EQ(completed->grant->ceremonyVersion, 1);

    // In the sunset stage an offer without a commit is refused quietly.
    CeremonyRig sunset(false, OruLinkHostPairing::Stage::sunset);
    // The rig's default stage, adopting, took an offer without a commit above. Here the sunset
    // stage refuses it and gives the screen no note.
    const auto refused = sunset.send(PairingPhone(sunset.now).offerFrame(), phone.transport);
    EXPECT_TRUE(CeremonyRig::refused(refused));
    EXPECT_FALSE(refused.note);
}

// Once a phone paired with a commitment, the ceremony without one is refused
// for it (by its id or its transport key), revoked or not, re-approval or not.
TEST(LinkHostPairing, AfterACommittedPairingThePhoneCannotFallBack)
{
    // The id and the transport key are varied one at a time, so each is shown to be enough for a
    // refusal by itself. The last row changes both and is the only one let through.
    struct Row
    {
        const char *what;
        bool sameID;
        bool sameTransport;
        bool revoke;
        bool reapprove;
        bool refused;
    };
    const Row rows[] = {
        {"same id and key", true, true, false, false, true},
        {"same id, new key", true, false, false, true, true},
        {"new id, same key", false, true, false, false, true},
        {"revoked, paired again with leave", true, true, true, true, true},
        {"another phone", false, false, false, false, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        CeremonyRig rig;
        PairingPhone first(rig.now);
        // This pairing goes through a commit and leaves a version 2 grant, which is what the
        // second attempt is judged against.
        rig.pair(first);
        if (row.revoke)
            rig.registry.revoke(first.id, rig.now);
        // A new code on the same registry. The leave to pair again applies to this attempt alone;
        // the first one was made without it.
        rig.make(row.reapprove);
        PairingPhone again(rig.now, row.sameTransport ? first.transport : transportKey(0x39));
        again.id = row.sameID ? first.id : QStringLiteral("phone-2");
        // The signing key is set alike in all the rows, so the difference between their outcomes
        // cannot come from it.
        again.signing = phoneSigningKey(0x12);
        const auto reply = rig.send(again.offerFrame(), again.transport);
        EXPECT_EQ(CeremonyRig::refused(reply), row.refused);
        if (row.refused) {
            EXPECT_FALSE(reply.note);
            // The refusal comes before the phone is engaged, so the attempt is still waiting and
            // not failed.
            EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("waiting"));
        }
    }
    // A grant written by the older ceremony does not bar it.
    CeremonyRig rig;
    PairingPhone old(rig.now);
    rig.send(old.offerFrame(), old.transport);
    rig.send(old.confirmationFrame(old.resultWith(rig.macOffer(), std::nullopt, rig.now)), old.transport);
    // No commit was sent, so the grant saved here has version 1, and the next offer without a
    // commit is accepted.
    ASSERT_TRUE(rig.pairing->confirmOnMac(rig.now));
    rig.make();
    PairingPhone newer(rig.now);
    EXPECT_FALSE(CeremonyRig::refused(rig.send(newer.offerFrame(), newer.transport)));
}

// A code pairs one phone once, and nothing new starts on it after its own
// offer expired.
TEST(LinkHostPairing, ACodeIsSingleUseAndExpires)
{
    CeremonyRig rig;
    PairingPhone first(rig.now);
    const OruLinkPairingResult result = rig.pair(first);
    PairingPhone second(rig.now, transportKey(0x34));
    second.id = QStringLiteral("phone-2");
    // Tries both ways of starting, a commit and a bare offer, since each opens an attempt on a
    // code that is still waiting.
    for (const QByteArray &frame : {second.commitFrame(), second.offerFrame()}) {
        const auto reply = rig.send(frame, second.transport);
        EXPECT_TRUE(CeremonyRig::refused(reply));
        EXPECT_FALSE(reply.note);
    }
    // The paired phone cannot start over on the same code either.
    PairingPhone sameAgain(rig.now, first.transport);
    // A new nonce makes this a new start and not a repeat of the commit that was already answered.
    // Being the paired phone does not reopen a completed code.
    sameAgain.nonce = Crypto::randomBytes(32);
    EXPECT_TRUE(CeremonyRig::refused(rig.send(sameAgain.commitFrame(QStringLiteral("c-9")), first.transport)));
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("completed"));
    EXPECT_EQ(rig.registry.peers().size(), 1);
    // Closed: even the paired phone's repeated confirmation is still answered,
    // but nothing starts.
    EXPECT_TRUE(rig.pairing->abandon(rig.now));
    // The answer has to outlast the closing, since a phone that missed the earlier reply has no
    // other way here to learn that the pairing went through.
    EXPECT_FALSE(CeremonyRig::refused(rig.send(first.confirmationFrame(result), first.transport)));
    EXPECT_TRUE(CeremonyRig::refused(rig.send(second.commitFrame(QStringLiteral("c-3")), second.transport)));

    // Expiry: a commit or an offer after the code's offer ran out.
    for (const bool commit : {true, false}) {
        CeremonyRig late;
        // One millisecond past the expiry. The attempt was made at the rig's first time, so moving
        // the clock now ages its offer without renewing it.
        late.now = late.macOffer().expiresAt.adding(0.001);
        // The phone is made at the later time, so its own offer is fresh and the refusal must come
        // from the code's offer.
        PairingPhone phone(late.now);
        const auto reply = late.send(commit ? phone.commitFrame() : phone.offerFrame(), phone.transport);
        EXPECT_TRUE(CeremonyRig::refused(reply));
        // Unlike the refusal of a second phone on a used code, this one is reported to the screen,
        // although the attempt stays in waiting.
        EXPECT_EQ(reply.note, Note::refused(Refusal::expired));
        EXPECT_EQ(late.pairing->phaseName(), QStringLiteral("waiting"));
    }
    // The second confirmation after expiry fails the attempt and writes nothing.
    CeremonyRig expiring;
    PairingPhone phone(expiring.now);
    const OruLinkPairingResult engaged = expiring.engage(phone);
    // Held while the offer is still valid. The phone's confirmation then arrives one second after
    // the expiry, so the time has to be checked again at the moment of completion.
    EXPECT_FALSE(expiring.pairing->confirmOnMac(expiring.now));
    expiring.now = expiring.macOffer().expiresAt.adding(1);
    const auto reply = expiring.send(phone.confirmationFrame(engaged), phone.transport);
    EXPECT_TRUE(CeremonyRig::refused(reply));
    EXPECT_EQ(reply.note, Note::refused(Refusal::expired));
    EXPECT_EQ(expiring.pairing->phaseName(), QStringLiteral("failed"));
    EXPECT_TRUE(expiring.registry.peers().isEmpty());
    // The load throws the missing-key error, so no root key was left behind for a phone that has
    // no grant.
    EXPECT_EQ(linkCaseOf([&] { expiring.vault.load(phone.id); }), OruLinkError::missingPairingKey);
}

// From waiting, the first commit fixes both the transport key and the commitment. A repeat is
// harmless, another phone is turned away without disturbing the attempt, and a changed commitment
// from the same phone ends it.
TEST(LinkHostPairing, CommitsAreHeldToOnePhoneAndOneCommitment)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    const auto first = rig.send(phone.commitFrame(), phone.transport);
    const auto again = rig.send(phone.commitFrame(QStringLiteral("c-2")), phone.transport);
    // The request ids differ, so the payloads are compared and not the whole frames. A new nonce
    // for a repeat would leave the two sides with different values if the phone had kept the first
    // reply.
    EXPECT_EQ(CeremonyRig::frameOf(again).decodePayload<OruLinkPairingNonce>(),
              CeremonyRig::frameOf(first).decodePayload<OruLinkPairingNonce>());

    // Another phone meanwhile: refused, and the screen is not told.
    PairingPhone other(rig.now, transportKey(0x35));
    const auto intruder = rig.send(other.commitFrame(), other.transport);
    EXPECT_TRUE(CeremonyRig::refused(intruder));
    EXPECT_FALSE(intruder.note);
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("committed"));

    // Malformed commits change nothing.
    const auto shortKey = rig.send(phone.commitFrame(), filled(0x33, 31));
    EXPECT_TRUE(CeremonyRig::refused(shortKey));
    EXPECT_FALSE(shortKey.note);
    // A well-formed frame whose commitment has 33 bytes, so it passes decoding and has to be
    // turned away by its length.
    const QByteArray longCommit = OruLinkWireFrame::make(QStringLiteral("c-4"), Kind::pairingCommit,
                                                         OruLinkPairingCommit{filled(1, 33)})
                                      .encoded();
    EXPECT_FALSE(rig.send(longCommit, phone.transport).note);
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("committed"));

    // A different commitment from the committed phone ends the attempt.
    PairingPhone changed(rig.now, phone.transport);
    // It comes on the committed transport key, so it counts as that phone changing its mind. The
    // same frame from a different key would have been refused with the phase left at committed.
    const auto switched = rig.send(changed.commitFrame(QStringLiteral("c-5")), phone.transport);
    EXPECT_EQ(switched.note, Note::refused(Refusal::other));
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("failed"));

    // An offer that does not match its commitment fails the attempt too.
    CeremonyRig mismatch;
    PairingPhone committed(mismatch.now);
    mismatch.send(committed.commitFrame(), committed.transport);
    // Shares the committed phone's transport key but makes an offer of its own, so it gets past
    // the check on the key and fails against the commitment.
    PairingPhone swapped(mismatch.now, committed.transport);
    const auto offered = mismatch.send(swapped.offerFrame(), committed.transport);
    EXPECT_EQ(offered.note, Note::refused(Refusal::other));
    EXPECT_EQ(mismatch.pairing->phaseName(), QStringLiteral("failed"));
    // One failed attempt is not enough for the meter's warning; the test on abandoning shows three
    // earning it.
    EXPECT_FALSE(mismatch.meter.abortWarning(mismatch.now));

    // An offer 46 seconds after its commit: the commit has gone stale.
    CeremonyRig stale;
    PairingPhone slow(stale.now);
    stale.send(slow.commitFrame(), slow.transport);
    // Only the commit is too old here. The attempt fails, yet the screen gets no note, unlike the
    // expired note given when the code's own offer has run out.
    stale.now = stale.now.adding(46);
    const auto tooLate = stale.send(slow.offerFrame(), slow.transport);
    EXPECT_TRUE(CeremonyRig::refused(tooLate));
    EXPECT_FALSE(tooLate.note);
    EXPECT_EQ(stale.pairing->phaseName(), QStringLiteral("failed"));
}

// Runs the same revoked phone through an attempt without leave and one with it. Without leave the
// commit is already refused, and the screen is told the reason; with leave the whole ceremony goes
// through.
TEST(LinkHostPairing, ARevokedPhoneIsToldApartUnlessReapproved)
{
    for (const bool reapprove : {false, true}) {
        SCOPED_TRACE(reapprove);
        CeremonyRig rig(reapprove);
        PairingPhone phone(rig.now);
        OruLinkPeerGrant old = grantFor(phone.id);
        old.ceremonyVersion = 1;
        rig.registry.upsert(old, false);
        // Stores an earlier root key directly in the inner vault, so the check at the end can tell
        // the new key from the old one.
        rig.keychainVault.store(rootKey(), phone.id);
        rig.registry.revoke(phone.id, rig.now);
        const auto commit = rig.send(phone.commitFrame(), phone.transport);
        if (!reapprove) {
            EXPECT_EQ(commit.note, Note::refused(Refusal::revoked));
            continue;
        }
        // This sends the same commit a second time. It works because a repeated commitment gets
        // the nonce that was given before, and the ceremony continues from there.
        const OruLinkPairingResult result = rig.pair(phone);
        const OruLinkPeerGrant grant = rig.registry.peers().value(phone.id);
        // The new grant has replaced the revoked one under the same id, and the vault now holds
        // the key from this ceremony.
        EXPECT_TRUE(grant.isActive());
        EXPECT_EQ(rig.vault.load(phone.id), result.rootKey);
    }
}

// Each bad confirmation must be refused without ending the attempt or being held as the phone's.
// The phone can still send a good one afterwards.
TEST(LinkHostPairing, BadConfirmationsChangeNothing)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    const OruLinkPairingResult result = rig.engage(phone);
    const auto frameWith = [](const OruLinkPairingConfirmation &c) {
        return OruLinkWireFrame::make(QStringLiteral("x"), Kind::pairingConfirmation, c).encoded();
    };
    const auto good = OruLinkPairingConfirmation::make(result.rootKey, phone.id, OruLinkPairingRole::requester,
                                                       result.transcriptHash);
    OruLinkPairingConfirmation wrongTag = good;
    // Flips the lowest bit of the first byte, so 0x40 would become 0x41. The length, role and id
    // stay right, which leaves the tag comparison as the only check that can refuse it.
    wrongTag.authenticationTag[0] = char(wrongTag.authenticationTag[0] ^ 1);
    // Each frame is wrong in one respect: role, phone id, transcript hash, tag. The first three
    // have tags made with the right root key, so the attempt must compare them with what it
    // expects of this phone.
    const QByteArray frames[] = {
        frameWith(OruLinkPairingConfirmation::make(result.rootKey, phone.id, OruLinkPairingRole::responder,
                                                   result.transcriptHash)),
        frameWith(OruLinkPairingConfirmation::make(result.rootKey, QStringLiteral("phone-9"),
                                                   OruLinkPairingRole::requester, result.transcriptHash)),
        frameWith(OruLinkPairingConfirmation::make(result.rootKey, phone.id, OruLinkPairingRole::requester,
                                                   filled(7, 32))),
        frameWith(wrongTag),
    };
    for (const QByteArray &frame : frames) {
        const auto reply = rig.send(frame, phone.transport);
        EXPECT_TRUE(CeremonyRig::refused(reply));
        EXPECT_FALSE(reply.note);
    }
    // From another phone, even a good one is refused.
    EXPECT_FALSE(rig.send(frameWith(good), transportKey(0x36)).note);
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("offered"));
    // Returning no note is the proof that nothing was held: had one of the frames above been taken
    // as the phone's confirmation, this call would have been the second and completed the pairing.
    EXPECT_FALSE(rig.pairing->confirmOnMac(rig.now));
    EXPECT_FALSE(rig.meter.abortWarning(rig.now));
}

// The save writes the root key first and the grant after it. The test breaks each write in turn
// and checks that the attempt returns to offered with the stores as they were before.
TEST(LinkHostPairing, AFailedSaveTakesTheKeyBackAndCanBeRetried)
{
    // A failing root-key write: back to offered, nothing written, retry works.
    CeremonyRig flaky;
    PairingPhone other(flaky.now);
    const OruLinkPairingResult engaged = flaky.engage(other);
    flaky.vault.failStore = true;
    // Nothing is written yet, because the phone has not confirmed. The failing store is first
    // reached by the phone's frame below.
    EXPECT_FALSE(flaky.pairing->confirmOnMac(flaky.now));
    const auto failed = flaky.send(other.confirmationFrame(engaged), other.transport);
    EXPECT_EQ(failed.note, Note::refused(Refusal::other));
    EXPECT_EQ(flaky.pairing->phaseName(), QStringLiteral("offered"));
    EXPECT_TRUE(flaky.registry.peers().isEmpty());
    flaky.vault.failStore = false;
    // The same frame completes the pairing without a second press on this computer, so its
    // confirmation was kept through the failed save.
    const auto retried = flaky.send(other.confirmationFrame(engaged), other.transport);
    ASSERT_TRUE(retried.note);
    EXPECT_EQ(retried.note->kind, Note::Kind::completed);

    // The registry refuses the grant (its file's folder is a file): the new
    // key is removed, the earlier one restored.
    for (const bool hadKey : {false, true}) {
        SCOPED_TRACE(hadKey);
        CeremonyRig broken;
        PairingPhone p(broken.now);
        if (hadKey)
            broken.keychainVault.store(rootKey(0x2b), p.id);
        const OruLinkPairingResult r = broken.engage(p);
        // A plain file takes the place of the folder, so the registry cannot create its own folder
        // and file beneath that path. The root key goes to the in-memory keychain and is still
        // written, which puts the failure between the two writes.
        QDir(broken.folder.path()).removeRecursively();
        QFile blocker(broken.folder.path());
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        EXPECT_FALSE(broken.pairing->confirmOnMac(broken.now));
        EXPECT_EQ(broken.send(p.confirmationFrame(r), p.transport).note, Note::refused(Refusal::other));
        // With an earlier key, the rollback must put that one back. Deleting the new key would not
        // be enough, as the phone would lose the pairing it had before this attempt.
        if (hadKey)
            EXPECT_EQ(broken.vault.load(p.id), rootKey(0x2b));
        else
            EXPECT_EQ(linkCaseOf([&] { broken.vault.load(p.id); }), OruLinkError::missingPairingKey);
        EXPECT_EQ(broken.pairing->phaseName(), QStringLiteral("offered"));
        // Clears away the file standing at the temporary folder's path before the rig's own
        // cleanup runs at the end of this pass.
        QFile::remove(broken.folder.path());
    }
}

// An account is taken only from the paired phone, after completion, while its grant is active and
// when the content passes the checks. Each refusal is answered with an acknowledgement whose ok is
// false, not with a pairing failure.
TEST(LinkHostPairing, APairedPhoneMayHandOverItsAccountOnce)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    // Before the pairing completed: refused.
    const OruLinkPairingResult engaged = rig.engage(phone);
    // The phone can already seal an account with the result of the offers, so the refusal has to
    // come from the phase.
    const auto early = rig.send(phone.delegationFrame(engaged, kMacID, validAccount()), phone.transport);
    EXPECT_FALSE(CeremonyRig::frameOf(early).decodePayload<OruLinkAccountDelegationAck>().ok);
    rig.send(phone.confirmationFrame(engaged), phone.transport);
    ASSERT_TRUE(rig.pairing->confirmOnMac(rig.now));

    // Sends one handover, expects no note for the screen whether it is kept or refused, and
    // returns the answer the phone would read.
    const auto ok = [&](const QByteArray &frame, const QByteArray &key) {
        const auto reply = rig.send(frame, key);
        EXPECT_FALSE(reply.note);
        return CeremonyRig::frameOf(reply).decodePayload<OruLinkAccountDelegationAck>().ok;
    };
    OruLinkAccountDelegation upperCase = validAccount();
    // The prefix is the right one and 64 characters follow, but they are upper-case letters.
    upperCase.apiKey = QString::fromLatin1(OruLinkPairing::kAccountKeyPrefix) + QString(64, QLatin1Char('A'));
    OruLinkAccountDelegation longLabel = validAccount();
    longLabel.label = QString(65, QLatin1Char('x'));
    const QByteArray oversized = OruLinkWireFrame::make(QStringLiteral("big"), Kind::accountDelegation,
                                                        Json::fromBase64(filled(1, 4097)))
                                     .encoded();
    // The account itself is valid; it is made out to another computer's id and must not be
    // accepted by this one.
    EXPECT_FALSE(ok(phone.delegationFrame(engaged, QStringLiteral("another-computer"), validAccount()),
                    phone.transport));
    EXPECT_FALSE(ok(phone.delegationFrame(engaged, kMacID, upperCase), phone.transport));
    EXPECT_FALSE(ok(phone.delegationFrame(engaged, kMacID, longLabel), phone.transport));
    EXPECT_FALSE(ok(oversized, phone.transport));
    // The same frame that would be accepted from the phone is refused when it arrives on another
    // transport key.
    EXPECT_FALSE(ok(phone.delegationFrame(engaged, kMacID, validAccount()), transportKey(0x3a)));
    // The callback would have added an entry, since keepAccounts is still true. An empty list
    // shows that the refusals above came before it was called.
    EXPECT_TRUE(rig.kept.isEmpty());

    // A later good handover is accepted as well, and both reach the callback in order.
    EXPECT_TRUE(ok(phone.delegationFrame(engaged, kMacID, validAccount('b')), phone.transport));
    EXPECT_TRUE(ok(phone.delegationFrame(engaged, kMacID, validAccount('c')), phone.transport));
    ASSERT_EQ(rig.kept.size(), 2);
    EXPECT_EQ(rig.kept.last().first, validAccount('c'));
    EXPECT_EQ(rig.kept.last().second, phone.id);
    // A failed one leaves the last accepted account in place.
    rig.keepAccounts = false;
    // The account is valid, but the callback reports that it could not be kept, and that turns
    // into a false answer to the phone. The account marked c therefore stays the accepted one.
    EXPECT_FALSE(ok(phone.delegationFrame(engaged, kMacID, validAccount('d')), phone.transport));
    EXPECT_EQ(rig.pairing->acceptedDelegation(), validAccount('c'));

    // Revoked since: nothing is kept.
    rig.keepAccounts = true;
    // The grant is revoked in the registry only; the attempt itself was completed long before. The
    // refusal shows that the registry is asked again at each handover and the finished phase is
    // not enough.
    rig.registry.revoke(phone.id, rig.now);
    EXPECT_FALSE(ok(phone.delegationFrame(engaged, kMacID, validAccount('e')), phone.transport));
    EXPECT_EQ(rig.kept.size(), 2);
}

// The closed phase keeps the outcome: an attempt that never completed ends as closed-failed, a
// completed one as closed-completed.
TEST(LinkHostPairing, AbandoningClosesByPhase)
{
    CeremonyRig waiting;
    EXPECT_TRUE(waiting.pairing->abandon(waiting.now));
    EXPECT_EQ(waiting.pairing->phaseName(), QStringLiteral("closed-failed"));
    // No phone had engaged with this attempt, and closing it brings no warning.
    EXPECT_FALSE(waiting.meter.abortWarning(waiting.now));

    // Three unfinished attempts within a minute earn the warning.
    CeremonyRig rig;
    // The meter lives in the rig and survives each new attempt, so the three add up. Two stop
    // after the commit and the last after the offer, which shows that both phases count as
    // unfinished.
    for (int i = 0; i < 3; ++i) {
        rig.make();
        // The transport keys are 0x40, 0x41 and 0x42, so the count goes by attempts on this
        // computer and not by phone.
        PairingPhone phone(rig.now, transportKey(char(0x40 + i)));
        if (i == 2)
            rig.engage(phone);
        else
            rig.send(phone.commitFrame(), phone.transport);
        EXPECT_TRUE(rig.pairing->abandon(rig.now));
    }
    EXPECT_EQ(rig.meter.abortWarning(rig.now), QString::fromUtf16(OruLinkPairingMeter::kAbortWarning));

    // A completed attempt closes keeping its grant.
    CeremonyRig done;
    PairingPhone phone(done.now);
    done.pair(phone);
    EXPECT_TRUE(done.pairing->abandon(done.now));
    EXPECT_EQ(done.pairing->phaseName(), QStringLiteral("closed-completed"));
    // Closing does not drop the grant, so it can still be read from the attempt afterwards.
    EXPECT_TRUE(done.pairing->completedGrant());
}

// Neither frame belongs to a pairing, and neither disturbs the screen. They differ in the id of
// the reply: one cannot be read and has no id to return, the other can.
TEST(LinkHostPairing, UndecodableAndForeignFramesAreRefusedQuietly)
{
    CeremonyRig rig;
    const auto garbage = rig.send("not a frame", transportKey());
    const OruLinkWireFrame frame = CeremonyRig::frameOf(garbage);
    EXPECT_EQ(frame.kind, Kind::failure);
    // With no request id to echo, the reply gets a new UUID. fromString gives a null UUID for text
    // it cannot parse and accepts either case, so lower case is checked on its own below.
    EXPECT_FALSE(QUuid::fromString(frame.requestID).isNull());
    EXPECT_EQ(frame.requestID, frame.requestID.toLower());
    EXPECT_FALSE(garbage.note);
    const auto session = rig.send(
        OruLinkWireFrame::make(QStringLiteral("s-1"), Kind::sessionStart, OruLinkSessionStart{QStringLiteral("p")})
            .encoded(),
        transportKey());
    EXPECT_TRUE(CeremonyRig::refused(session));
    // This frame decodes well and is merely of a kind that pairing does not handle, so its own id
    // is returned with the refusal.
    EXPECT_EQ(CeremonyRig::frameOf(session).requestID, QStringLiteral("s-1"));
    EXPECT_FALSE(session.note);
}

// Characters that do not show are dropped, and a name with nothing left becomes a general one. Two
// control characters alone therefore end as "your phone", while a name of 80 letters is cut to 64.
TEST(LinkHostPairing, ThePreviewNameIsFitForTheScreen)
{
    // In the third row each escape takes exactly four hex digits, so the n and the a after them
    // are ordinary letters and the result is "Ana".
    const struct
    {
        QString offered;
        QString shown;
    } rows[] = {
        {QStringLiteral("Ana's phone"), QStringLiteral("Ana's phone")},
        {QStringLiteral("  \t\n "), QStringLiteral("your phone")},
        {QStringLiteral("A\u200Bn\u0007a\u0085"), QStringLiteral("Ana")},
        {QString(80, QLatin1Char('x')), QString(64, QLatin1Char('x'))},
        {QStringLiteral("\u0001\u0002"), QStringLiteral("your phone")},
    };
    for (const auto &row : rows)
        EXPECT_EQ(OruLinkPairingPreview::displayName(row.offered), row.shown) << row.offered.toStdString();
}

// Frames and the person's confirmation arriving at once from several threads
// keep the attempt whole: one grant, the right phone.
TEST(LinkHostPairing, ConcurrentStepsTakeTurns)
{
    CeremonyRig rig;
    PairingPhone phone(rig.now);
    const OruLinkPairingResult result = rig.engage(phone);
    std::vector<std::thread> threads;
    std::atomic<int> completedNotes{0};
    // Threads 0 and 2 send the phone's confirmation while 1 and 3 confirm on this computer.
    // Whichever brings the second of the two kinds completes the pairing, so either branch may see
    // the completed note.
    for (int i = 0; i < 4; ++i) {
        // The index is copied because the loop changes it while the threads run. The rest is
        // shared by reference and must stay alive until the joins below.
        threads.emplace_back([&, i] {
            if (i % 2 == 0) {
                const auto reply = rig.pairing->handle(phone.confirmationFrame(result), phone.transport, rig.now);
                if (reply.note && reply.note->kind == Note::Kind::completed)
                    ++completedNotes;
            } else {
                const auto note = rig.pairing->confirmOnMac(rig.now);
                if (note && note->kind == Note::Kind::completed)
                    ++completedNotes;
            }
        });
    }
    // The results may be read only after all the threads have ended.
    for (auto &thread : threads)
        thread.join();
    EXPECT_EQ(rig.pairing->phaseName(), QStringLiteral("completed"));
    // Exactly one step may report completion. The repeats that come after it must not save or
    // announce the pairing again.
    EXPECT_EQ(completedNotes.load(), 1);
    EXPECT_EQ(rig.registry.peers().size(), 1);
}

} // namespace LinkHostPairingTests
