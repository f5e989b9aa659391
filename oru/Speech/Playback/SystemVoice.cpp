#include "oru/Speech/Playback/SystemVoice.h"

#include "oru/Platform/BrokenPipes.h"

#include "oru/Speech/Playback/VoiceLog.h"

#include "oru/Speech/Playback/AudioThread.h"
#include "oru/Speech/Playback/SpeechSynthesizer.h"

#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"

#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// The socket the speech-dispatcher client library connects to, as it finds
// it; empty when the dispatcher is reached another way (a network port).
QByteArray dispatcherSocket()
{
    const QByteArray address = qgetenv("SPEECHD_ADDRESS");
    if (address.startsWith("unix_socket:"))
        return address.mid(int(std::strlen("unix_socket:")));
    if (!address.isEmpty() && address != "unix_socket")
        return {};
    QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty())
        runtime = qEnvironmentVariableIsSet("XDG_CACHE_HOME") ? qgetenv("XDG_CACHE_HOME") : qgetenv("HOME") + "/.cache";
    return runtime + "/speech-dispatcher/speechd.sock";
}

// The process that answers at the dispatcher's socket now: its id, 0 when
// that cannot be told, nothing when no process answers there.
std::optional<qint64> dispatcherNow()
{
    const QByteArray path = dispatcherSocket();
    sockaddr_un address{};
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof(address.sun_path))
        return 0;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return 0;
    std::optional<qint64> answered;
    if (::connect(probe, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) == 0) {
        ucred peer{};
        socklen_t length = sizeof(peer);
        answered = ::getsockopt(probe, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 ? qint64(peer.pid) : 0;
    } else if (errno == EAGAIN) {
        answered = 0; // there, but too busy to take another connection
    }
    ::close(probe);
    return answered;
}

// What the interface thread and the synthesizer's thread share.
struct SpeechShared
{
    std::mutex lock;
    QPointer<QObject> receiver;     // guarded by lock
    SystemSpeech::Ended ended;      // guarded by lock
    SystemSpeech::Started startedReport; // guarded by lock
    double rate = 0;                // the synthesizer's thread only: Qt's rate, -1...1
    SpeechSynthesizer *speech = nullptr; // the synthesizer's thread only
    qint64 dispatcher = 0;          // the synthesizer's thread only: who answered when it connected (0: unknown)
    quint64 speaking = 0;           // the synthesizer's thread only: the utterance being said
    bool started = false;           // the synthesizer's thread only
    QString pickedFor;              // the synthesizer's thread only: the tag its voice was picked for
    QTimer *watch = nullptr;        // the synthesizer's thread only: looks for the dispatcher while speaking
};

void reportStart(const std::shared_ptr<SpeechShared> &shared, quint64 utterance)
{
    QPointer<QObject> receiver;
    SystemSpeech::Started started;
    {
        const std::lock_guard guard(shared->lock);
        receiver = shared->receiver;
        started = shared->startedReport;
    }
    if (!receiver || !started)
        return;
    QMetaObject::invokeMethod(
        receiver.data(), [started, utterance] { started(utterance); }, Qt::QueuedConnection);
}

void report(const std::shared_ptr<SpeechShared> &shared, quint64 utterance, bool completed)
{
    QPointer<QObject> receiver;
    SystemSpeech::Ended ended;
    {
        const std::lock_guard guard(shared->lock);
        receiver = shared->receiver;
        ended = shared->ended;
    }
    if (!receiver || !ended)
        return;
    QMetaObject::invokeMethod(
        receiver.data(), [ended, utterance, completed] { ended(utterance, completed); }, Qt::QueuedConnection);
}

class QtSystemSpeech final : public SystemSpeech
{
public:
    explicit QtSystemSpeech(std::function<QString(const QString &)> localeFor)
        : m_localeFor(std::move(localeFor))
        , m_shared(std::make_shared<SpeechShared>())
        , m_thread(QStringLiteral("oru-system-voice"))
    {
        // A synthesizer blocked in the speech service is left to finish on
        // its own rather than holding the interface thread.
        m_thread.setFinally([shared = m_shared] {
            forgetLostDispatcher(shared);
            dropSynthesizer(shared, false);
        });
    }

    void setReceiver(QObject *context, Ended ended, Started started) override
    {
        const std::lock_guard guard(m_shared->lock);
        m_shared->receiver = context;
        m_shared->ended = std::move(ended);
        m_shared->startedReport = std::move(started);
    }

    void setSpeed(double factor) override
    {
        // Qt's rate runs from -1 to 1 around the voice's own (0); twice the
        // voice's own rate and faster is the fastest it offers.
        const double rate = std::clamp(factor - 1.0, 0.0, 1.0);
        m_thread.post([shared = m_shared, rate] { shared->rate = rate; });
    }

    void say(quint64 utterance, const QString &text, const QString &language) override
    {
        const QString tag = m_localeFor ? m_localeFor(language) : language;
        m_thread.post(
            [shared = m_shared, context = m_thread.worker(), utterance, text, tag] {
                forgetLostDispatcher(shared);
                SpeechSynthesizer *made = synthesizer(shared);
                if (!made) {
                    qCWarning(voiceLog()) << "the system voice is not usable: its module could not be loaded";
                    report(shared, utterance, false);
                    return;
                }
                SpeechSynthesizer &speech = *made;
                // With no voice for the computer's own language the
                // synthesizer reports an error, yet speaks when given a voice.
                if (speech.availableLocales().isEmpty()) {
                    qCWarning(voiceLog()) << "the system voice is not usable:" << speech.errorString();
                    report(shared, utterance, false);
                    // Tried afresh next time: the dispatcher may have come since.
                    dropSynthesizer(shared, false);
                    return;
                }
                // Choosing among the service's many voices takes long, so it
                // is done only when the language changes.
                if (tag != shared->pickedFor) {
                    pickVoice(speech, tag);
                    shared->pickedFor = tag;
                }
                speech.setRate(shared->rate);
                shared->speaking = utterance;
                shared->started = false;
                speech.say(text);
                watchDispatcher(shared, context);
            });
    }

    void stop() override
    {
        m_thread.post([shared = m_shared] {
            shared->speaking = 0;
            forgetLostDispatcher(shared);
            if (shared->speech)
                shared->speech->stop();
        });
    }

private:
    // The client library crashes the program on any request over a
    // connection whose dispatcher has gone (ended, crashed, or replaced by a
    // new one), so before each request the synthesizer is checked against
    // the process that answered when it connected, and one that lost its
    // dispatcher is put away unasked; the next sentence connects afresh.
    static void forgetLostDispatcher(const std::shared_ptr<SpeechShared> &shared)
    {
        if (!shared->speech || shared->dispatcher == 0)
            return;
        const std::optional<qint64> now = dispatcherNow();
        if (now && (*now == 0 || *now == shared->dispatcher))
            return;
        qCWarning(voiceLog()) << "the speech dispatcher went away; the system voice connects again";
        if (shared->speaking != 0) {
            const quint64 lost = shared->speaking;
            shared->speaking = 0;
            report(shared, lost, false);
        }
        dropSynthesizer(shared, true);
    }

    // A dispatcher that goes away in the middle of a sentence never reports
    // its end: it is looked for every half second while one is spoken, so
    // that the sentence ends unheard soon rather than at its deadline.
    static void watchDispatcher(const std::shared_ptr<SpeechShared> &shared, QObject *context)
    {
        if (!shared->watch) {
            shared->watch = new QTimer(context);
            shared->watch->setInterval(500);
            // Holds the state weakly: the timer lives as long as the thread.
            QObject::connect(shared->watch, &QTimer::timeout, context, [weak = std::weak_ptr(shared)] {
                const std::shared_ptr<SpeechShared> shared = weak.lock();
                if (!shared)
                    return;
                if (shared->speaking == 0)
                    shared->watch->stop();
                else
                    forgetLostDispatcher(shared);
            });
        }
        shared->watch->start();
    }

    static void dropSynthesizer(const std::shared_ptr<SpeechShared> &shared, bool dispatcherLost)
    {
        SpeechSynthesizer *speech = std::exchange(shared->speech, nullptr);
        shared->dispatcher = 0;
        shared->pickedFor.clear();
        if (!speech)
            return;
        speech->disconnectEvents();
        // One that was speaking asks its dispatcher to stop when deleted,
        // which is that crash when the dispatcher is gone: it is then kept,
        // unused, for the program's life.
        const SpeechSynthesizer::State state = speech->state();
        if (!dispatcherLost || state == SpeechSynthesizer::State::ready || state == SpeechSynthesizer::State::error) {
            delete speech;
            return;
        }
        // Never destroyed, so the ones kept stay reachable to the very end.
        static auto *const lostLock = new std::mutex();
        static auto *const lost = new std::vector<SpeechSynthesizer *>();
        const std::lock_guard guard(*lostLock);
        lost->push_back(speech);
    }

    // Made on the synthesizer's thread on first use; none when its module
    // cannot be loaded (tried again at the next sentence).
    static SpeechSynthesizer *synthesizer(const std::shared_ptr<SpeechShared> &shared)
    {
        if (!shared->speech) {
            // The dispatcher's client library writes to its socket
            // unguarded: a dispatcher that went away must fail the
            // sentence, not end the program.
            ignoreBrokenPipes();
            SpeechSynthesizer::Events events;
            // Errors come without a change of state when the synthesizer
            // was already in error (as it is with no voice for the
            // computer's own language).
            events.errorOccurred = [shared](const QString &message) {
                if (shared->speaking == 0)
                    return;
                qCWarning(voiceLog()) << "the system voice failed:" << message;
                report(shared, std::exchange(shared->speaking, 0), false);
            };
            events.stateChanged = [shared](SpeechSynthesizer::State now) {
                if (shared->speaking == 0)
                    return;
                if (now == SpeechSynthesizer::State::speaking) {
                    if (!shared->started)
                        reportStart(shared, shared->speaking);
                    shared->started = true;
                } else if ((now == SpeechSynthesizer::State::ready && shared->started)
                           || now == SpeechSynthesizer::State::error) {
                    const quint64 done = shared->speaking;
                    shared->speaking = 0;
                    report(shared, done, now == SpeechSynthesizer::State::ready);
                }
            };
            shared->speech = makeSpeechSynthesizer(std::move(events)).release();
            if (!shared->speech)
                return nullptr;
            shared->dispatcher = dispatcherNow().value_or(0);
        }
        return shared->speech;
    }

    // The voice for the tag: the exact locale, else one of its language;
    // with neither, the synthesizer keeps its default.
    static void pickVoice(SpeechSynthesizer &speech, const QString &tag)
    {
        const QLocale wanted(QString(tag).replace(u'-', u'_'));
        const QList<QLocale> available = speech.availableLocales();
        for (const QLocale &locale : available) {
            if (locale.language() == wanted.language() && locale.territory() == wanted.territory()) {
                speech.setLocale(locale);
                return;
            }
        }
        for (const QLocale &locale : available) {
            if (locale.language() == wanted.language()) {
                speech.setLocale(locale);
                return;
            }
        }
        const QLocale english(QLocale::English, QLocale::UnitedStates);
        if (available.contains(english))
            speech.setLocale(english);
    }

    std::function<QString(const QString &)> m_localeFor;
    std::shared_ptr<SpeechShared> m_shared;
    AudioThread m_thread;
};

} // namespace

std::unique_ptr<SystemSpeech> makeSystemSpeech(std::function<QString(const QString &)> localeFor)
{
    return std::make_unique<QtSystemSpeech>(std::move(localeFor));
}

// ---------------------------------------------------------------------------

PlatformVoiceFallback::PlatformVoiceFallback(std::unique_ptr<SystemSpeech> speech, QObject *parent)
    : QObject(parent)
    , m_speech(std::move(speech))
{
    m_deadline.setSingleShot(true);
    // A coarse timer may fire 5% early: seconds, at the longest deadlines.
    m_deadline.setTimerType(Qt::PreciseTimer);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_current)
            expire(*m_current);
    });
    m_speech->setReceiver(this, [this](quint64 utterance, bool completed) { finish(utterance, completed); });
}

PlatformVoiceFallback::~PlatformVoiceFallback()
{
    m_speech->setReceiver(nullptr, {}, {});
}

std::chrono::milliseconds PlatformVoiceFallback::deadlineFor(const QString &text)
{
    const auto wanted = kPerCharacter * Graphemes::count(text);
    return std::clamp(std::chrono::duration_cast<std::chrono::milliseconds>(wanted), kShortestDeadline,
                      kLongestDeadline);
}

quint64 PlatformVoiceFallback::speak(const QString &text, const QString &language)
{
    const quint64 utterance = ++m_next;
    m_current = utterance;
    if (m_strikes > 1) {
        // Unresponsive: passed over, but never inside the owner's own call.
        QMetaObject::invokeMethod(this, [this, utterance] { finish(utterance, false); }, Qt::QueuedConnection);
        return utterance;
    }
    m_deadline.start(deadlineFor(text));
    m_speech->say(utterance, text, language);
    return utterance;
}

void PlatformVoiceFallback::stop()
{
    m_deadline.stop();
    m_current.reset();
    m_speech->stop();
}

void PlatformVoiceFallback::expire(quint64 utterance)
{
    if (m_current != utterance)
        return;
    m_speech->stop();
    m_strikes += 1;
    if (m_strikes == 2)
        qCCritical(voiceLog()) << "platform voice unresponsive";
    finish(utterance, false);
}

void PlatformVoiceFallback::finish(quint64 utterance, bool completed)
{
    if (m_current != utterance)
        return;
    m_completed = completed;
    if (completed)
        m_strikes = 0;
    m_deadline.stop();
    m_current.reset();
    if (onFinished)
        onFinished();
}
