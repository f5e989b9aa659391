#include "oru/Speech/Playback/SystemVoice.h"

#include "oru/Speech/Playback/VoiceLog.h"

#include "oru/Speech/Playback/AudioThread.h"

#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"

#include <QLocale>
#include <QMetaObject>
#include <QPointer>
#include <QTextToSpeech>

#include <algorithm>
#include <mutex>

namespace {

// What the interface thread and the synthesizer's thread share.
struct SpeechShared
{
    std::mutex lock;
    QPointer<QObject> receiver;     // guarded by lock
    SystemSpeech::Ended ended;      // guarded by lock
    SystemSpeech::Started startedReport; // guarded by lock
    double rate = 0;                // the synthesizer's thread only: Qt's rate, -1...1
    QTextToSpeech *speech = nullptr; // the synthesizer's thread only
    quint64 speaking = 0;           // the synthesizer's thread only: the utterance being said
    bool started = false;           // the synthesizer's thread only
    QString pickedFor;              // the synthesizer's thread only: the tag its voice was picked for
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
            delete shared->speech;
            shared->speech = nullptr;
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
                QTextToSpeech &speech = synthesizer(shared, context);
                if (speech.state() == QTextToSpeech::Error) {
                    qCWarning(voiceLog()) << "the system voice is not usable:" << speech.errorString();
                    report(shared, utterance, false);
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
            });
    }

    void stop() override
    {
        m_thread.post([shared = m_shared] {
            shared->speaking = 0;
            if (shared->speech)
                shared->speech->stop();
        });
    }

private:
    // Made on the synthesizer's thread on first use.
    static QTextToSpeech &synthesizer(const std::shared_ptr<SpeechShared> &shared, QObject *context)
    {
        if (!shared->speech) {
            shared->speech = new QTextToSpeech();
            QObject::connect(shared->speech, &QTextToSpeech::stateChanged, context,
                             [shared](QTextToSpeech::State now) {
                                 if (shared->speaking == 0)
                                     return;
                                 if (now == QTextToSpeech::Speaking) {
                                     if (!shared->started)
                                         reportStart(shared, shared->speaking);
                                     shared->started = true;
                                 } else if ((now == QTextToSpeech::Ready && shared->started)
                                            || now == QTextToSpeech::Error) {
                                     const quint64 done = shared->speaking;
                                     shared->speaking = 0;
                                     report(shared, done, now == QTextToSpeech::Ready);
                                 }
                             });
        }
        return *shared->speech;
    }

    // The voice for the tag: the exact locale, else one of its language;
    // with neither, the synthesizer keeps its default.
    static void pickVoice(QTextToSpeech &speech, const QString &tag)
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
    m_deadline.setTimerType(Qt::CoarseTimer);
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
