// A phone's request through this program's end of the helper pipe: the
// helper's request message is cut from the stream and decoded, the handler
// is called, and the reply command is framed and written, then the helper's
// answer to it settles the reply. Frames per second for 1 KB and 64 KB
// payloads, with the latency of one round (p50, p99, max).
//
// The helper itself is a stand-in inside this process, so the figure is the
// pipe work of this program alone (the helper's network side lives in its
// own process and is measured with it). Baseline: the base64 encoding and
// decoding of the same bytes in both directions, the least any JSON pipe
// must do.
// Target: a 64 KB request and its reply well under a millisecond.
//
// The real helper (Node.js on hyperdht) is measured twice more:
// - BM_LinkPipeHelper: frames through the pipe to the helper process and
//   back (a "reply" command of 1 KB or 64 KB and the helper's answer to it),
//   against the in-process pipe work above as baseline;
// - BM_LinkQuestionOverTestnet: one question of a paired phone over a DHT on
//   loopback, from the phone writing it to the phone reading the sealed
//   answer, through the helper, the host's router and broker and the search
//   of a small linked folder's brain index. The model service's time is left
//   out by asking for evidence (no cloud call). Baseline: the same question
//   handed to the host service in-process (BM_LinkQuestionInProcess).
// Target: a question's round trip on loopback under 50 ms at the median.
#include "oru/Brain/BrainEntryPoints.h"
#include "oru/Chat/LinkedConnection.h"
#include "oru/Chat/StoreContainer.h"
#include "oru/Client/AIDataConsent.h"
#include "oru/Link/LinkHostService.h"
#include "oru/Link/LinkProtectedKeys.h"
#include "oru/Link/LinkTransport.h"
#include "oru/Link/LinkWireFrame.h"
#include "oru/Link/LinkWorklet.h"
#include "oru/Platform/Bookmark.h"
#include "oru/Platform/Crypto.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/UserDefaults.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QUuid>

#include "bench/BenchLatencies.h"
#include "bench/QtBenchmarkMain.h"

#include <benchmark/benchmark.h>

namespace {

// Keeps the last command written; answers nothing by itself.
class StandInWorklet final : public OruLinkWorkletPipe
{
public:
    using OruLinkWorkletPipe::OruLinkWorkletPipe;
    QByteArray last;
    void write(const QByteArray &frame, std::function<void(bool)> done) override
    {
        last = frame;
        done(true);
    }
    void suspend(int) override {}
    void resume() override {}
    void closePipe() override {}
    void terminate() override {}
    void deliver(const QByteArray &chunk) { emit chunkRead(chunk); }
};

class StandInLauncher final : public OruLinkWorkletLauncher
{
public:
    StandInWorklet *worklet = nullptr;
    OruLinkWorkletPipe *start(QObject *parent) override { return worklet = new StandInWorklet(parent); }
};

QByteArray framed(const Json::Value &message)
{
    const QByteArray body = Json::write(message);
    QByteArray out;
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(char((quint32(body.size()) >> shift) & 0xff));
    return out + body;
}

QString lastID(const StandInWorklet &worklet)
{
    return Json::toQString(Json::parse(worklet.last.mid(4)).at("id"));
}

QCoro::Task<QByteArray> echo(QByteArray payload, QByteArray)
{
    co_return payload;
}

QCoro::Task<void> listenInto(OruLinkBareTransport *transport, bool *listening)
{
    co_await transport->listen(echo);
    *listening = true;
}

} // namespace

static void BM_LinkPipeRequests(benchmark::State &state)
{
    StandInLauncher launcher;
    MemoryKeychain keychain;
    OruLinkBareTransport transport(launcher, &keychain, nullptr, QByteArray(32, 's'));
    bool listening = false;
    listenInto(&transport, &listening);
    Json::Value answer = Json::Value::object();
    answer["id"] = lastID(*launcher.worklet).toStdString();
    answer["ok"] = true;
    answer["publicKey"] = QByteArray(32, 'k').toBase64().toStdString();
    launcher.worklet->deliver(framed(answer));
    if (!listening) {
        state.SkipWithError("the stand-in helper did not listen");
        return;
    }
    const QByteArray payload(state.range(0), 'p');
    Json::Value request = Json::Value::object();
    request["event"] = "request";
    request["callID"] = "call";
    request["peerPublicKey"] = QByteArray(32, 'c').toBase64(QByteArray::Base64UrlEncoding).toStdString();
    request["payload"] = payload.toBase64().toStdString();
    const QByteArray requestFrame = framed(request);
    Latencies latencies;
    for (auto _ : state) {
        latencies.time([&] {
            launcher.worklet->deliver(requestFrame);
            Json::Value done = Json::Value::object();
            done["id"] = lastID(*launcher.worklet).toStdString();
            done["ok"] = true;
            launcher.worklet->deliver(framed(done));
        });
    }
    if (transport.pendingCount() != 0)
        state.SkipWithError("a reply was left waiting");
    latencies.report(state, {50, 99});
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LinkPipeRequests)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

static void BM_LinkPipeBaseline(benchmark::State &state)
{
    const QByteArray payload(state.range(0), 'p');
    Latencies latencies;
    for (auto _ : state) {
        latencies.time([&] {
            const QByteArray in = QByteArray::fromBase64(payload.toBase64());
            benchmark::DoNotOptimize(QByteArray::fromBase64(in.toBase64()).size());
        });
    }
    latencies.report(state, {50, 99});
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LinkPipeBaseline)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

namespace {

bool spinUntil(const std::function<bool()> &done, int boundMs = 60000)
{
    QDeadlineTimer bound(boundMs);
    while (!done() && !bound.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    return done();
}

template<typename T>
std::optional<T> runTask(QCoro::Task<T> task, int boundMs = 60000)
{
    auto out = std::make_shared<std::optional<T>>();
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<T> t, std::shared_ptr<std::optional<T>> o, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        try {
            o->emplace(co_await std::move(t));
        } catch (...) {
        }
        *d = true;
    }(std::move(task), out, done);
    spinUntil([&] { return *done; }, boundMs);
    return *out;
}

bool runVoid(QCoro::Task<void> task, int boundMs = 60000)
{
    auto done = std::make_shared<bool>(false);
    [](QCoro::Task<void> t, std::shared_ptr<bool> d) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (...) {
        }
        *d = true;
    }(std::move(task), done);
    return spinUntil([&] { return *done; }, boundMs);
}

} // namespace

static void BM_LinkPipeHelper(benchmark::State &state)
{
    auto launcher = OruLinkWorklet::liveLauncher();
    OruLinkWorkletPipe *pipe = launcher->start(nullptr);
    if (!pipe) {
        state.SkipWithError("the helper did not start (Node.js and scripts/install-deps)");
        return;
    }
    QByteArray input;
    int answers = 0;
    QObject::connect(pipe, &OruLinkWorkletPipe::chunkRead, [&](const QByteArray &chunk) {
        input.append(chunk);
        while (input.size() >= 4) {
            const quint32 length = (quint32(quint8(input[0])) << 24) | (quint32(quint8(input[1])) << 16)
                                   | (quint32(quint8(input[2])) << 8) | quint32(quint8(input[3]));
            if (input.size() < qsizetype(length) + 4)
                return;
            input.remove(0, qsizetype(length) + 4);
            ++answers;
        }
    });
    OruLinkPipeCommand command;
    command.op = QStringLiteral("reply");
    command.callID = QStringLiteral("no-such-call");
    command.payload = QString::fromLatin1(QByteArray(state.range(0), 'p').toBase64());
    Latencies latencies;
    bool stalled = false;
    for (auto _ : state) {
        command.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QByteArray frame = command.frame();
        const int before = answers;
        latencies.time([&] {
            pipe->write(frame, [](bool) {});
            stalled = !spinUntil([&] { return answers > before; }, 10000) || stalled;
        });
    }
    pipe->terminate();
    delete pipe;
    if (stalled)
        state.SkipWithError("the helper stopped answering");
    latencies.report(state, {50, 99});
    // Two frames a round: the command and the helper's answer.
    state.SetItemsProcessed(2 * state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LinkPipeHelper)->Arg(1024)->Arg(65536)->Unit(benchmark::kMicrosecond);

namespace {

const QString kPhoneID = QStringLiteral("bench-phone");

QByteArray rootKeyBytes()
{
    return QByteArray(32, '\x22');
}

Crypto::P256PrivateKey phoneKey()
{
    return Crypto::P256PrivateKey::fromRaw(QByteArray(32, '\x11'));
}

// A computer with a linked folder shared with one paired phone, its brain
// index built, and the host service listening on a loopback DHT; the phone
// is a Node.js process spoken to in lines.
struct LinkedComputer
{
    QTemporaryDir home;
    MemoryKeychain keychain;
    MemoryUserDefaults defaults;
    std::optional<OruLinkPeerRegistry> registry;
    OruLinkKeychainRootKeyVault vault{&keychain};
    std::optional<OruLinkAuditStore> audit;
    std::shared_ptr<ModelContainer> container;
    BrainConnection folder;
    std::unique_ptr<OruLinkWorkletLauncher> launcher;
    std::unique_ptr<OruLinkHostService> host;
    QProcess phone;
    QString failure;

    LinkedComputer()
    {
        qputenv("ORU_HOME", QFile::encodeName(home.path()));
        Keychain::install(&keychain);
        UserDefaults::install(&defaults);
        AIDataConsentStore::set(AIDataConsent::allowed);
        registry.emplace(home.filePath(QStringLiteral("OruLink/peers.json")));
        audit.emplace(home.filePath(QStringLiteral("OruLink/audit.json")));
        container = StoreContainer::makeModelContainer(StoreContainer::applicationModelTypes(), true).container;
        if (!indexFolder() || !startPhone())
            return;
    }
    ~LinkedComputer()
    {
        host.reset();
        phone.closeWriteChannel();
        if (!phone.waitForFinished(20000))
            phone.kill();
        UserDefaults::install(nullptr);
        Keychain::install(nullptr);
        qunsetenv("ORU_HOME");
    }

    bool indexFolder()
    {
        const QString path = home.filePath(QStringLiteral("Tides"));
        QDir().mkpath(path);
        for (int i = 0; i < 20; ++i) {
            QFile note(path + QStringLiteral("/note-%1.md").arg(i));
            note.open(QIODevice::WriteOnly);
            note.write(QStringLiteral("# Note %1\n\nThe spring tide turns at noon by pier %1, twice a month.\n")
                           .arg(i).toUtf8());
        }
        auto record = LinkedConnection::create(QStringLiteral("Tides"), QStringLiteral("folder"),
                                               Bookmark::make(path)->serialize());
        record->setEnabled(true);
        record->setLinkEnabled(true);
        container->mainContext().insert(record);
        container->mainContext().save();
        folder = record->brainConnection();
        BrainEntryPoints::activateConnections({folder});
        const bool indexed = spinUntil([&] {
            const auto status = runTask(BrainEntryPoints::status({folder}));
            return status && status->value(folder.key).phase == BrainIndexStatus::Phase::ready
                   && status->value(folder.key).documentCount == 20;
        });
        if (!indexed)
            failure = QStringLiteral("the folder was not indexed");
        return indexed;
    }

    QString phoneLine()
    {
        spinUntil([&] { return phone.canReadLine() || phone.state() == QProcess::NotRunning; });
        return phone.canReadLine() ? QString::fromUtf8(phone.readLine()).trimmed() : QString();
    }

    bool startPhone()
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("NODE_PATH"), QStringLiteral(ORU_SOURCE_DIR "/third_party_assets/node_modules"));
        phone.setProcessEnvironment(environment);
        phone.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        phone.start(OruLinkWorklet::nodeProgram(), {QStringLiteral(ORU_SOURCE_DIR "/tests/Link/worklet/phone-on-testnet.js"),
                                                    QString::fromLatin1(QByteArray(32, '\x66').toHex())});
        const QString bootstrap = phoneLine().section(QLatin1Char(' '), 1);
        const QByteArray transportKey = QByteArray::fromBase64(phoneLine().section(QLatin1Char(' '), 1).toLatin1());
        if (bootstrap.isEmpty() || transportKey.size() != 32) {
            failure = QStringLiteral("the phone's test network did not start");
            return false;
        }
        OruLinkPeerGrant grant;
        grant.id = kPhoneID;
        grant.name = QStringLiteral("Bench phone");
        grant.authenticationPublicKey = phoneKey().publicKey().x963Representation();
        grant.transportPublicKey = transportKey;
        grant.allowedBrainKeys = {folder.key};
        grant.pairedAt = OruLinkDate::now();
        registry->upsert(grant, false);
        vault.store(rootKeyBytes(), kPhoneID);

        launcher = OruLinkWorklet::liveLauncher({QStringLiteral("--bootstrap"), bootstrap});
        OruLinkHostService::Parts parts;
        parts.launcher = launcher.get();
        parts.registry = &*registry;
        parts.vault = &vault;
        parts.audit = &*audit;
        parts.keychain = &keychain;
        parts.defaults = &defaults;
        parts.seed = QByteArray(32, '\x5e');
        host = std::make_unique<OruLinkHostService>(std::move(parts));
        runVoid(host->start(container));
        if (!host->isListening()) {
            failure = QStringLiteral("the host did not listen");
            return false;
        }
        phone.write("CONNECT " + host->address()->publicKey.toBase64() + '\n');
        if (phoneLine() != QStringLiteral("CONNECTED")) {
            failure = QStringLiteral("the phone did not reach the host");
            return false;
        }
        return true;
    }

    // One request over the network; the reply bytes.
    QByteArray askOverNetwork(const QByteArray &request)
    {
        phone.write("ASK " + request.toBase64() + '\n');
        const QString said = phoneLine();
        return said.startsWith(QStringLiteral("ANSWER ")) ? QByteArray::fromBase64(said.mid(7).toLatin1()) : QByteArray();
    }

    QByteArray askInProcess(const QByteArray &request)
    {
        return runTask(host->handleIncoming(request, *registry->peers().value(kPhoneID).transportPublicKey))
            .value_or(QByteArray());
    }

    // A session opened with `ask`; nothing when it was refused.
    std::optional<OruLinkSessionKeys> openSession(const std::function<QByteArray(const QByteArray &)> &ask)
    {
        const QByteArray start = OruLinkWireFrame::make(QStringLiteral("s"), OruLinkWireKind::sessionStart,
                                                        OruLinkSessionStart{kPhoneID}).encoded();
        const OruLinkWireFrame challengeFrame = OruLinkWireFrame::decode(ask(start));
        if (challengeFrame.kind != OruLinkWireKind::sessionChallenge)
            return std::nullopt;
        const auto challenge = challengeFrame.decodePayload<OruLinkSessionChallenge>();
        const OruLinkSessionAuthorization authorization{challenge,
                                                        Crypto::signDer(phoneKey(), sessionChallengeTranscript(challenge))};
        const OruLinkWireFrame accepted = OruLinkWireFrame::decode(
            ask(OruLinkWireFrame::make(QStringLiteral("a"), OruLinkWireKind::sessionAuthorization, authorization).encoded()));
        if (accepted.kind != OruLinkWireKind::sessionAccepted)
            return std::nullopt;
        return OruLinkProtectedKeys::deriveSessionKeys(rootKeyBytes(), challenge);
    }
};

void measureQuestions(benchmark::State &state, bool overNetwork)
{
    LinkedComputer computer;
    if (!computer.failure.isEmpty()) {
        state.SkipWithError(computer.failure.toStdString().c_str());
        return;
    }
    const std::function<QByteArray(const QByteArray &)> ask = [&](const QByteArray &request) {
        return overNetwork ? computer.askOverNetwork(request) : computer.askInProcess(request);
    };
    OruLinkQuery query;
    query.question = QStringLiteral("When does the spring tide turn by the pier?");
    query.brainKeys = {computer.folder.key};
    query.maxSources = 3;
    query.responseMode = OruLinkResponseMode::evidence;
    query.maxEvidenceBytes = 2048;
    Latencies latencies;
    std::optional<OruLinkSessionKeys> keys;
    quint64 sequence = 0;
    bool refused = false;
    for (auto _ : state) {
        // A session carries a bounded number of questions; a new one is
        // opened outside the timing when it is used up.
        state.PauseTiming();
        if (!keys || sequence == OruLinkSessionBroker::kMaxQueriesPerSession) {
            keys = computer.openSession(ask);
            sequence = 0;
        }
        const QByteArray request =
            keys ? OruLinkWireFrame::make(QStringLiteral("q"), OruLinkWireKind::envelope,
                                          OruLinkProtectedKeys::sealEnvelope(query, OruLinkMessageKind::query, ++sequence,
                                                                             *keys, OruLinkDate::now()))
                       .encoded()
                 : QByteArray();
        state.ResumeTiming();
        QByteArray reply;
        latencies.time([&] { reply = ask(request); });
        refused = refused || !keys || reply.isEmpty()
                  || OruLinkWireFrame::decode(reply).kind != OruLinkWireKind::envelope;
    }
    if (refused)
        state.SkipWithError("a question was not answered");
    latencies.report(state, {50, 99});
    state.SetItemsProcessed(state.iterations());
}

} // namespace

static void BM_LinkQuestionOverTestnet(benchmark::State &state)
{
    measureQuestions(state, true);
}
BENCHMARK(BM_LinkQuestionOverTestnet)->Unit(benchmark::kMillisecond)->Iterations(200);

static void BM_LinkQuestionInProcess(benchmark::State &state)
{
    measureQuestions(state, false);
}
BENCHMARK(BM_LinkQuestionInProcess)->Unit(benchmark::kMillisecond)->Iterations(200);

ORU_QT_BENCHMARK_MAIN();
