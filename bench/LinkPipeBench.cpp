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
#include "oru/Link/LinkTransport.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Keychain.h"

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

ORU_QT_BENCHMARK_MAIN();
