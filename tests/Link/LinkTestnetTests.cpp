// The device link end to end, on a DHT of its own on loopback: the host
// service starts the real network helper (Node.js on hyperdht), a phone
// written in Node.js finds it by its public key and carries the phone's
// frames over the encrypted stream, and the host answers a question from the
// brain index of a small linked folder through the model service's stand-in.
// A phone either holds a grant made beforehand, or pairs over the network
// first, reading the pairing code the host shows.
//
// Also the helper's own guards on the real network, and the rule that the
// helper ends with the program however the program ends.
#include "LinkPairingPhone.h"
#include "LinkTestSupport.h"

#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Client/OruAPI.h"
#include "oru/Client/OruAccount.h"
#include "oru/Link/LinkHostService.h"
#include "oru/Link/LinkWireFrame.h"
#include "oru/Link/LinkWorklet.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/UrlSession.h"
#include "oru/Platform/UserDefaults.h"

#include "support/EventLoopHelpers.h"
#include "support/FakeService.h"
#include "support/TempHome.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>
#include <cstdlib>

namespace LinkTestnetTests {

using namespace LinkTestSupport;
using Kind = OruLinkWireKind;

// How long the loopback network may take to come up and answer; only ends
// a wait, never judged.
constexpr int kNetworkBoundMs = 60000;

QString nodeModules()
{
    return QStringLiteral(ORU_SOURCE_DIR "/third_party_assets/node_modules");
}

// The phone: a Node.js process on its own test network, spoken to in lines.
class NodePhone
{
public:
    explicit NodePhone(const QByteArray &seed)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), nodeModules());
        m_process.setProcessEnvironment(environment);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(OruLinkWorklet::nodeProgram(),
                        {QStringLiteral(ORU_SOURCE_DIR "/tests/Link/worklet/phone-on-testnet.js"),
                         QString::fromLatin1(seed.toHex())});
    }
    ~NodePhone()
    {
        m_process.closeWriteChannel();
        if (!m_process.waitForFinished(20000))
            m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The next line the phone says ("" when none came within the bound).
    QString line()
    {
        OruTest::spinUntil([&] { return m_process.canReadLine() || m_process.state() == QProcess::NotRunning; },
                           kNetworkBoundMs);
        return m_process.canReadLine() ? QString::fromUtf8(m_process.readLine()).trimmed() : QString();
    }
    // The value after the word, when the next line starts with it.
    QString expect(const QString &word)
    {
        const QString said = line();
        EXPECT_TRUE(said.startsWith(word + QLatin1Char(' ')) || said == word) << said.toStdString();
        return said.mid(word.size() + 1);
    }
    void say(const QString &line) { m_process.write(line.toUtf8() + '\n'); }

    bool connect(const QByteArray &hostKey)
    {
        say(QStringLiteral("CONNECT ") + QString::fromLatin1(hostKey.toBase64()));
        return line() == QStringLiteral("CONNECTED");
    }
    // The reply to one request, or nothing when the stream closed.
    std::optional<QByteArray> ask(const QByteArray &request)
    {
        say(QStringLiteral("ASK ") + QString::fromLatin1(request.toBase64()));
        const QString said = line();
        if (!said.startsWith(QStringLiteral("ANSWER ")))
            return std::nullopt;
        const QString body = said.mid(7);
        return body == QStringLiteral("-") ? QByteArray() : QByteArray::fromBase64(body.toLatin1());
    }
    template<typename Record>
    OruLinkWireFrame askFrame(Kind kind, const Record &record, const QString &requestID)
    {
        const auto reply = ask(OruLinkWireFrame::make(requestID, kind, record).encoded());
        EXPECT_TRUE(reply);
        return OruLinkWireFrame::decode(reply.value_or(QByteArray()));
    }

private:
    QProcess m_process;
};

class LinkTestnet : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(OruLinkWorklet::nodeProgram().isEmpty()) << "Node.js is needed (scripts/install-deps)";
        ASSERT_TRUE(QFileInfo::exists(nodeModules() + QStringLiteral("/hyperdht"))) << "scripts/install-deps";
        Keychain::install(&keychain);
        UserDefaults::install(&defaults);
        OruAccount::resetForTesting();
        AIDataConsentStore::set(AIDataConsent::allowed);
        ASSERT_TRUE(fake.start());
        OruAPI::setBaseURLForTesting(fake.baseUrl());
    }
    void TearDown() override
    {
        host.reset();
        OruTest::spinUntil([] { return UrlSession::shared().activeExchanges() == 0; }, 10000);
        OruAPI::setBaseURLForTesting({});
        OruAccount::resetForTesting();
        UserDefaults::install(nullptr);
        Keychain::install(nullptr);
    }

    // A linked folder with one note, shared with the link and indexed.
    BrainConnection linkIndexedFolder()
    {
        const QString path = home.root() + QStringLiteral("/Tides");
        EXPECT_TRUE(QDir().mkpath(path));
        QFile note(path + QStringLiteral("/tides.md"));
        EXPECT_TRUE(note.open(QIODevice::WriteOnly));
        note.write("# Spring tides\n\nThe spring tide turns at noon by the old pier, twice a month.\n");
        note.close();
        auto record = LinkedConnection::create(QStringLiteral("Tides"), QStringLiteral("folder"),
                                               Bookmark::make(path)->serialize());
        record->setEnabled(true);
        record->setLinkEnabled(true);
        container->mainContext().insert(record);
        container->mainContext().save();
        const BrainConnection connection = record->brainConnection();
        BrainEntryPoints::activateConnections({connection});
        // Once the note is indexed the folder's watcher may read it once more
        // and say "indexing" again for a moment; the index holds the note
        // all the while, so reaching "ready" once is what counts.
        bool indexed = false;
        EXPECT_TRUE(OruTest::spinUntil(
            [&] {
                const auto status = OruTest::run(BrainEntryPoints::status({connection}));
                indexed = indexed
                          || (status.value(connection.key).phase == BrainIndexStatus::Phase::ready
                              && status.value(connection.key).documentCount == 1);
                return indexed;
            },
            kNetworkBoundMs));
        return connection;
    }

    void startHost(const QString &bootstrap)
    {
        launcher = OruLinkWorklet::liveLauncher({QStringLiteral("--bootstrap"), bootstrap});
        OruLinkHostService::Parts parts;
        parts.launcher = launcher.get();
        parts.registry = &registry;
        parts.vault = &vault;
        parts.audit = &audit;
        parts.keychain = &keychain;
        parts.defaults = &defaults;
        parts.seed = filled(0x5e, 32);
        parts.accounts = &accounts;
        parts.hostName = [] { return QStringLiteral("Test computer"); };
        host = std::make_unique<OruLinkHostService>(std::move(parts));
        OruTest::run(host->start(container), kNetworkBoundMs);
    }

    void pair(const QByteArray &phoneTransportKey, const QString &brainKey)
    {
        OruLinkPeerGrant grant = grantFor(phoneID);
        grant.transportPublicKey = phoneTransportKey;
        grant.allowedBrainKeys = {brainKey};
        registry.upsert(grant, false);
        vault.store(rootKey(), phoneID);
    }

    // A session as the phone opens it: start, sign the challenge, accepted.
    std::optional<OruLinkSessionKeys> openSession(NodePhone &phone, const QByteArray &root = rootKey())
    {
        const OruLinkWireFrame challengeFrame =
            phone.askFrame(Kind::sessionStart, OruLinkSessionStart{phoneID}, QStringLiteral("start-1"));
        if (challengeFrame.kind != Kind::sessionChallenge)
            return std::nullopt;
        const auto challenge = challengeFrame.decodePayload<OruLinkSessionChallenge>();
        const OruLinkWireFrame accepted =
            phone.askFrame(Kind::sessionAuthorization, sign(challenge), QStringLiteral("auth-1"));
        if (accepted.kind != Kind::sessionAccepted)
            return std::nullopt;
        return OruLinkProtectedKeys::deriveSessionKeys(root, challenge);
    }

    TempHome home;
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    FakeService fake;
    QTemporaryDir folder;
    OruLinkPeerRegistry registry{folder.filePath(QStringLiteral("OruLink/peers.json"))};
    OruLinkKeychainRootKeyVault vault{&keychain};
    OruLinkAuditStore audit{folder.filePath(QStringLiteral("OruLink/audit.json"))};
    OruLinkHostAccountStore accounts{&keychain};
    std::shared_ptr<ModelContainer> container =
        StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
    std::unique_ptr<OruLinkWorkletLauncher> launcher;
    std::unique_ptr<OruLinkHostService> host;
    QString phoneID = QStringLiteral("phone-1");
};

TEST_F(LinkTestnet, APhoneAsksAndTheComputerAnswersFromItsLinkedFolder)
{
    const BrainConnection tides = linkIndexedFolder();
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m-1"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", FakeService::PathMatch::regex("/v1/messages/m-1/stream"),
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("delta", {{"i", 0}, {"text", "At noon, "}})
                                           .event("complete", {{"costMicro", 1}, {"content", "At noon, by the old pier [1]."}})
                                           .end()));
    fake.on("POST", "/v1/messages/m-1/ack", FakeService::Reply::json(200, nlohmann::json::object()));

    NodePhone phone(filled(0x66, 32));
    const QString bootstrap = phone.expect(QStringLiteral("BOOTSTRAP"));
    const QByteArray phoneKey = QByteArray::fromBase64(phone.expect(QStringLiteral("PHONE")).toLatin1());
    ASSERT_EQ(phoneKey.size(), 32);
    pair(phoneKey, tides.key);
    startHost(bootstrap);
    ASSERT_TRUE(host->isListening()) << host->stateReason().toStdString();
    EXPECT_EQ(host->address()->publicKey.size(), 32);

    ASSERT_TRUE(phone.connect(host->address()->publicKey));
    const auto keys = openSession(phone);
    ASSERT_TRUE(keys);
    OruLinkQuery query = queryOf(QStringLiteral("When does the spring tide turn?"));
    query.brainKeys = {tides.key};
    const OruLinkEnvelope sealed =
        OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, 1, *keys, OruLinkDate::now());
    const OruLinkWireFrame answered = phone.askFrame(Kind::envelope, sealed, QStringLiteral("ask-1"));
    ASSERT_EQ(answered.kind, Kind::envelope) << answered.payload.toStdString();
    EXPECT_EQ(answered.requestID, QStringLiteral("ask-1"));
    const OruLinkAnswer answer = openAnswer(answered.decodePayload<OruLinkEnvelope>(), *keys, OruLinkDate::now());
    EXPECT_EQ(answer.answer, QStringLiteral("At noon, by the old pier [1]."));
    ASSERT_EQ(answer.sources.size(), 1);
    EXPECT_EQ(answer.sources[0].relativePath, QStringLiteral("tides.md"));
    EXPECT_EQ(answer.sources[0].brainKey, tides.key);
    EXPECT_EQ(answer.sources[0].brainName, QStringLiteral("Tides"));

    // The service was asked with the excerpt the folder's index gave.
    const auto posts = fake.requests("POST", "/v1/chat");
    ASSERT_EQ(posts.size(), 1);
    const QString sent = QString::fromStdString(posts[0].json()["messages"][0]["content"].get<std::string>());
    EXPECT_TRUE(sent.startsWith(query.question));
    EXPECT_TRUE(sent.contains(QStringLiteral("The spring tide turns at noon by the old pier"))) << sent.toStdString();
    EXPECT_EQ(fake.requests("POST", "/v1/messages/m-1/ack").size(), 1);
}

// No phone is paired: the host listens only once it shows a code. The phone
// reads the code, finds the computer by the key the code carries, commits,
// offers, both confirm, it hands over its account, and then asks a question
// under the root key the pairing made.
TEST_F(LinkTestnet, APhonePairsByItsCodeAndThenAsks)
{
    const BrainConnection tides = linkIndexedFolder();
    fake.on("POST", "/v1/chat", FakeService::Reply::json(200, {{"messageId", "m-2"}, {"tier", "standard"}, {"searched", false}}));
    fake.on("GET", FakeService::PathMatch::regex("/v1/messages/m-2/stream"),
            FakeService::Reply::stream(FakeService::StreamScript()
                                           .event("complete", {{"costMicro", 1}, {"content", "By the old pier [1]."}})
                                           .end()));
    fake.on("POST", "/v1/messages/m-2/ack", FakeService::Reply::json(200, nlohmann::json::object()));

    NodePhone phone(filled(0x68, 32));
    const QString bootstrap = phone.expect(QStringLiteral("BOOTSTRAP"));
    const QByteArray phoneKey = QByteArray::fromBase64(phone.expect(QStringLiteral("PHONE")).toLatin1());
    ASSERT_EQ(phoneKey.size(), 32);
    startHost(bootstrap);
    EXPECT_FALSE(host->isListening());

    OruTest::run(host->beginPairing({tides.key}, false), kNetworkBoundMs);
    ASSERT_TRUE(host->pairingURL()) << host->pairingMessage().value_or(QString()).toStdString();
    ASSERT_TRUE(host->isListening());
    const OruLinkPairingInvite invite =
        OruLinkPairingInvite::fromPairingURL(host->pairingURL()->toString(QUrl::FullyEncoded));
    EXPECT_EQ(invite.responderOffer.deviceName, QStringLiteral("Test computer"));
    ASSERT_TRUE(phone.connect(invite.address.publicKey));

    PairingPhone pairing(OruLinkDate::now(), phoneKey);
    pairing.id = phoneID;
    const auto nonceReply = phone.ask(pairing.commitFrame());
    ASSERT_TRUE(nonceReply);
    const OruLinkWireFrame nonceFrame = OruLinkWireFrame::decode(*nonceReply);
    ASSERT_EQ(nonceFrame.kind, Kind::pairingNonce) << nonceFrame.payload.toStdString();
    const QByteArray nonce = nonceFrame.decodePayload<OruLinkPairingNonce>().nonce;
    const auto acceptance = phone.ask(pairing.offerFrame());
    ASSERT_TRUE(acceptance);
    const OruLinkWireFrame accepted = OruLinkWireFrame::decode(*acceptance);
    ASSERT_EQ(accepted.kind, Kind::pairingOffer);
    EXPECT_EQ(accepted.decodePayload<OruLinkPairingAcceptance>().allowedBrainKeys, QStringList{tides.key});
    const OruLinkPairingResult result = pairing.resultWith(invite.responderOffer, nonce, OruLinkDate::now());
    ASSERT_TRUE(OruTest::spinUntil([&] { return host->pairingPreview().has_value(); }));
    EXPECT_EQ(host->pairingPreview()->verificationCode, result.verificationCode);

    // The person confirms here, then the phone.
    OruTest::run(host->confirmCode());
    const auto completionReply = phone.ask(pairing.confirmationFrame(result));
    ASSERT_TRUE(completionReply);
    const auto completion =
        OruLinkWireFrame::decode(*completionReply).decodePayload<OruLinkPairingCompletion>();
    ASSERT_FALSE(completion.waitingForMac);
    ASSERT_TRUE(completion.responderConfirmation);
    EXPECT_EQ(completion.responderConfirmation->authenticationTag,
              OruLinkPairingConfirmation::make(result.rootKey, invite.responderOffer.deviceID,
                                               OruLinkPairingRole::responder, result.transcriptHash)
                  .authenticationTag);
    EXPECT_EQ(host->pairingMessage(), QString::fromUtf16(OruLinkHostService::kLinkedText));
    const OruLinkPeerGrant grant = registry.peers().value(phoneID);
    EXPECT_TRUE(grant.isActive());
    EXPECT_EQ(grant.transportPublicKey, phoneKey);
    EXPECT_EQ(grant.ceremonyVersion, 2);

    const auto ack = phone.ask(pairing.delegationFrame(result, invite.responderOffer.deviceID, validAccount()));
    ASSERT_TRUE(ack);
    EXPECT_TRUE(OruLinkWireFrame::decode(*ack).decodePayload<OruLinkAccountDelegationAck>().ok);
    const auto keptAccount =
        keychain.read(QString::fromLatin1(OruLinkKeys::kAccountsService), phoneID);
    ASSERT_TRUE(keptAccount.found());
    EXPECT_TRUE(keptAccount.value.contains(validAccount().apiKey.toUtf8()));

    // Done: the phone, now paired, asks under its new root key.
    host->cancelPairing();
    const auto keys = openSession(phone, result.rootKey);
    ASSERT_TRUE(keys);
    OruLinkQuery query = queryOf(QStringLiteral("Where does the tide turn?"));
    query.brainKeys = {tides.key};
    const OruLinkEnvelope sealed =
        OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, 1, *keys, OruLinkDate::now());
    const OruLinkWireFrame answered = phone.askFrame(Kind::envelope, sealed, QStringLiteral("ask-2"));
    ASSERT_EQ(answered.kind, Kind::envelope) << answered.payload.toStdString();
    const OruLinkAnswer answer = openAnswer(answered.decodePayload<OruLinkEnvelope>(), *keys, OruLinkDate::now());
    EXPECT_EQ(answer.answer, QStringLiteral("By the old pier [1]."));
}

// A phone that announces a request over the limit loses its stream at once,
// before anything of it is kept; the computer goes on serving, the same
// phone included once it connects again.
TEST_F(LinkTestnet, ARequestOverTheLimitEndsOnlyThatStream)
{
    NodePhone phone(filled(0x67, 32));
    const QString bootstrap = phone.expect(QStringLiteral("BOOTSTRAP"));
    const QByteArray phoneKey = QByteArray::fromBase64(phone.expect(QStringLiteral("PHONE")).toLatin1());
    pair(phoneKey, kBrainA);
    startHost(bootstrap);
    ASSERT_TRUE(host->isListening()) << host->stateReason().toStdString();
    const QByteArray hostKey = host->address()->publicKey;

    ASSERT_TRUE(phone.connect(hostKey));
    const QByteArray overLimit = QByteArray::fromHex("00020001"); // 131,073 bytes announced
    phone.say(QStringLiteral("RAW ") + QString::fromLatin1(overLimit.toBase64()));
    EXPECT_EQ(phone.line(), QStringLiteral("CLOSED"));
    EXPECT_TRUE(host->isListening());

    ASSERT_TRUE(phone.connect(hostKey));
    EXPECT_TRUE(openSession(phone));
}

// The program dies without a chance to clean up (here: _Exit in a child
// process that started a helper): the kernel ends the helper with it.
TEST(LinkHelperProcess, EndsWithTheProgramHoweverTheProgramEnds)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The death test runs this body again in a fresh copy of the test
    // program; the file named here (inherited there) is where it leaves the
    // helper's process id.
    QTemporaryDir folder;
    if (!qEnvironmentVariableIsSet("ORU_TEST_HELPER_PID_FILE"))
        qputenv("ORU_TEST_HELPER_PID_FILE", folder.filePath(QStringLiteral("helper.pid")).toLocal8Bit());
    const QString pidFile = qEnvironmentVariable("ORU_TEST_HELPER_PID_FILE");
    EXPECT_EXIT(
        {
            OruLinkProcessPipe pipe(QStringLiteral("sleep"), {QStringLiteral("600")}, nullptr);
            QFile out(qEnvironmentVariable("ORU_TEST_HELPER_PID_FILE"));
            if (pipe.processId() <= 0 || !out.open(QIODevice::WriteOnly))
                std::_Exit(3);
            out.write(QByteArray::number(pipe.processId()));
            out.close();
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv("ORU_TEST_HELPER_PID_FILE");
    QFile in(pidFile);
    ASSERT_TRUE(in.open(QIODevice::ReadOnly));
    const qint64 pid = in.readAll().toLongLong();
    ASSERT_GT(pid, 0);
    // Gone, or a zombie waiting for whoever adopted it.
    const auto ended = [pid] {
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        return close >= 0 && line.mid(close + 2, 1) == "Z";
    };
    EXPECT_TRUE(OruTest::spinUntil(ended));
    if (!ended())
        ::kill(static_cast<pid_t>(pid), SIGKILL);
}

} // namespace LinkTestnetTests
