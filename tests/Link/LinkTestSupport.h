#pragma once
// Deterministic keys and a paired phone for the link's tests: the phone's
// signing key and root key are fixed bytes, so every run seals and signs the
// same way (only nonces differ).
#include "oru/Link/LinkAuditStore.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Link/LinkPeerRegistry.h"
#include "oru/Link/LinkProtectedKeys.h"
#include "oru/Link/LinkRecords.h"
#include "oru/Link/LinkSessionBroker.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Keychain.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace LinkTestSupport {

inline QByteArray filled(char byte, int count)
{
    return QByteArray(count, byte);
}

inline Crypto::P256PrivateKey phoneSigningKey(char seed = 0x11)
{
    return Crypto::P256PrivateKey::fromRaw(filled(seed, 32));
}

inline QByteArray rootKey(char seed = 0x22)
{
    return filled(seed, 32);
}

inline QByteArray transportKey(char seed = 0x33)
{
    return filled(seed, 32);
}

inline const QString kMacID = QStringLiteral("mac-device-id");
inline const QString kBrainA = QString(64, QLatin1Char('a'));
inline const QString kBrainB = QString(64, QLatin1Char('b'));

inline OruLinkPeerGrant grantFor(const QString &id, char keySeed = 0x11, char transportSeed = 0x33)
{
    OruLinkPeerGrant grant;
    grant.id = id;
    grant.name = QStringLiteral("Phone ") + id;
    grant.authenticationPublicKey = phoneSigningKey(keySeed).publicKey().x963Representation();
    grant.transportPublicKey = transportKey(transportSeed);
    grant.allowedBrainKeys = {kBrainA, kBrainB};
    grant.remoteEnabled = true;
    grant.pairedAt = OruLinkDate::fromSeconds(1700000000);
    return grant;
}

template<typename F>
OruLinkError::Case linkCaseOf(F &&work)
{
    try {
        work();
    } catch (const OruLinkError &e) {
        return e.which();
    }
    ADD_FAILURE() << "no link error was thrown";
    return OruLinkError::cancelled;
}

inline OruLinkSessionAuthorization sign(const OruLinkSessionChallenge &challenge, char keySeed = 0x11)
{
    return {challenge, Crypto::signDer(phoneSigningKey(keySeed), sessionChallengeTranscript(challenge))};
}

inline OruLinkQuery queryOf(const QString &question = QStringLiteral("What did I write about tides?"))
{
    OruLinkQuery query;
    query.question = question;
    query.brainKeys = {kBrainA};
    query.maxSources = 3;
    return query;
}

// A manual wall clock for the broker.
struct ManualLinkClock
{
    OruLinkDate now = OruLinkDate::fromSeconds(1800000000);
    std::function<OruLinkDate()> function()
    {
        return [this] { return now; };
    }
};

// One paired phone with its grant, root key and an open session ready to ask.
struct PairedPhone
{
    QTemporaryDir folder;
    MemoryKeychain keychain;
    OruLinkPeerRegistry registry{folder.filePath(QStringLiteral("OruLink/peers.json"))};
    OruLinkKeychainRootKeyVault vault{&keychain};
    OruLinkAuditStore audit{folder.filePath(QStringLiteral("OruLink/audit.json"))};
    ManualLinkClock clock;
    OruLinkSessionBroker broker{kMacID, registry, vault, audit, clock.function()};
    QString phoneID = QStringLiteral("phone-1");

    PairedPhone()
    {
        registry.upsert(grantFor(phoneID), false);
        vault.store(rootKey(), phoneID);
    }

    // A session opened by signing a fresh challenge; returns the phone's keys.
    OruLinkSessionKeys openSession()
    {
        const auto challenge = broker.issueChallenge(phoneID, clock.now);
        const auto receipt = broker.authorize(sign(challenge), clock.now);
        (void)receipt;
        return OruLinkProtectedKeys::deriveSessionKeys(rootKey(), challenge);
    }

    OruLinkEnvelope sealQuery(const OruLinkSessionKeys &keys, quint64 sequence, const OruLinkQuery &query = queryOf())
    {
        return OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, sequence, keys, clock.now);
    }
};

// An answer handler that names what it was asked.
inline OruLinkAnswerHandler echoHandler()
{
    return [](const OruLinkQuery &query) {
        OruLinkAnswerContent content;
        content.answer = QStringLiteral("Answer to: ") + query.question;
        content.sources = {{query.brainKeys.first(), QStringLiteral("Notes"), QStringLiteral("tides/march.md"), 2, 3}};
        return content;
    };
}

// Opens an answer envelope as the phone does.
inline OruLinkAnswer openAnswer(const OruLinkEnvelope &envelope, const OruLinkSessionKeys &keys, OruLinkDate now)
{
    OruLinkReplayWindow window;
    const QByteArray plain =
        OruLinkProtectedKeys::openEnvelopeBytes(envelope, keys, OruLinkMessageKind::answer, window, now);
    return OruLinkAnswer::fromJson(Json::parse(plain));
}

} // namespace LinkTestSupport
