/*
 * Talks to a helper process over its standard input and output in frames: a four-byte length,
 * highest byte first, then a JSON object. send stores a waiter in m_pending and its timer in
 * m_timeouts under the command's id; whatever settles the request first takes both out, so later
 * outcomes find nothing. Incoming chunks pass through consume, decode and route, which wakes a
 * waiter or hands a phone's request to the handler. m_carrier goes from idle to running in
 * startWorklet and back in tearDown, with stopping in between only during close.
 */
#include "oru/Link/LinkTransport.h"

#include "oru/Link/LinkCoding.h"
#include "oru/Link/LinkRecords.h"
#include "oru/Link/LinkWireFrame.h"
#include "oru/Platform/ContinuousClock.h"
#include "oru/Platform/Json.h"
#include "oru/Platform/Keychain.h"
#include "oru/Platform/Log.h"

#include <algorithm>

#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

const QLoggingCategory &transportLog()
{
    return Log::category(Log::kAppSubsystem, "link-transport");
}

[[noreturn]] void transportRefuses(OruLinkError::Case which)
{
    throw OruLinkError(which);
}

// Padded standard base64 and nothing else; nullopt otherwise.
std::optional<QByteArray> strictPipeBase64(const QString &text)
{
    try {
        return Json::base64Bytes(Json::Value(text.toStdString()));
    } catch (const Json::TypeError &) {
        return std::nullopt;
    }
}

// A phone's key as the worklet writes it: base64url, with or without "=".
std::optional<QByteArray> peerKeyBytes(QString text)
{
    // A 32-byte key without padding has 43 characters; 43 % 4 is 3, so one "=" brings it to 44.
    // Standard base64 passes through unchanged, and text that padding cannot repair is refused by
    // the strict decoder.
    text.replace(QLatin1Char('-'), QLatin1Char('+')).replace(QLatin1Char('_'), QLatin1Char('/'));
    while (text.size() % 4 != 0)
        text.append(QLatin1Char('='));
    return strictPipeBase64(text);
}

// The fresh id is what route matches an answer by, so each command needs its own.
OruLinkPipeCommand commandOf(const char *op)
{
    OruLinkPipeCommand command;
    command.id = freshLowercaseUUID();
    command.op = QString::fromLatin1(op);
    return command;
}

} // namespace

// ---------------------------------------------------------------- messages

QByteArray OruLinkPipeCommand::json() const
{
    Json::Value out = Json::Value::object();
    out["id"] = id.toStdString();
    out["op"] = op.toStdString();
    // An unset field is left out of the object rather than written as null.
    const auto optional = [&](const char *key, const std::optional<QString> &value) {
        if (value)
            out[key] = value->toStdString();
    };
    optional("seed", seed);
    optional("publicKey", publicKey);
    optional("callID", callID);
    optional("error", error);
    if (timeoutMs)
        out["timeoutMs"] = *timeoutMs;
    QByteArray text = Json::write(out);
    if (!payload)
        return text;
    // A reply's payload is most of it and is base64, which needs no escapes:
    // copied in as it is rather than walked by the writer.
    const QByteArray value = payload->toUtf8();
    // Only text made of base64 characters may be copied in unescaped; a quote or backslash would
    // break the object, so other text goes through the writer.
    const bool plain = OruLinkCoding::isBase64Text(std::string_view(value.constData(), std::size_t(value.size())));
    // Reopens the finished object by dropping its closing brace. The leading comma is right
    // because id and op are always there: {"id":"a","op":"reply"} becomes
    // {"id":"a","op":"reply","payload":"QUI="}.
    text.chop(1);
    text.append(",\"payload\":");
    if (plain)
        text.append('"').append(value).append('"');
    else
        text.append(Json::write(Json::Value(payload->toStdString())));
    text.append('}');
    return text;
}

QByteArray OruLinkPipeCommand::frame() const
{
    const QByteArray body = json();
    // The same bounds that consume applies to incoming messages. Checking here also means the cast
    // to 32 bits below loses nothing.
    if (body.size() < OruLinkPipe::kMinMessageBytes || body.size() > OruLinkPipe::kMaxMessageBytes)
        transportRefuses(OruLinkError::invalidWireMessage);
    const auto length = static_cast<quint32>(body.size());
    QByteArray out;
    out.reserve(4 + body.size());
    // Highest byte first: a body of 300 bytes is 0x12C and gets the prefix 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8)
        out.append(static_cast<char>((length >> shift) & 0xff));
    out.append(body);
    return out;
}

std::optional<OruLinkPipeMessage> OruLinkPipeMessage::decode(const QByteArray &body)
{
    // Whatever fails to parse becomes nullopt. consume then skips that one message and keeps
    // going, because the length prefix still tells it where the next one starts.
    try {
        // A request's payload is most of its message: read without the JSON walk.
        OruLinkCoding::LiftedDocument document = OruLinkCoding::parseLifting(body, "payload");
        const Json::Value &json = document.rest;
        if (!json.is_object())
            return std::nullopt;
        OruLinkPipeMessage out;
        out.liftedPayload = std::move(document.lifted);
        out.id = Json::optString(json, "id");
        out.ok = Json::optBool(json, "ok");
        out.error = Json::optString(json, "error");
        out.publicKey = Json::optString(json, "publicKey");
        out.payload = Json::optString(json, "payload");
        out.event = Json::optString(json, "event");
        out.callID = Json::optString(json, "callID");
        out.peerPublicKey = Json::optString(json, "peerPublicKey");
        return out;
    } catch (const std::exception &) {
        return std::nullopt;
    }
}

// ---------------------------------------------------------------- the live worklet

OruLinkProcessPipe::OruLinkProcessPipe(const QString &program, const QStringList &arguments, QObject *parent)
    : OruLinkWorkletPipe(parent)
{
    m_linger.setSingleShot(true);
    // m_stopped records that the helper was really stopped, so resume sends SIGCONT only then.
    connect(&m_linger, &QTimer::timeout, this, [this] {
        signalProcess(SIGSTOP);
        m_stopped = true;
    });
    // What the worklet says on its error stream goes to ours, unbuffered.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    connect(&m_process, &QProcess::readyReadStandardOutput, this,
            [this] { emit chunkRead(m_process.readAllStandardOutput()); });
    // One crash can raise both errorOccurred and finished; m_ended lets only the first of them
    // through. Write errors and timeouts do not count as an end.
    const auto end = [this] {
        if (m_ended)
            return;
        m_ended = true;
        emit ended();
    };
    connect(&m_process, &QProcess::finished, this, end);
    connect(&m_process, &QProcess::errorOccurred, this, [this, end](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart || error == QProcess::Crashed || error == QProcess::ReadError)
            end();
    });
    // The helper ends with this program, however this program ends: the
    // kernel kills it when its parent dies (a crash or a kill included), and
    // one whose parent is already gone before that took hold ends at once.
    const pid_t ours = ::getpid();
    // Runs in the child between fork and exec, so it keeps to direct system calls, and _exit skips
    // the exit handlers copied from this program. Linux ties the death signal to the thread that
    // forked, so the pipe must be created on a thread that lives as long as the helper should.
    m_process.setChildProcessModifier([ours] {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != ours)
            ::_exit(127);
    });
    m_process.start(program, arguments);
    // Blocks until the helper runs or fails to start. A failure here emits ended() before anyone
    // can have connected to it, which is why the launcher asks started() instead.
    m_started = m_process.waitForStarted();
}

OruLinkProcessPipe::~OruLinkProcessPipe()
{
    // Disconnected first, so that killing the process does not emit ended() from an object being
    // destroyed.
    m_process.disconnect(this);
    terminate();
}

qint64 OruLinkProcessPipe::processId() const
{
    return m_process.processId();
}

// done is called before write returns, so the caller must have its request registered by then.
// true means QProcess took the whole frame, not that the helper has read it.
void OruLinkProcessPipe::write(const QByteArray &frame, std::function<void(bool written)> done)
{
    const bool written = m_process.state() == QProcess::Running && m_process.write(frame) == frame.size();
    done(written);
}

void OruLinkProcessPipe::signalProcess(int signal)
{
    // The pid check matters: kill with pid 0 would signal this program's whole process group.
    if (m_process.state() == QProcess::Running && m_process.processId() > 0)
        ::kill(static_cast<pid_t>(m_process.processId()), signal);
}

void OruLinkProcessPipe::suspend(int lingerMs)
{
    // Calling it again starts the wait anew, and a negative time counts as 0.
    m_linger.start(std::max(0, lingerMs));
}

void OruLinkProcessPipe::resume()
{
    // Stops the timer even when the helper is not stopped yet; otherwise a SIGSTOP still to come
    // would freeze it after the resume.
    m_linger.stop();
    if (m_stopped) {
        signalProcess(SIGCONT);
        m_stopped = false;
    }
}

void OruLinkProcessPipe::closePipe()
{
    m_process.closeWriteChannel();
}

// SIGKILL also ends a helper that SIGSTOP has frozen. Once the process is gone a second call
// returns early, so the destructor may follow an explicit terminate. The wait blocks for one
// second at most.
void OruLinkProcessPipe::terminate()
{
    m_linger.stop();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    // A killed process ends at once; reaped here so none is left behind.
    m_process.waitForFinished(1000);
}

OruLinkProcessLauncher::OruLinkProcessLauncher(QString program, QStringList arguments)
    : m_program(std::move(program))
    , m_arguments(std::move(arguments))
{
}

// Returns null when the helper does not start; otherwise parent owns the pipe.
OruLinkWorkletPipe *OruLinkProcessLauncher::start(QObject *parent)
{
    auto *pipe = new OruLinkProcessPipe(m_program, m_arguments, parent);
    if (!pipe->started()) {
        qCWarning(transportLog()) << "the link's helper process did not start";
        delete pipe;
        return nullptr;
    }
    return pipe;
}

// ---------------------------------------------------------------- the seed

QByteArray loadOrCreateTransportSeed(Keychain &keychain, Keychain *legacy)
{
    const QString service = QString::fromLatin1(OruLinkKeys::kTransportService);
    const QString account = QString::fromLatin1(OruLinkPipe::kSeedAccount);
    const Keychain::ReadResult stored = keychain.read(service, account);
    // A stored seed of the wrong length is an error and is not overwritten.
    if (stored.found()) {
        if (stored.value.size() != OruLinkPipe::kSeedLength)
            transportRefuses(OruLinkError::storage);
        return stored.value;
    }
    // A failed read is not the same as no entry. Going on would write a new seed over one that may
    // still be there.
    if (stored.failed())
        transportRefuses(OruLinkError::storage);
    QByteArray seed;
    // The legacy seed is taken over only if it has the right length; in the other cases, a failed
    // read included, a new one is made. The legacy entry is left as it is.
    if (legacy) {
        const Keychain::ReadResult old = legacy->read(service, account);
        if (old.found() && old.value.size() == OruLinkPipe::kSeedLength)
            seed = old.value;
    }
    if (seed.isEmpty())
        seed = secureRandomBytes(OruLinkPipe::kSeedLength);
    // The seed is handed out only once it is stored, so this run does not use one that the next
    // run cannot find.
    if (!keychain.write(service, account, seed))
        transportRefuses(OruLinkError::storage);
    return seed;
}

// Narrows any failure to an OruLinkError: cancellation gets its own case, link errors keep theirs,
// and the rest become transportUnavailable.
OruLinkError linkTransportError(std::exception_ptr error) noexcept
{
    try {
        std::rethrow_exception(error);
    } catch (const Cancelled &) {
        return OruLinkError(OruLinkError::cancelled);
    } catch (const OruLinkError &e) {
        return e;
    } catch (...) {
    }
    return OruLinkError(OruLinkError::transportUnavailable);
}

// ---------------------------------------------------------------- the transport

namespace {

// Ends a request that has waited its time, unless it was answered first.
QCoro::Task<void> expireLater(QPointer<OruLinkBareTransport> transport, ContinuousClock *clock, QString id,
                              std::chrono::nanoseconds timeout, CancelToken token,
                              std::function<void(OruLinkBareTransport &, const QString &)> expire)
{
    // Settling the request cancels the token, which ends this wait early. The QPointer turns null
    // if the transport is destroyed during the sleep, but clock is a plain pointer and has to
    // outlive it.
    try {
        co_await clock->sleep(timeout, token);
    } catch (const Cancelled &) {
        co_return;
    }
    if (transport)
        expire(*transport, id);
}

// A phone's request: the handler runs outside the transport's own steps,
// and its reply goes back only while the transport still exists.
QCoro::Task<void> answerRequest(QPointer<OruLinkBareTransport> transport, OruLinkBareTransport::RequestHandler handler,
                                QByteArray payload, QByteArray peerKey, QString callID,
                                std::function<void(OruLinkBareTransport &, const QString &, const QByteArray &)> reply)
{
    // A failed handler leaves the result empty, and reply turns an empty result into an error, so
    // the phone's call is still answered. The parameters are values because the coroutine outlives
    // the message they came from.
    QByteArray result;
    try {
        result = co_await handler(std::move(payload), std::move(peerKey));
    } catch (...) {
        qCWarning(transportLog()) << "a phone's request failed:" << failureForLog(std::current_exception());
        result.clear();
    }
    if (transport)
        reply(*transport, callID, result);
}

// A command whose answer nobody waits for.
QCoro::Task<void> sendUnanswered(QCoro::Task<OruLinkPipeMessage> sending)
{
    try {
        co_await std::move(sending);
    } catch (const std::exception &) {
    }
}

} // namespace

OruLinkBareTransport::OruLinkBareTransport(OruLinkWorkletLauncher &launcher, Keychain *keychain,
                                           ContinuousClock *clock, std::optional<QByteArray> suppliedSeed,
                                           QObject *parent)
    : QObject(parent)
    , m_launcher(launcher)
    , m_keychain(keychain)
    , m_clock(clock)
    , m_suppliedSeed(std::move(suppliedSeed))
{
}

OruLinkBareTransport::~OruLinkBareTransport()
{
    abandonPending();
}

void OruLinkBareTransport::abandonPending()
{
    if (m_pipe)
        tearDown(false);
    failAllPending(OruLinkError::transportUnavailable);
}

QCoro::Task<OruLinkTransportAddress> OruLinkBareTransport::listen(RequestHandler handler, CancelToken token)
{
    // A set handler marks the transport as listening, so a second listen is refused. tearDown
    // clears it, which allows listening again after a close or a lost helper.
    if (m_handler)
        transportRefuses(OruLinkError::transportUnavailable);
    m_handler = std::move(handler);
    const QPointer<OruLinkBareTransport> self(this);
    std::exception_ptr failure;
    OruLinkTransportAddress address;
    try {
        startWorklet();
        OruLinkPipeCommand command = commandOf("listen");
        command.seed = QString::fromLatin1(seedData().toBase64());
        const OruLinkPipeMessage answer = co_await send(std::move(command), OruLinkPipe::kListenTimeout, token);
        // A missing ok is refused here too: route fails a request only on an explicit false and
        // passes the rest on.
        if (!self || answer.ok != true || !answer.publicKey)
            transportRefuses(OruLinkError::transportUnavailable);
        const auto key = strictPipeBase64(*answer.publicKey);
        if (!key || key->size() != 32)
            transportRefuses(OruLinkError::transportUnavailable);
        address.publicKey = *key;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Frees the slot for another try. A helper that is still running is kept, and startWorklet
        // reuses it.
        if (self)
            m_handler = {};
        throw linkTransportError(failure);
    }
    co_return address;
}

QCoro::Task<void> OruLinkBareTransport::close()
{
    if (m_carrier != Carrier::running)
        co_return;
    // Set before the wait: pipeEnded acts only while running, so a helper that exits in answer to
    // close does not trigger the close handler. A second close returns at once.
    m_carrier = Carrier::stopping;
    // A helper frozen by suspend could not read the close command.
    if (m_pipe)
        m_pipe->resume();
    const QPointer<OruLinkBareTransport> self(this);
    try {
        co_await send(commandOf("close"), OruLinkPipe::kCloseTimeout);
    } catch (const std::exception &) {
        // Whatever the worklet says, it is stopped now.
    }
    if (!self)
        co_return;
    tearDown(true);
    failAllPending(OruLinkError::transportUnavailable);
}

void OruLinkBareTransport::suspend()
{
    if (m_carrier == Carrier::running && m_pipe)
        m_pipe->suspend(OruLinkPipe::kSuspendLingerMs);
}

void OruLinkBareTransport::resume()
{
    if (m_carrier == Carrier::running && m_pipe)
        m_pipe->resume();
}

QCoro::Task<OruLinkPipeMessage> OruLinkBareTransport::send(OruLinkPipeCommand command,
                                                           std::chrono::nanoseconds timeout, CancelToken token)
{
    if (!m_pipe)
        transportRefuses(OruLinkError::transportUnavailable);
    // Built before anything is registered, so a command of a refused size leaves no waiter or
    // timer behind.
    const QByteArray frame = command.frame();
    token.throwIfCancelled();
    const QString id = command.id;
    // The copy put into m_pending and the one awaited below share one result, so settling the
    // stored copy wakes this coroutine.
    OnceBox<OruLinkPipeMessage> box;
    // Registered before the frame is written: no answer can come first.
    m_pending.insert(id, box);
    CancelSource timer;
    m_timeouts.insert(id, timer);
    ContinuousClock &clock = m_clock ? *m_clock : ContinuousClock::standard();
    expireLater(this, &clock, id, timeout, timer.token(),
                [](OruLinkBareTransport &transport, const QString &expired) { transport.expireRequest(expired); });
    CancelRegistration cancelling;
    if (token.canBeCancelled()) {
        cancelling = token.onCancel(this, [this, id] { settleRequest(id, std::make_exception_ptr(Cancelled())); });
    }
    const QPointer<OruLinkBareTransport> self(this);
    // A failed write settles the request at once instead of leaving it to the timeout. The
    // callback may run during this call, before the box is awaited.
    m_pipe->write(frame, [self, id](bool written) {
        if (!written && self)
            self->settleRequest(id, std::make_exception_ptr(OruLinkError(OruLinkError::transportUnavailable)));
    });
    std::exception_ptr failure;
    OruLinkPipeMessage answer;
    // The error is held back so that the cancel registration is removed on both paths. After the
    // wait only locals are used, because the transport may be gone; callers that go on using it
    // check for themselves.
    try {
        answer = co_await box;
    } catch (...) {
        failure = std::current_exception();
    }
    cancelling.remove();
    if (failure)
        std::rethrow_exception(failure);
    co_return answer;
}

void OruLinkBareTransport::startWorklet()
{
    if (m_carrier != Carrier::idle)
        return;
    OruLinkWorkletPipe *pipe = m_launcher.start(this);
    if (!pipe)
        transportRefuses(OruLinkError::transportUnavailable);
    m_pipe = pipe;
    connect(pipe, &OruLinkWorkletPipe::chunkRead, this, &OruLinkBareTransport::consume);
    connect(pipe, &OruLinkWorkletPipe::ended, this, &OruLinkBareTransport::pipeEnded);
    m_carrier = Carrier::running;
}

void OruLinkBareTransport::consume(const QByteArray &chunk)
{
    // An empty chunk discards a half-received message.
    if (chunk.isEmpty()) {
        m_input.clear();
        return;
    }
    if (m_input.size() + chunk.size() > OruLinkPipe::kMaxBufferedBytes) {
        protocolBroken();
        return;
    }
    m_input.append(chunk);
    const QPointer<OruLinkBareTransport> self(this);
    // One chunk may hold several messages or part of one. With the prefix 00 00 01 2C the length
    // is 300 and the total 304: 200 buffered bytes wait for more, while 310 give one message and
    // leave 6 for the next round.
    while (m_input.size() >= 4) {
        quint32 length = 0;
        // The cast to quint8 keeps bytes of 0x80 and above from being sign-extended into the
        // length.
        for (int i = 0; i < 4; ++i)
            length = (length << 8) | static_cast<quint8>(m_input.at(i));
        // Tested before the rest has arrived, so an impossible length is not waited for.
        if (length < OruLinkPipe::kMinMessageBytes || length > OruLinkPipe::kMaxMessageBytes) {
            protocolBroken();
            return;
        }
        const auto total = static_cast<qsizetype>(length) + 4;
        if (m_input.size() < total)
            return;
        // Copied out and removed before routing, because a waiter that closes the transport clears
        // m_input. The loop then finds it empty and ends.
        const QByteArray body = m_input.mid(4, length);
        m_input.remove(0, total);
        // Routing may resume a waiter that closes or drops the transport.
        if (const auto message = OruLinkPipeMessage::decode(body))
            route(*message);
        if (!self)
            return;
    }
}

void OruLinkBareTransport::protocolBroken()
{
    m_input.clear();
    // The stream cannot be followed any further: what comes next would be
    // read as lengths. The worklet is stopped as if its pipe had ended, and
    // the close handler starts a fresh one.
    if (m_carrier != Carrier::running)
        return;
    qCWarning(transportLog()) << "the link's helper broke the pipe's framing; it is stopped";
    pipeEnded();
}

void OruLinkBareTransport::route(const OruLinkPipeMessage &message)
{
    if (message.id && m_pending.contains(*message.id)) {
        const QString id = *message.id;
        // Taken out of both tables before the box is settled, since the woken waiter may call send
        // or close at once. An answer that comes after its request expired matches no id and, not
        // being a request event, is dropped.
        OnceBox<OruLinkPipeMessage> box = m_pending.take(id);
        m_timeouts.take(id).cancel();
        if (message.ok == false)
            box.fail(OruLinkError(OruLinkError::transportUnavailable));
        else
            box.fulfil(message);
        return;
    }
    if (message.event != QLatin1String("request") || !message.callID || !message.peerPublicKey || !message.payload
        || !m_handler)
        return;
    const auto peerKey = peerKeyBytes(*message.peerPublicKey);
    if (!peerKey || peerKey->size() != 32)
        return;
    // Uses the bytes decode already lifted out, and decodes the text only when there are none. An
    // empty, oversized or malformed payload is dropped without calling the handler.
    const auto payload = message.liftedPayload ? message.liftedPayload : strictPipeBase64(*message.payload);
    if (!payload || payload->isEmpty() || payload->size() > OruLinkPipe::kMaxPayloadBytes)
        return;
    // The coroutine gets its own copy of m_handler, because tearDown may clear the member while
    // the handler is still working.
    answerRequest(this, m_handler, *payload, *peerKey, *message.callID,
                  [](OruLinkBareTransport &transport, const QString &callID, const QByteArray &result) {
                      transport.reply(callID, result);
                  });
}

// callID names the phone's call, while the command's own id is for the helper's acknowledgement.
// An empty or oversized payload goes out as an error, and a failed send is swallowed by
// sendUnanswered.
void OruLinkBareTransport::reply(const QString &callID, const QByteArray &payload)
{
    OruLinkPipeCommand command = commandOf("reply");
    command.callID = callID;
    if (!payload.isEmpty() && payload.size() <= OruLinkPipe::kMaxPayloadBytes)
        command.payload = QString::fromLatin1(payload.toBase64());
    else
        command.error = QStringLiteral("invalid-response");
    sendUnanswered(send(std::move(command), OruLinkPipe::kReplyTimeout));
}

// The seed is resolved on the first listen and kept in m_seed, which tearDown leaves alone, so a
// restarted helper gets the same one. A supplied seed bypasses the keychain.
QByteArray OruLinkBareTransport::seedData()
{
    if (m_seed)
        return *m_seed;
    if (m_suppliedSeed) {
        if (m_suppliedSeed->size() != OruLinkPipe::kSeedLength)
            transportRefuses(OruLinkError::transportUnavailable);
        m_seed = m_suppliedSeed;
    } else {
        m_seed = loadOrCreateTransportSeed(m_keychain ? *m_keychain : Keychain::standard());
    }
    return *m_seed;
}

void OruLinkBareTransport::expireRequest(const QString &id)
{
    settleRequest(id, std::make_exception_ptr(OruLinkError(OruLinkError::transportUnavailable)));
}

// Shared by timeout, cancellation and failed writes. An id no longer in m_pending has been settled
// already, so the late call does nothing.
void OruLinkBareTransport::settleRequest(const QString &id, std::exception_ptr error)
{
    if (!m_pending.contains(id))
        return;
    OnceBox<OruLinkPipeMessage> box = m_pending.take(id);
    m_timeouts.take(id).cancel();
    box.fail(error);
}

void OruLinkBareTransport::pipeEnded()
{
    if (m_carrier != Carrier::running)
        return;
    // The order matters: the state is idle and the handler cleared before waiters wake, so one of
    // them may listen again. The close handler comes last, after the old requests have failed.
    tearDown(false);
    failAllPending(OruLinkError::transportUnavailable);
    if (m_closeHandler)
        m_closeHandler();
}

void OruLinkBareTransport::tearDown(bool closePipe)
{
    m_carrier = Carrier::idle;
    if (OruLinkWorkletPipe *pipe = m_pipe.data()) {
        // Disconnected before the kill, so the old pipe can no longer reach this transport.
        // deleteLater is needed because this may run inside one of the pipe's own signals, by way
        // of consume.
        pipe->disconnect(this);
        if (closePipe)
            pipe->closePipe();
        pipe->terminate();
        pipe->deleteLater();
    }
    m_pipe = nullptr;
    m_handler = {};
    m_input.clear();
}

void OruLinkBareTransport::failAllPending(OruLinkError::Case which)
{
    // Both tables are emptied before any waiter wakes. A waiter that sends again then adds to the
    // fresh tables, and its new request is neither failed here nor able to disturb the loop.
    const auto pending = std::exchange(m_pending, {});
    for (CancelSource &timer : std::exchange(m_timeouts, {}))
        timer.cancel();
    for (const OnceBox<OruLinkPipeMessage> &box : pending)
        box.fail(OruLinkError(which));
}
