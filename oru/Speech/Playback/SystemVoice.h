#pragma once
// The computer's own voice, for the sentences of a voice conversation that
// the service cannot speak.
//
// The system synthesizer is not to be trusted with time: with no sound
// server it stays "speaking" for ever, and a broken speech service can hold
// the thread that asked it for half a minute. So it never runs on the
// interface thread (SystemSpeech, live on a thread of its own), and every
// utterance has a deadline that grows with its text: one still going at its
// deadline is cut off and counts as an overrun, and from the second overrun
// in a row the system voice is taken as unresponsive and no longer used,
// every further sentence being passed over at once. Either way the owner is
// always told that the sentence has ended.
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// The synthesizer as the fallback drives it.
class SystemSpeech
{
public:
    // Told when an utterance ended: finished (true) or cancelled, failed or
    // cut off (false). Called on the interface thread, never from inside say().
    using Ended = std::function<void(quint64 utterance, bool completed)>;
    // Told when the synthesizer has begun to produce sound for an utterance.
    // Called on the interface thread, at most once per utterance.
    using Started = std::function<void(quint64 utterance)>;

    virtual ~SystemSpeech() = default;
    // `context` lives on the interface thread; reports are dropped once it is gone.
    virtual void setReceiver(QObject *context, Ended ended, Started started = {}) = 0;
    // The rate of later utterances as a factor of the voice's own (1.0),
    // never above the fastest the synthesizer offers.
    virtual void setSpeed(double factor) = 0;
    // Starts saying `text` in the voice for `language` (a language code) and
    // returns at once.
    virtual void say(quint64 utterance, const QString &text, const QString &language) = 0;
    // Stops at once whatever is being said.
    virtual void stop() = 0;
};

// The live synthesizer (Qt TextToSpeech through speech-dispatcher) on a
// thread of its own. `localeFor` turns a language code into the speech
// locale to look for (a tag such as "en-US").
std::unique_ptr<SystemSpeech> makeSystemSpeech(std::function<QString(const QString &)> localeFor);

class PlatformVoiceFallback : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPerCharacter{120};
    static constexpr std::chrono::milliseconds kShortestDeadline{5000};
    static constexpr std::chrono::milliseconds kLongestDeadline{90000};

    explicit PlatformVoiceFallback(std::unique_ptr<SystemSpeech> speech, QObject *parent = nullptr);
    ~PlatformVoiceFallback() override;

    // Called each time the current utterance ends (finished, cancelled or
    // cut off), never for one ended by stop().
    std::function<void()> onFinished;

    // How the last utterance ended: true only when the synthesizer finished it.
    bool completed() const { return m_completed; }
    // Overruns since the last utterance that finished normally.
    int strikes() const { return m_strikes; }
    void resetStrikes() { m_strikes = 0; }
    std::optional<quint64> current() const { return m_current; }

    // Speaks under a deadline; once unresponsive, reports the utterance not
    // completed on the next turn of the event loop without a sound.
    quint64 speak(const QString &text, const QString &language);
    // Cuts speech off and forgets the current utterance without onFinished.
    void stop();
    // Ends `utterance` when it is the current one; any other report (late, or
    // after stop) is ignored.
    void finish(quint64 utterance, bool completed);
    // The deadline of `utterance` ran out.
    void expire(quint64 utterance);

    // 0.12 s per character (grapheme), within 5 and 90 s.
    static std::chrono::milliseconds deadlineFor(const QString &text);

private:
    std::unique_ptr<SystemSpeech> m_speech;
    QTimer m_deadline;
    std::optional<quint64> m_current;
    quint64 m_next = 0;
    bool m_completed = false;
    int m_strikes = 0;
};
