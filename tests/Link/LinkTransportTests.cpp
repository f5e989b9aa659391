// The transport over the worklet pipe, against a fake worklet: framing in
// both directions, listening, phones' requests and replies, time-outs,
// closing, the pipe's end, and the seed in the keyring. One test runs a real
// child process as the worklet.
#include "LinkFakeWorklet.h"
#include "LinkTestSupport.h"

#include "oru/Link/LinkTransport.h"
#include "oru/Platform/ContinuousClock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStandardPaths>
#include <QUuid>

#include <random>

namespace LinkTransportTests {

using namespace LinkTestSupport;
using namespace std::chrono_literals;

// A 32-byte key comes out as 44 characters with its one trailing "=" and as 43 without it. The
// tests use both forms, since the transport has to read a peer key either way.
QString base64URL(const QByteArray &bytes, bool padded)
{
    QByteArray::Base64Options options = QByteArray::Base64UrlEncoding;
    if (!padded)
        options |= QByteArray::OmitTrailingEquals;
    return QString::fromLatin1(bytes.toBase64(options));
}

// What a coroutine ended with.
template<typename T>
struct Outcome
{
    // Set last, whichever way the task ended. After a link error only error is filled. After a
    // foreign exception both value and error stay empty, so tests check done and value separately.
    bool done = false;
    std::optional<T> value;
    std::optional<OruLinkError::Case> error;
};

// QCoro tasks start at once, so the awaited call has already run to its first wait when this
// returns. Callers drop the returned task. The coroutine goes on without it, and out is shared so
// that the result has somewhere to go even if the test has let go of it.
template<typename T>
QCoro::Task<void> capture(QCoro::Task<T> task, std::shared_ptr<Outcome<T>> out)
{
    try {
        out->value = co_await std::move(task);
    } catch (const OruLinkError &e) {
        out->error = e.which();
    } catch (...) {
        // A non-fatal failure, so done is still set below and a test that waits for it does not
        // hang.
        ADD_FAILURE() << "an error that is no link error escaped";
    }
    out->done = true;
}

// Unlike capture, this catches nothing. If the task throws, the flag stays false and the test sees
// a close that never finished.
QCoro::Task<void> captureVoid(QCoro::Task<void> task, std::shared_ptr<bool> done)
{
    co_await std::move(task);
    *done = true;
}

// Records the requests it is handed and answers with what it is told to.
struct RecordingHandler
{
    // Kept behind a shared pointer because the transport holds a copy of the handler while the
    // test changes answer and fail and reads the lists. Both sides must see the same state.
    struct State
    {
        QList<QByteArray> payloads;
        QList<QByteArray> peerKeys;
        std::function<QByteArray(const QByteArray &)> answer = [](const QByteArray &p) { return "re:" + p; };
        bool fail = false;
    };
    std::shared_ptr<State> state = std::make_shared<State>();

    OruLinkBareTransport::RequestHandler handler() const
    {
        // The lambda is not itself a coroutine. It passes everything by value to a static one,
        // whose frame then owns the state and the bytes. A coroutine lambda would read its capture
        // through the closure, which may be gone when it resumes.
        return [state = state](QByteArray payload, QByteArray peerKey) -> QCoro::Task<QByteArray> {
            return respond(state, std::move(payload), std::move(peerKey));
        };
    }
    static QCoro::Task<QByteArray> respond(std::shared_ptr<State> state, QByteArray payload, QByteArray peerKey)
    {
        // Recorded before the failure is thrown, so a request whose handler fails still counts as
        // one that reached the handler.
        state->payloads.append(payload);
        state->peerKeys.append(peerKey);
        if (state->fail)
            throw OruLinkError(OruLinkError::transportUnavailable);
        co_return state->answer(payload);
    }
};

// The launcher, keychain and clock are declared before the transport that is given them, so they
// are built before it and destroyed after it. Keep that order. Passing std::nullopt as the seed
// makes the transport turn to the keychain instead.
struct Rig
{
    FakeLauncher launcher;
    MemoryKeychain keychain;
    ManualClock clock;
    std::unique_ptr<OruLinkBareTransport> transport;
    RecordingHandler handler;
    int closeHandlerCalls = 0;

    explicit Rig(std::optional<QByteArray> seed = filled(0x5e, 32))
        : transport(std::make_unique<OruLinkBareTransport>(launcher, &keychain, &clock, seed))
    {
        transport->setCloseHandler([this] { ++closeHandlerCalls; });
    }

    // Valid only once a listen has started a worklet. After the pipe has ended, it must not be
    // called again until another listen has started a new one.
    FakeWorklet &worklet() { return *launcher.worklet; }

    // Does not wait for the worklet. The outcome stays open until the test delivers an answer,
    // moves the clock, cancels or ends the pipe, so each test decides what happens to the pending
    // listen.
    std::shared_ptr<Outcome<OruLinkTransportAddress>> startListening(CancelToken token = {})
    {
        auto out = std::make_shared<Outcome<OruLinkTransportAddress>>();
        capture(transport->listen(handler.handler(), token), out);
        return out;
    }

    // A transport that listens under transportKey(0x44).
    void listening()
    {
        // The ASSERT macros return only from this helper, not from the test that calls it, so the
        // test carries on after a failure here. The written commands are cleared at the end so
        // that a test counts only what follows the listen.
        auto out = startListening();
        ASSERT_TRUE(launcher.worklet);
        worklet().deliver(framed(answerTo(worklet().lastID())));
        ASSERT_TRUE(out->done && out->value) << (out->error ? OruLinkError::name(*out->error) : "");
        worklet().written.clear();
    }

    // Starts a close and returns its flag. The flag is already true when the close had nothing to
    // wait for, and otherwise turns true once the close has been answered or has timed out.
    std::shared_ptr<bool> closing()
    {
        auto done = std::make_shared<bool>(false);
        captureVoid(transport->close(), done);
        return done;
    }
};

TEST(LinkPipe, CommandsAreLengthPrefixedJsonWithinTheirLimits)
{
    OruLinkPipeCommand command;
    command.id = QStringLiteral("0b6f2b9e-2f7c-4b43-9c1e-6a1f0e4d5c3b");
    command.op = QStringLiteral("reply");
    command.callID = QStringLiteral("c");
    command.payload = QStringLiteral("AAAA");
    const QByteArray frame = command.frame();
    // The prefix is four bytes, most significant first, and counts the body without itself.
    // Writing three zero bytes and one char works only because this body is far shorter than 256
    // bytes.
    EXPECT_EQ(frame.left(4), QByteArray::fromHex("000000") + char(frame.size() - 4));
    const Json::Value json = Json::parse(frame.mid(4));
    EXPECT_EQ(json.size(), 4u) << "absent fields are left out";
    EXPECT_EQ(json.at("op"), "reply");

    // The payload is written as the writer would, escapes included.
    for (const QString &text : {QStringLiteral("AAAA+/=="), QStringLiteral("a\"b\\c\n\u00e9"), QString()}) {
        // The three texts are plain base64, text with a quote, a backslash, a line break and a
        // non-ASCII letter, and an empty string. Each must survive being written and parsed again.
        OruLinkPipeCommand withPayload = command;
        withPayload.payload = text;
        withPayload.timeoutMs = 5;
        const Json::Value parsed = Json::parse(withPayload.json());
        EXPECT_EQ(Json::toQString(parsed.at("payload")), text);
        EXPECT_EQ(parsed.at("timeoutMs"), 5);
        // Five keys even for the empty text: a payload that is set but empty is still written,
        // unlike a field that was never set.
        EXPECT_EQ(parsed.size(), 5u);
    }

    // 200,704 bytes of JSON is the largest command.
    const qsizetype base = command.json().size() - 4;
    // base is the size of the JSON with an empty payload, as the four characters of "AAAA" were
    // taken off. Each "A" adds one byte, so this body is exactly 200,704 bytes, and the one built
    // two lines below is a byte longer and refused.
    command.payload = QString(200704 - base, QLatin1Char('A'));
    EXPECT_EQ(command.frame().size(), 200704 + 4);
    command.payload = QString(200705 - base, QLatin1Char('A'));
    EXPECT_EQ(linkCaseOf([&] { command.frame(); }), OruLinkError::invalidWireMessage);
}

TEST(LinkPipe, MessagesDecodeFieldByField)
{
    struct Row
    {
        const char *body;
        bool decodes;
    };
    // Null counts as an absent field and unknown keys are ignored, but a known key of the wrong
    // type makes the whole message undecodable. So does a body that is not an object or is cut
    // short.
    const Row rows[] = {
        {"{}", true},
        {R"({"id":"a","ok":false,"error":"x","unknown":[1]})", true},
        {R"({"id":null,"ok":null})", true},
        {R"({"ok":"true"})", false},
        {R"({"id":7})", false},
        {R"({"payload":{}})", false},
        {"[]", false},
        {"\"text\"", false},
        {"{", false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.body);
        EXPECT_EQ(OruLinkPipeMessage::decode(row.body).has_value(), row.decodes);
    }
    EXPECT_EQ(*OruLinkPipeMessage::decode("{}"), OruLinkPipeMessage{});
    // A payload in plain base64 is read straight from the body; anything else as text.
    const auto lifted = *OruLinkPipeMessage::decode(R"({"payload":"AAAA","event":"request"})");
    // Four base64 characters stand for three bytes, and "A" is the value 0, so "AAAA" is three
    // zero bytes. The text field stays empty, so a reader has to look at the lifted bytes first.
    EXPECT_EQ(lifted.liftedPayload, QByteArray(3, '\0'));
    EXPECT_EQ(lifted.payload, QString());
    // The escaped slash means that the bytes in the body are not yet the base64 text, so the
    // payload has to go through the JSON parser and arrives as text.
    const auto escaped = *OruLinkPipeMessage::decode(R"({"payload":"AA\/A"})");
    EXPECT_FALSE(escaped.liftedPayload);
    EXPECT_EQ(escaped.payload, QStringLiteral("AA/A"));
    // Lifting the first payload must not hide a second one of the wrong type: the duplicate key is
    // still checked and the message refused.
    EXPECT_FALSE(OruLinkPipeMessage::decode(R"({"payload":"AAAA","payload":5})"));
    const auto message = *OruLinkPipeMessage::decode(R"({"id":null,"ok":false,"event":"request"})");
    EXPECT_FALSE(message.id);
    EXPECT_EQ(message.ok, false);
    EXPECT_EQ(message.event, QStringLiteral("request"));
}

TEST(LinkTransport, ListenStartsTheWorkletAndReturnsItsAddress)
{
    Rig rig;
    auto out = rig.startListening();
    // No event loop has run yet: the listen starts the worklet and writes its command before it
    // first waits.
    ASSERT_EQ(rig.launcher.starts, 1);
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::running);
    const Json::Value listen = rig.worklet().lastCommand();
    EXPECT_EQ(listen.at("op"), "listen");
    EXPECT_EQ(listen.at("seed"), filled(0x5e, 32).toBase64().toStdString());
    const QString id = Json::toQString(listen.at("id"));
    // QUuid reads upper and lower case alike but writes lower case, so the round trip gives the
    // same text only if the id was lower-case and without braces. Text that is no UUID becomes the
    // null UUID and differs too.
    EXPECT_EQ(id, QUuid::fromString(id).toString(QUuid::WithoutBraces)) << "a lower-case UUID";
    // The three are op, seed and id. Anything more would be a field that should have been left
    // out.
    EXPECT_EQ(listen.size(), 3u);
    EXPECT_FALSE(out->done);
    EXPECT_EQ(rig.transport->pendingCount(), 1);

    rig.worklet().deliver(framed(answerTo(id)));
    ASSERT_TRUE(out->done);
    ASSERT_TRUE(out->value);
    EXPECT_EQ(out->value->publicKey, transportKey(0x44));
    EXPECT_EQ(out->value->protocolName, QStringLiteral("pear-hyperdht-v1"));
    EXPECT_TRUE(rig.transport->isListening());
    EXPECT_EQ(rig.transport->pendingCount(), 0);
    EXPECT_EQ(rig.keychain.count(), 0) << "a supplied seed leaves the keyring alone";
}

TEST(LinkTransport, ListenFailuresRemoveTheHandlerAndKeepTheWorklet)
{
    // Each answer carries the right id, so it does settle the listen. What fails is its content:
    // ok has to be present and true, and the key has to decode to exactly 32 bytes.
    struct Row
    {
        const char *what;
        std::function<Json::Value(const QString &id)> answer;
    };
    const Row rows[] = {
        {"ok false", [](const QString &id) { return answerTo(id, false); }},
        {"ok absent", [](const QString &id) { return answerTo(id, std::nullopt); }},
        {"no public key", [](const QString &id) { return answerTo(id, true, QByteArray()); }},
        {"a 31-byte key", [](const QString &id) { return answerTo(id, true, filled(1, 31)); }},
        {"a 33-byte key", [](const QString &id) { return answerTo(id, true, filled(1, 33)); }},
        {"a key that is not base64", [](const QString &id) {
             Json::Value v = answerTo(id);
             v["publicKey"] = "not base64!";
             return v;
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig;
        auto out = rig.startListening();
        rig.worklet().deliver(framed(row.answer(rig.worklet().lastID())));
        ASSERT_TRUE(out->done);
        EXPECT_EQ(out->error, OruLinkError::transportUnavailable);
        EXPECT_FALSE(rig.transport->isListening());
        EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::running);
        // A later listen reuses the running worklet.
        rig.listening();
        EXPECT_EQ(rig.launcher.starts, 1);
    }
}

TEST(LinkTransport, ListenRefusals)
{
    {
        SCOPED_TRACE("the worklet's script is missing");
        Rig rig;
        rig.launcher.missing = true;
        auto out = rig.startListening();
        // No answer is delivered, so the error must already be there when the call returns.
        EXPECT_EQ(out->error, OruLinkError::transportUnavailable);
        EXPECT_FALSE(rig.transport->isListening());
        EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::idle);
    }
    {
        SCOPED_TRACE("a supplied seed of 16 bytes");
        Rig rig(filled(1, 16));
        EXPECT_EQ(rig.startListening()->error, OruLinkError::transportUnavailable);
        EXPECT_FALSE(rig.transport->isListening());
    }
    {
        SCOPED_TRACE("a keyring seed of 16 bytes");
        Rig rig(std::nullopt);
        // A bad seed from the keyring is reported as a storage error, while a bad seed handed in
        // by the caller, as above, is transportUnavailable.
        rig.keychain.write(OruLinkKeys::kTransportService, OruLinkPipe::kSeedAccount, filled(1, 16));
        EXPECT_EQ(rig.startListening()->error, OruLinkError::storage);
    }
    {
        SCOPED_TRACE("no answer within 65 seconds");
        Rig rig;
        auto out = rig.startListening();
        // The two steps test both sides of the limit: at 64 seconds the listen still waits, and at
        // 64 + 1 = 65 it has failed.
        rig.clock.advance(64s);
        EXPECT_FALSE(out->done);
        rig.clock.advance(1s);
        EXPECT_EQ(out->error, OruLinkError::transportUnavailable);
        EXPECT_EQ(rig.transport->pendingCount(), 0);
        // The answer that comes late is taken as an event and dropped.
        rig.worklet().deliver(framed(answerTo(rig.worklet().lastID())));
        EXPECT_FALSE(rig.transport->isListening());
    }
    {
        SCOPED_TRACE("the caller gives up");
        Rig rig;
        CancelSource source;
        auto out = rig.startListening(source.token());
        // Cancelling settles the listen inside this call, so the error, the pending count and the
        // sleeping time-out can be checked right after it.
        source.cancel();
        EXPECT_EQ(out->error, OruLinkError::cancelled);
        EXPECT_EQ(rig.transport->pendingCount(), 0);
        EXPECT_EQ(rig.clock.pendingSleepers(), 0) << "its time-out is disarmed too";
    }
    {
        SCOPED_TRACE("the frame cannot be written");
        Rig rig;
        rig.launcher.missing = false;
        // The first listen is answered with ok false, which leaves a running worklet and no
        // handler. The second listen therefore gets as far as writing its command, and there the
        // write fails.
        auto first = rig.startListening();
        rig.worklet().deliver(framed(answerTo(rig.worklet().lastID(), false)));
        rig.worklet().failWrites = true;
        EXPECT_EQ(rig.startListening()->error, OruLinkError::transportUnavailable);
        // A command that could not be written must not stay on the waiting list, where no answer
        // would ever settle it.
        EXPECT_EQ(rig.transport->pendingCount(), 0);
    }
}

TEST(LinkTransport, ASecondListenIsRefusedAndTheFirstHandlerStays)
{
    Rig rig;
    rig.listening();
    RecordingHandler other;
    auto second = std::make_shared<Outcome<OruLinkTransportAddress>>();
    capture(rig.transport->listen(other.handler()), second);
    EXPECT_EQ(second->error, OruLinkError::transportUnavailable);
    // Sent after the refusal, to show that the refused listen did not put its own handler in the
    // place of the first.
    rig.worklet().deliver(framed(requestEvent("hello", base64URL(transportKey(0x33), true))));
    EXPECT_EQ(rig.handler.state->payloads, QList<QByteArray>{"hello"});
    EXPECT_TRUE(other.state->payloads.isEmpty());
}

TEST(LinkTransport, KeyringSeedIsMadeOnceAndKept)
{
    Rig rig(std::nullopt);
    rig.listening();
    const auto stored = rig.keychain.read(OruLinkKeys::kTransportService, OruLinkPipe::kSeedAccount);
    ASSERT_TRUE(stored.found());
    EXPECT_EQ(stored.value.size(), 32);
    // After the pipe ends, a new listen starts a new worklet with the kept seed
    // and does not go back to the keyring.
    rig.worklet().end();
    // From here a look into the keyring would make the listen fail. That it succeeds with the same
    // seed shows that the transport kept the seed in memory.
    rig.keychain.setFailing(true);
    auto out = rig.startListening();
    EXPECT_EQ(rig.launcher.starts, 2);
    EXPECT_EQ(rig.worklet().lastCommand().at("seed"), stored.value.toBase64().toStdString());
    rig.worklet().deliver(framed(answerTo(rig.worklet().lastID())));
    EXPECT_TRUE(out->value);
}

TEST(LinkTransportSeed, LoadOrCreate)
{
    const QString service = QString::fromLatin1(OruLinkKeys::kTransportService);
    const QString account = QString::fromLatin1(OruLinkPipe::kSeedAccount);
    {
        MemoryKeychain keychain;
        const QByteArray made = loadOrCreateTransportSeed(keychain);
        EXPECT_EQ(made.size(), 32);
        // The second call finds what the first one stored. Without the stored copy it would make
        // another random seed, and the transport's address would change.
        EXPECT_EQ(loadOrCreateTransportSeed(keychain), made);
    }
    {
        SCOPED_TRACE("an older keyring's seed is copied, not moved");
        MemoryKeychain keychain;
        MemoryKeychain legacy;
        legacy.write(service, account, filled(7, 32));
        EXPECT_EQ(loadOrCreateTransportSeed(keychain, &legacy), filled(7, 32));
        EXPECT_EQ(keychain.read(service, account).value, filled(7, 32));
        EXPECT_TRUE(legacy.read(service, account).found());
    }
    {
        SCOPED_TRACE("an older seed of the wrong size is not used");
        MemoryKeychain keychain;
        MemoryKeychain legacy;
        legacy.write(service, account, filled(7, 31));
        const QByteArray made = loadOrCreateTransportSeed(keychain, &legacy);
        EXPECT_EQ(made.size(), 32);
        // Guards against filling up the short seed to 32 bytes. A new random seed matches these 31
        // bytes with negligible chance.
        EXPECT_NE(made.left(31), filled(7, 31));
    }
    {
        MemoryKeychain keychain;
        // A seed of the wrong size in the current keyring is an error and is not replaced by a new
        // one, unlike the wrong-sized seed in the older keyring above.
        keychain.write(service, account, filled(1, 33));
        EXPECT_EQ(linkCaseOf([&] { loadOrCreateTransportSeed(keychain); }), OruLinkError::storage);
        keychain.setFailing(true);
        EXPECT_EQ(linkCaseOf([&] { loadOrCreateTransportSeed(keychain); }), OruLinkError::storage);
    }
}

TEST(LinkTransport, FramesAreCutFromTheStreamWhateverTheChunks)
{
    Rig rig;
    rig.listening();
    const QString key = base64URL(transportKey(0x33), true);
    const QByteArray one = framed(requestEvent("one", key, QStringLiteral("c1")));
    const QByteArray two = framed(requestEvent("two", key, QStringLiteral("c2")));
    const QByteArray three = framed(requestEvent("three", key, QStringLiteral("c3")));

    rig.worklet().deliver(one + two);
    // Three bytes are less than the four-byte prefix, so not even the length is known. Ten more
    // complete the prefix and bring part of the body. All 13 bytes stay buffered until the rest
    // arrives.
    rig.worklet().deliver(three.left(3));
    rig.worklet().deliver(three.mid(3, 10));
    EXPECT_EQ(rig.handler.state->payloads, (QList<QByteArray>{"one", "two"}));
    EXPECT_EQ(rig.transport->bufferedBytes(), 13);
    rig.worklet().deliver(three.mid(13));
    EXPECT_EQ(rig.handler.state->payloads, (QList<QByteArray>{"one", "two", "three"}));
    EXPECT_EQ(rig.transport->bufferedBytes(), 0);

    // Undecodable bodies and "{}" are dropped; what follows is still read.
    rig.worklet().deliver(framed(QByteArray("{not json")) + framed(QByteArray("{}")) + framed(QByteArray("[1]"))
                          + framed(requestEvent("four", key)));
    // Three of the frames before "four" carry nothing to handle, so the count rises only from 3 to
    // 4, and none of them ends the session.
    EXPECT_EQ(rig.handler.state->payloads.size(), 4);
    EXPECT_EQ(rig.handler.state->payloads.last(), "four");
    EXPECT_EQ(rig.closeHandlerCalls, 0);

    // An empty chunk empties the buffer.
    rig.worklet().deliver(one.left(4));
    // A whole prefix without its body is not consumed: the length stays in the buffer with the
    // message it belongs to.
    EXPECT_EQ(rig.transport->bufferedBytes(), 4);
    rig.worklet().deliver(QByteArray());
    EXPECT_EQ(rig.transport->bufferedBytes(), 0);
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::running);
}

TEST(LinkTransport, TheLargestMessageAndTheFullBufferAreAccepted)
{
    Rig rig;
    rig.listening();
    // A message body of exactly 200,704 bytes: a request padded with an unknown key.
    Json::Value padded = requestEvent("big", base64URL(transportKey(0x33), false));
    padded["pad"] = "";
    // The key is first added with an empty text so that the measured size already includes it and
    // its quotes. Each "p" then adds one byte, up to exactly 200,704.
    padded["pad"] = std::string(size_t(200704 - Json::write(padded).size()), 'p');
    const QByteArray largest = framed(padded);
    ASSERT_EQ(largest.size(), 200704 + 4);
    // Two of them and a tail fill the buffer to exactly 401,408 bytes.
    rig.worklet().deliver(largest.left(200000));
    // A frame is 200,708 bytes. The second chunk brings the 708 bytes still missing from the first
    // message and 200,700 of the next, so 200,000 + 201,408 = 401,408 bytes are there at once, the
    // most the buffer may hold.
    rig.worklet().deliver(largest.mid(200000) + largest.left(401408 - 200000 - (largest.size() - 200000)));
    EXPECT_EQ(rig.handler.state->payloads, QList<QByteArray>{"big"});
    // Starts at 401,408 - 200,708 = 200,700, the point where the chunk before stopped, and so
    // delivers the last 8 bytes of the second message.
    rig.worklet().deliver(largest.mid(401408 - largest.size()));
    EXPECT_EQ(rig.handler.state->payloads, (QList<QByteArray>{"big", "big"}));
    EXPECT_EQ(rig.closeHandlerCalls, 0);
}

TEST(LinkTransport, AMessageOverTheCapEndsThePipeSessionCleanly)
{
    struct Row
    {
        const char *what;
        std::function<void(FakeWorklet &)> send;
    };
    const QByteArray good = framed(requestEvent("lost", base64URL(transportKey(0x33), true)));
    const Row rows[] = {
        {"length 0", [&](FakeWorklet &w) { w.deliver(QByteArray(4, '\0') + good); }},
        {"length 1", [&](FakeWorklet &w) { w.deliver(QByteArray::fromHex("00000001") + "x" + good); }},
        {"length 200,705", [&](FakeWorklet &w) { w.deliver(QByteArray::fromHex("00031001") + good); }},
        {"length 4 GiB - 1", [&](FakeWorklet &w) { w.deliver(QByteArray::fromHex("ffffffff") + good); }},
        {"a buffer past 401,408 bytes",
         [&](FakeWorklet &w) {
             // A declared length within the limit whose bytes never stop coming.
             w.deliver(QByteArray::fromHex("00031000") + QByteArray(200000, 'x'));
             // 4 + 200,000 + 201,405 = 401,409 bytes, one more than the buffer may hold.
             w.deliver(QByteArray(201405, 'x'));
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig;
        rig.listening();
        // A reply waiting for the worklet's answer fails with the session.
        rig.worklet().deliver(framed(requestEvent("first", base64URL(transportKey(0x33), true))));
        EXPECT_EQ(rig.transport->pendingCount(), 1);
        // A QPointer held apart from the launcher, since the launcher's own may change when the
        // session ends. It turns null if the object is destroyed, so the check below never reads a
        // dead worklet.
        const QPointer<FakeWorklet> worklet = rig.launcher.worklet;
        row.send(*worklet);
        // The well-formed request "lost" behind the bad length must not reach the handler: after a
        // broken length the transport cannot trust where a message begins.
        EXPECT_EQ(rig.handler.state->payloads, QList<QByteArray>{"first"}) << "nothing behind the bad length is read";
        EXPECT_EQ(rig.transport->pendingCount(), 0);
        EXPECT_EQ(rig.transport->bufferedBytes(), 0);
        EXPECT_LE(rig.transport->bufferedBytes(), OruLinkPipe::kMaxBufferedBytes);
        EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::idle);
        EXPECT_FALSE(rig.transport->isListening());
        EXPECT_TRUE(worklet && worklet->terminated);
        EXPECT_EQ(rig.closeHandlerCalls, 1) << "the host listens again with a fresh worklet";
        // The rig listens once more on the same transport, which shows that the old handler and
        // buffer do not stand in the way of a new session.
        rig.listening();
        EXPECT_EQ(rig.launcher.starts, 2);
    }
}

TEST(LinkTransport, MutatedStreamsNeverHoldMoreThanTheCap)
{
    // A fixed start value, so a failing round comes up again on the next run.
    std::mt19937 random(2026);
    const QString key = base64URL(transportKey(0x33), false);
    QByteArray genuine;
    // Six requests with payloads of 1, 998, 1,995, 2,992, 3,989 and 4,986 bytes, so damage can
    // strike prefixes and bodies of different lengths.
    for (int i = 0; i < 6; ++i)
        genuine += framed(requestEvent(QByteArray(1 + i * 997, char('a' + i)), key, QStringLiteral("c%1").arg(i)));
    int handled = 0;
    int ended = 0;
    for (int round = 0; round < 150; ++round) {
        Rig rig;
        rig.listening();
        QByteArray stream = genuine;
        // Zero to four bytes are overwritten, depending on the round. Every fifth round changes
        // nothing, and a random byte may also happen to equal the old one.
        for (int e = 0; e < round % 5; ++e) {
            const auto at = std::uniform_int_distribution<qsizetype>(0, stream.size() - 1)(random);
            stream[at] = char(random());
        }
        if (round % 7 == 0)
            stream += QByteArray::fromHex("00030fff") + QByteArray(300000, 'z'); // a message that never ends
        qsizetype at = 0;
        // The worklet is checked as well as the position, because the session may end in the
        // middle of the stream and a delivery needs a live worklet. mid() cuts the last chunk to
        // what is left.
        while (at < stream.size() && rig.launcher.worklet) {
            const auto size = std::uniform_int_distribution<qsizetype>(1, 70000)(random);
            rig.worklet().deliver(stream.mid(at, size));
            at += size;
            // Checked after every chunk and not only at the end, since the buffer is emptied when
            // a session ends and a passing excess would go unseen.
            ASSERT_LE(rig.transport->bufferedBytes(), OruLinkPipe::kMaxBufferedBytes);
            if (rig.transport->carrier() != OruLinkBareTransport::Carrier::running)
                break;
        }
        handled += int(rig.handler.state->payloads.size());
        ended += rig.closeHandlerCalls;
        EXPECT_LE(rig.closeHandlerCalls, 1);
    }
    // The 30 rounds with no changed bytes give six requests each, 180 in all, which is already
    // above the bound.
    EXPECT_GT(handled, 150) << "requests before a damaged spot are still answered";
    // The long tail is added in 22 of the 150 rounds (0, 7, up to 147). The rest of the margin
    // comes from damaged prefixes.
    EXPECT_GT(ended, 20) << "broken framing ends the pipe session";
}

TEST(LinkTransport, RequestsReachTheHandlerAndRepliesGoBack)
{
    Rig rig;
    rig.listening();
    // Answers with only the start of the payload. Sent back whole, the largest one would be 3 +
    // 131,072 = 131,075 bytes, over the limit for an answer, and the reply would carry an error
    // instead.
    rig.handler.state->answer = [](const QByteArray &p) { return "re:" + p.left(16); };
    const QByteArray largest(131072, 'q');
    struct Row
    {
        const char *what;
        QByteArray payload;
        QString peerKey;
        bool handled;
    };
    // The peer key may be in either base64 alphabet, with or without padding, but must decode to
    // 32 bytes. The payload must have between 1 and 131,072 bytes.
    const Row rows[] = {
        {"padded base64url key", "a", base64URL(transportKey(0x33), true), true},
        {"unpadded base64url key", "b", base64URL(transportKey(0x33), false), true},
        {"standard base64 key", "c", QString::fromLatin1(transportKey(0x33).toBase64()), true},
        {"the largest payload", largest, base64URL(transportKey(0x33), false), true},
        {"a 31-byte key", "d", base64URL(filled(3, 31), false), false},
        {"a 33-byte key", "e", base64URL(filled(3, 33), false), false},
        {"an empty payload", "", base64URL(transportKey(0x33), false), false},
        {"a payload of 131,073 bytes", QByteArray(131073, 'q'), base64URL(transportKey(0x33), false), false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        // The rows share one rig, so what the last row left is cleared first. It also means that a
        // dropped request must not disturb the ones that follow.
        rig.handler.state->payloads.clear();
        rig.worklet().written.clear();
        rig.worklet().deliver(framed(requestEvent(row.payload, row.peerKey, QStringLiteral("call-x"))));
        if (!row.handled) {
            EXPECT_TRUE(rig.handler.state->payloads.isEmpty());
            EXPECT_TRUE(rig.worklet().written.isEmpty()) << "no reply to what is dropped";
            continue;
        }
        ASSERT_EQ(rig.handler.state->payloads, QList<QByteArray>{row.payload});
        EXPECT_EQ(rig.handler.state->peerKeys.last(), transportKey(0x33));
        ASSERT_EQ(rig.worklet().written.size(), 1);
        const Json::Value reply = rig.worklet().lastCommand();
        EXPECT_EQ(reply.at("op"), "reply");
        EXPECT_EQ(reply.at("callID"), "call-x");
        // The reply's payload is in standard, padded base64, whatever form the peer key came in.
        EXPECT_EQ(reply.at("payload"), ("re:" + row.payload.left(16)).toBase64().toStdString());
        // The worklet's answer to the reply settles it.
        rig.worklet().deliver(framed(answerTo(rig.worklet().lastID(), true, QByteArray())));
        EXPECT_EQ(rig.transport->pendingCount(), 0);
    }

    // Malformed events are dropped without a reply.
    rig.worklet().written.clear();
    Json::Value noCall = requestEvent("x", base64URL(transportKey(0x33), true));
    // Without a callID a reply could not be matched to its request, so the handler is not asked at
    // all.
    noCall.erase("callID");
    Json::Value otherEvent = requestEvent("x", base64URL(transportKey(0x33), true));
    otherEvent["event"] = "ping";
    Json::Value badPayload = requestEvent("x", base64URL(transportKey(0x33), true));
    // "eA" is the text "x" in base64 without its "==". The padding may be left out of a peer key
    // but not out of a payload.
    badPayload["payload"] = "eA";
    for (const Json::Value &event : {noCall, otherEvent, badPayload})
        rig.worklet().deliver(framed(event));
    EXPECT_TRUE(rig.worklet().written.isEmpty());
}

TEST(LinkTransport, EmptyOversizedOrFailedAnswersAreSentAsInvalidResponse)
{
    struct Row
    {
        const char *what;
        std::function<void(RecordingHandler::State &)> set;
        bool payload;
    };
    // The first two rows lie on either side of the 131,072-byte limit. The other two show that an
    // empty answer and a thrown link error end in the same reply, so the caller on the far side
    // still hears back.
    const Row rows[] = {
        {"131,072 bytes", [](auto &s) { s.answer = [](const QByteArray &) { return QByteArray(131072, 'r'); }; }, true},
        {"131,073 bytes", [](auto &s) { s.answer = [](const QByteArray &) { return QByteArray(131073, 'r'); }; }, false},
        {"nothing", [](auto &s) { s.answer = [](const QByteArray &) { return QByteArray(); }; }, false},
        {"a failure", [](auto &s) { s.fail = true; }, false},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.what);
        Rig rig;
        rig.listening();
        row.set(*rig.handler.state);
        rig.worklet().deliver(framed(requestEvent("q", base64URL(transportKey(0x33), true))));
        const Json::Value reply = rig.worklet().lastCommand();
        // A reply carries either a payload or an error, never both and never neither.
        EXPECT_EQ(reply.contains("payload"), row.payload);
        EXPECT_EQ(reply.contains("error"), !row.payload);
        if (!row.payload) {
            EXPECT_EQ(reply.at("error"), "invalid-response");
        }
    }
}

TEST(LinkTransport, CloseStopsTheWorkletAndFailsWhatWaits)
{
    Rig rig;
    EXPECT_TRUE(*rig.closing()) << "closing when idle returns at once";
    rig.listening();
    const QPointer<FakeWorklet> worklet = rig.launcher.worklet;
    rig.worklet().deliver(framed(requestEvent("q", base64URL(transportKey(0x33), true))));
    EXPECT_EQ(rig.transport->pendingCount(), 1) << "the reply waits for its answer";

    auto done = rig.closing();
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::stopping);
    // The close resumes the worklet although nothing suspended it here: it does so without looking
    // at whether that is needed.
    EXPECT_EQ(worklet->resumes, 1);
    EXPECT_EQ(worklet->lastCommand().at("op"), "close");
    // The second close does not wait for the first one, so its return does not mean that the
    // worklet has stopped. Only the first flag tells that.
    EXPECT_TRUE(*rig.closing()) << "a second close right after returns at once";
    EXPECT_FALSE(*done);
    // lastID() still belongs to the first close, as the second one wrote no command. This answer
    // is what lets the first close finish.
    worklet->deliver(framed(answerTo(worklet->lastID(), true, QByteArray())));
    ASSERT_TRUE(*done);
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::idle);
    EXPECT_EQ(rig.transport->pendingCount(), 0);
    EXPECT_FALSE(rig.transport->isListening());
    EXPECT_TRUE(worklet->pipeClosed);
    EXPECT_TRUE(worklet->terminated);
    // The close handler reports only an end that the host did not ask for. Calling it here would
    // make a host that listens again from it undo its own close.
    EXPECT_EQ(rig.closeHandlerCalls, 0);
}

TEST(LinkTransport, ThePipeEndingDuringACloseLeavesTheCloseToFinish)
{
    Rig rig;
    rig.listening();
    const QPointer<FakeWorklet> worklet = rig.launcher.worklet;
    auto done = rig.closing();
    // The close has already taken over the clean-up, so the pipe's end must neither finish it
    // early nor count as a lost session. With no answer to come, the close runs into its time-out,
    // which has passed after 2 seconds.
    worklet->end();
    EXPECT_FALSE(*done);
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::stopping);
    rig.clock.advance(2s);
    EXPECT_TRUE(*done);
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::idle);
    EXPECT_EQ(rig.closeHandlerCalls, 0);
}

TEST(LinkTransport, ThePipeEndingWhileListeningFailsTheListenAndCallsTheCloseHandler)
{
    Rig rig;
    auto out = rig.startListening();
    rig.worklet().end();
    ASSERT_TRUE(out->done);
    EXPECT_EQ(out->error, OruLinkError::transportUnavailable);
    EXPECT_FALSE(rig.transport->isListening());
    EXPECT_EQ(rig.transport->carrier(), OruLinkBareTransport::Carrier::idle);
    // Called although the listen never succeeded, so the host hears of the lost pipe both through
    // the error and through the handler.
    EXPECT_EQ(rig.closeHandlerCalls, 1);
    // The listen's 65-second time-out must go with it, or it would fire later for a request that
    // no longer exists.
    EXPECT_EQ(rig.clock.pendingSleepers(), 0);
}

TEST(LinkTransport, SuspendAndResumeOnlyWhileRunning)
{
    Rig rig;
    // Nothing is running yet, so these two calls do nothing and are not remembered for later: the
    // counts below are 1 and not 2.
    rig.transport->suspend();
    rig.transport->resume();
    rig.listening();
    rig.transport->suspend();
    rig.transport->resume();
    EXPECT_EQ(rig.worklet().suspends, 1);
    EXPECT_EQ(rig.worklet().resumes, 1);
}

TEST(LinkTransport, AListenDuringACloseGetsNoWorklet)
{
    Rig rig;
    rig.listening();
    auto done = rig.closing();
    // Still listening while the close waits: refused at once.
    EXPECT_EQ(rig.startListening()->error, OruLinkError::transportUnavailable);
    // Nobody answers the close, so it ends by its time-out. The refused listen left nothing queued
    // that would start a second worklet afterwards.
    rig.clock.advance(2s);
    ASSERT_TRUE(*done);
    EXPECT_EQ(rig.launcher.starts, 1);
}

// Spins the event loop until done() holds (a child process answers through it).
bool spinUntil(const std::function<bool()> &done)
{
    // Gives up after 20 seconds, so a child that never answers makes the test fail instead of
    // hanging the run.
    QElapsedTimer waited;
    waited.start();
    while (!done() && waited.elapsed() < 20000)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    // Asked once more after the loop, so that a condition met by the last events still counts and
    // a time-out returns false.
    return done();
}

// A transport over a real child process, listening.
struct ProcessRig
{
    // The launcher and the keychain come before the transport because its initializer uses them.
    // No manual clock is passed, as these tests wait in real time through the event loop.
    OruLinkProcessLauncher launcher;
    MemoryKeychain keychain;
    OruLinkBareTransport transport{launcher, &keychain, nullptr, filled(9, 32)};
    RecordingHandler handler;
    int closeHandlerCalls = 0;
    std::shared_ptr<Outcome<OruLinkTransportAddress>> listened = std::make_shared<Outcome<OruLinkTransportAddress>>();

    // findExecutable looks the program up in the PATH and gives an empty string if it is not
    // there. The constructor returns only when the listen has ended or the wait has run out. It
    // uses EXPECT because the ASSERT macros cannot be used in a constructor.
    ProcessRig(const QString &program, const QStringList &arguments)
        : launcher(QStandardPaths::findExecutable(program), arguments)
    {
        transport.setCloseHandler([this] { ++closeHandlerCalls; });
        capture(transport.listen(handler.handler()), listened);
        EXPECT_TRUE(spinUntil([this] { return listened->done; }));
    }
};

// A real child process as the worklet: `cat` sends every command back, so
// each answer carries the command's own id and no "ok".
TEST(LinkProcessWorklet, ARealChildProcessCarriesTheFrames)
{
    ProcessRig rig(QStringLiteral("cat"), {});
    // The echoed command answered the listen, without "ok" true.
    EXPECT_EQ(rig.listened->error, OruLinkError::transportUnavailable);
    // The refused listen leaves the child running, so the close below has a live process to stop.
    EXPECT_EQ(rig.transport.carrier(), OruLinkBareTransport::Carrier::running);

    auto done = std::make_shared<bool>(false);
    captureVoid(rig.transport.close(), done);
    // The end of the close comes through the event loop, unlike in the tests with the fake
    // worklet, so the flag cannot be read right after the call.
    EXPECT_TRUE(spinUntil([&] { return *done; }));
    EXPECT_EQ(rig.transport.carrier(), OruLinkBareTransport::Carrier::idle);
    EXPECT_EQ(rig.closeHandlerCalls, 0);
    MemoryKeychain keychain;
    RecordingHandler handler;

    OruLinkProcessLauncher missing(QStringLiteral("/nonexistent/oru-link-worklet"), {});
    OruLinkBareTransport nowhere(missing, &keychain, nullptr, filled(9, 32));
    auto refused = std::make_shared<Outcome<OruLinkTransportAddress>>();
    capture(nowhere.listen(handler.handler()), refused);
    // Read without spinning the event loop: a program that cannot be started fails the listen
    // inside the call itself.
    EXPECT_EQ(refused->error, OruLinkError::transportUnavailable);
}

TEST(LinkProcessWorklet, AChildThatExitsEndsThePipe)
{
    // The shell waits for one byte, so it exits only after the listen command has begun to arrive.
    // It never answers, and the listen fails because the pipe ends.
    ProcessRig rig(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("head -c 1 >/dev/null; exit 3")});
    EXPECT_EQ(rig.listened->error, OruLinkError::transportUnavailable);
    // The constructor stops spinning as soon as the listen has failed, which may be before the
    // close handler is called, so the test waits for that separately.
    EXPECT_TRUE(spinUntil([&] { return rig.closeHandlerCalls == 1; }));
    EXPECT_EQ(rig.transport.carrier(), OruLinkBareTransport::Carrier::idle);
}

} // namespace LinkTransportTests
