// A paired phone's questions through the link: the phone seals a query into
// a frame, the router decodes it, the broker opens and checks it, bounds and
// seals the answer, the router encodes the reply frame, and the phone opens
// it. Frames per second for answers of 1 KB and 64 KB.
//
// The broker allows 20 questions and 256 KiB of answers per session, so the
// loop opens a new session (challenge, signature, key derivation) whenever
// the current one is spent; that work is outside the timing and reported as
// its own case. The audit is kept in memory; the paired phones' file (the
// broker stamps the phone's last access after every answer) lives on a
// memory file system when there is one, so the figure is the link's work and
// not the disk's.
// Target: a 64 KB answer well under a millisecond of link work, so the link
// never shows beside the answering itself (seconds).
#include "oru/Link/LinkHostRouter.h"
#include "oru/Link/LinkWireFrame.h"
#include "oru/Platform/Keychain.h"

#include <benchmark/benchmark.h>

#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <memory>

namespace {

const QString kPhone = QStringLiteral("bench-phone");
const QString kBrain = QString(64, QLatin1Char('b'));

QByteArray bytesOf(char c)
{
    return QByteArray(32, c);
}

Crypto::P256PrivateKey phoneKey()
{
    return Crypto::P256PrivateKey::fromRaw(bytesOf(0x11));
}

QString memoryFolder()
{
    return QDir(QStringLiteral("/dev/shm")).exists() ? QStringLiteral("/dev/shm/oru-link-bench-XXXXXX")
                                                     : QDir::temp().filePath(QStringLiteral("oru-link-bench-XXXXXX"));
}

struct LinkRig
{
    QTemporaryDir folder{memoryFolder()};
    MemoryKeychain keychain;
    OruLinkPeerRegistry registry{folder.filePath(QStringLiteral("OruLink/peers.json"))};
    OruLinkKeychainRootKeyVault vault{&keychain};
    OruLinkAuditStore audit{std::nullopt};
    OruLinkDate now = OruLinkDate::now();
    OruLinkSessionBroker broker{QStringLiteral("bench-mac"), registry, vault, audit, [this] { return now; }};
    OruLinkAnswerContent content;
    OruLinkHostRouter router{registry, broker, [this](const OruLinkQuery &) { return content; }};
    OruLinkSessionKeys keys;
    quint64 sequence = 0;
    int requests = 0;

    explicit LinkRig(qsizetype answerBytes)
    {
        OruLinkPeerGrant grant;
        grant.id = kPhone;
        grant.name = QStringLiteral("Bench phone");
        grant.authenticationPublicKey = phoneKey().publicKey().x963Representation();
        grant.transportPublicKey = bytesOf(0x33);
        grant.allowedBrainKeys = {kBrain};
        grant.pairedAt = now;
        registry.upsert(grant, false);
        vault.store(bytesOf(0x22), kPhone);
        content.answer = QString(answerBytes, QLatin1Char('a'));
        content.sources = {{kBrain, QStringLiteral("Notes"), QStringLiteral("notes/tides.md"), 1, 2}};
    }

    QByteArray frame(OruLinkWireKind kind, const Json::Value &payload)
    {
        return OruLinkWireFrame::make(QStringLiteral("r%1").arg(++requests), kind, payload).encoded();
    }

    void openSession()
    {
        const auto start = router.handle(frame(OruLinkWireKind::sessionStart, OruLinkSessionStart{kPhone}.toJson()),
                                         bytesOf(0x33), now);
        const auto challenge = OruLinkWireFrame::decode(start).decodePayload<OruLinkSessionChallenge>();
        const OruLinkSessionAuthorization authorization{
            challenge, Crypto::signDer(phoneKey(), sessionChallengeTranscript(challenge))};
        const auto accepted = router.handle(frame(OruLinkWireKind::sessionAuthorization, authorization.toJson()),
                                            bytesOf(0x33), now);
        if (OruLinkWireFrame::decode(accepted).kind != OruLinkWireKind::sessionAccepted)
            throw std::runtime_error("the bench session was refused");
        keys = OruLinkProtectedKeys::deriveSessionKeys(bytesOf(0x22), challenge);
        sequence = 0;
    }

    // One question and its answer; false when the session is spent.
    bool ask(OruLinkReplayWindow &phoneWindow)
    {
        OruLinkQuery query;
        query.question = QStringLiteral("What did I note about the tides in March?");
        query.brainKeys = {kBrain};
        query.maxSources = 3;
        const auto sealed = OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, ++sequence, keys, now);
        const QByteArray reply = router.handle(frame(OruLinkWireKind::envelope, sealed.toJson()), bytesOf(0x33), now);
        const auto replyFrame = OruLinkWireFrame::decode(reply);
        if (replyFrame.kind != OruLinkWireKind::envelope)
            return false;
        const auto envelope = replyFrame.decodePayload<OruLinkEnvelope>();
        const QByteArray plain = OruLinkProtectedKeys::openEnvelopeBytes(envelope, keys, OruLinkMessageKind::answer,
                                                                         phoneWindow, now);
        benchmark::DoNotOptimize(plain.size());
        return true;
    }
};

} // namespace

static void BM_LinkFrames(benchmark::State &state)
{
    LinkRig rig(state.range(0));
    rig.openSession();
    auto phoneWindow = std::make_unique<OruLinkReplayWindow>();
    for (auto _ : state) {
        if (!rig.ask(*phoneWindow)) {
            state.PauseTiming();
            rig.openSession();
            phoneWindow = std::make_unique<OruLinkReplayWindow>();
            state.ResumeTiming();
            if (!rig.ask(*phoneWindow)) {
                state.SkipWithError("a fresh session was refused");
                return;
            }
        }
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LinkFrames)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

static void BM_LinkSessionOpen(benchmark::State &state)
{
    LinkRig rig(1024);
    for (auto _ : state)
        rig.openSession();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkSessionOpen)->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
