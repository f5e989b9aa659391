#pragma once
// The link's transport: a helper process (the "worklet") runs the
// peer-to-peer network and speaks with this program over its standard input
// and output. Each message is a 4-byte big-endian length and a JSON object of
// 2 to 200,704 bytes; commands go in ("listen", "reply", "close"), answers
// and phones' requests come out (event "request"). The transport knows
// nothing of frames: a request's payload and its reply are opaque bytes.
//
// Everything here runs on the thread that owns the transport (the interface
// thread); the pipe reports chunks and its end through signals, and every
// wait is a coroutine, so one step of the transport runs at a time.
#include "oru/Link/LinkError.h"
#include "oru/Link/LinkKeyStores.h"
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

class ContinuousClock;
class Keychain;

namespace OruLinkPipe {
inline constexpr qsizetype kMinMessageBytes = 2;
inline constexpr qsizetype kMaxMessageBytes = 200704;
inline constexpr qsizetype kMaxBufferedBytes = 401408;
inline constexpr qsizetype kMaxPayloadBytes = 131072;
inline constexpr auto kListenTimeout = std::chrono::seconds(65);
inline constexpr auto kReplyTimeout = std::chrono::seconds(65);
inline constexpr auto kCloseTimeout = std::chrono::seconds(2);
inline constexpr int kSuspendLingerMs = 2000;
inline constexpr const char *kSeedAccount = "hyperdht-seed";
inline constexpr int kSeedLength = 32;
} // namespace OruLinkPipe

// One message to the worklet; absent fields are left out.
struct OruLinkPipeCommand
{
    QString id; // a fresh lower-case UUID
    QString op; // "listen", "reply" or "close"
    std::optional<QString> seed;
    std::optional<QString> publicKey;
    std::optional<QString> payload;
    std::optional<QString> callID;
    std::optional<QString> error;
    std::optional<qint64> timeoutMs;

    QByteArray json() const;
    // The length prefix and the JSON; invalidWireMessage outside 2..200,704 bytes.
    QByteArray frame() const;
};

// One message from the worklet. Every field is optional; a field of the
// wrong JSON type makes the whole message undecodable.
struct OruLinkPipeMessage
{
    std::optional<QString> id;
    std::optional<bool> ok;
    std::optional<QString> error;
    std::optional<QString> publicKey;
    std::optional<QString> payload;
    std::optional<QString> event;
    std::optional<QString> callID;
    std::optional<QString> peerPublicKey;
    // The payload's bytes when its base64 was read straight from the body
    // (then `payload` holds an empty text); see OruLinkCoding::parseLifting.
    std::optional<QByteArray> liftedPayload;

    // nullopt for a body that is not such a JSON object.
    static std::optional<OruLinkPipeMessage> decode(const QByteArray &body);
    bool operator==(const OruLinkPipeMessage &) const = default;
};

// The byte pipe to one running worklet.
class OruLinkWorkletPipe : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    // Hands one whole frame to the pipe; done(false) when it cannot be written.
    virtual void write(const QByteArray &frame, std::function<void(bool written)> done) = 0;
    // Lets the worklet rest after lingerMs (the computer is about to sleep).
    virtual void suspend(int lingerMs) = 0;
    virtual void resume() = 0;
    // Closes the pipe; the worklet may still run.
    virtual void closePipe() = 0;
    // Stops the worklet for good.
    virtual void terminate() = 0;

signals:
    void chunkRead(const QByteArray &chunk);
    // End of stream or a read error.
    void ended();
};

// Starts worklets: nullptr when the worklet's script is missing.
class OruLinkWorkletLauncher
{
public:
    virtual ~OruLinkWorkletLauncher() = default;
    virtual OruLinkWorkletPipe *start(QObject *parent) = 0;
};

// The live worklet: a child process over its standard input and output.
class OruLinkProcessPipe final : public OruLinkWorkletPipe
{
    Q_OBJECT
public:
    OruLinkProcessPipe(const QString &program, const QStringList &arguments, QObject *parent);
    ~OruLinkProcessPipe() override;

    bool started() const { return m_started; }
    // The helper's process id while it runs, else 0.
    qint64 processId() const;
    void write(const QByteArray &frame, std::function<void(bool written)> done) override;
    void suspend(int lingerMs) override;
    void resume() override;
    void closePipe() override;
    void terminate() override;

private:
    void signalProcess(int signal);

    QProcess m_process;
    QTimer m_linger;
    bool m_started = false;
    bool m_stopped = false;
    bool m_ended = false;
};

// Starts a program with arguments; nullptr when it is not there or fails to start.
class OruLinkProcessLauncher final : public OruLinkWorkletLauncher
{
public:
    OruLinkProcessLauncher(QString program, QStringList arguments);
    OruLinkWorkletPipe *start(QObject *parent) override;

private:
    QString m_program;
    QStringList m_arguments;
};

// The transport's 32-byte seed in the keyring (made once, never deleted);
// storage for a bad item or a keyring failure, secureRandomUnavailable when
// no random bytes can be had. `legacy` is read once when the keyring lacks it.
QByteArray loadOrCreateTransportSeed(Keychain &keychain, Keychain *legacy = nullptr);

class OruLinkBareTransport : public QObject
{
    Q_OBJECT
public:
    enum class Carrier { idle, running, stopping };
    // Payload bytes and the phone's 32-byte transport key in, reply bytes
    // out; an empty reply (or a failure) is answered as "invalid-response".
    using RequestHandler = std::function<QCoro::Task<QByteArray>(QByteArray payload, QByteArray peerPublicKey)>;

    // A null keychain or clock is the installed one. A supplied seed is
    // used instead of the keyring.
    OruLinkBareTransport(OruLinkWorkletLauncher &launcher, Keychain *keychain = nullptr,
                         ContinuousClock *clock = nullptr, std::optional<QByteArray> suppliedSeed = std::nullopt,
                         QObject *parent = nullptr);
    ~OruLinkBareTransport() override;

    // Installs the handler, starts the worklet and asks it to listen; the
    // address it listens under. transportUnavailable, storage,
    // secureRandomUnavailable, invalidWireMessage or cancelled; a failed
    // listen removes its handler and leaves the worklet running.
    QCoro::Task<OruLinkTransportAddress> listen(RequestHandler handler, CancelToken token = {});
    // Stops the worklet when it runs; never fails. The close handler is not called.
    QCoro::Task<void> close();
    void suspend();
    void resume();
    // Ends the worklet and every command still waiting for it
    // (transportUnavailable), while the transport's owner is still whole: an
    // owner going away calls this first, so nothing it awaits resumes into
    // its members as they are destroyed. The close handler is not called.
    void abandonPending();
    // Called when the pipe ends on its own (or the worklet broke the protocol).
    void setCloseHandler(std::function<void()> handler) { m_closeHandler = std::move(handler); }

    Carrier carrier() const { return m_carrier; }
    bool isListening() const { return static_cast<bool>(m_handler); }
    int pendingCount() const { return static_cast<int>(m_pending.size()); }
    qsizetype bufferedBytes() const { return m_input.size(); }

private:
    QCoro::Task<OruLinkPipeMessage> send(OruLinkPipeCommand command, std::chrono::nanoseconds timeout,
                                         CancelToken token = {});
    void startWorklet();
    void consume(const QByteArray &chunk);
    void route(const OruLinkPipeMessage &message);
    void reply(const QString &callID, const QByteArray &payload);
    QByteArray seedData();
    void expireRequest(const QString &id);
    void settleRequest(const QString &id, std::exception_ptr error);
    void pipeEnded();
    // The worklet broke the framing: the pipe session ends as if it had ended.
    void protocolBroken();
    void tearDown(bool closePipe);
    void failAllPending(OruLinkError::Case which);

    OruLinkWorkletLauncher &m_launcher;
    Keychain *m_keychain;
    ContinuousClock *m_clock;
    std::optional<QByteArray> m_suppliedSeed;
    std::optional<QByteArray> m_seed;
    QPointer<OruLinkWorkletPipe> m_pipe;
    QHash<QString, OnceBox<OruLinkPipeMessage>> m_pending;
    QHash<QString, CancelSource> m_timeouts;
    QByteArray m_input;
    RequestHandler m_handler;
    std::function<void()> m_closeHandler;
    Carrier m_carrier = Carrier::idle;
};

// Any failure of a listen as the link reports it: a cancellation is
// cancelled, a link error itself, anything else transportUnavailable.
OruLinkError linkTransportError(std::exception_ptr error) noexcept;
