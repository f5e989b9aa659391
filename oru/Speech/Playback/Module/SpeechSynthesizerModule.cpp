// The desktop's speech synthesizer (SpeechSynthesizer.h), built as the
// program's module "oru-speech-synthesizer": only this file uses Qt
// TextToSpeech.
#include "oru/Speech/Playback/SpeechSynthesizer.h"

#include <QTextToSpeech>

namespace {

// Every state without a case of its own, Qt's Error among them, reads as error.
SpeechSynthesizer::State stateOf(QTextToSpeech::State state)
{
    switch (state) {
    case QTextToSpeech::Ready:
        return SpeechSynthesizer::State::ready;
    case QTextToSpeech::Speaking:
        return SpeechSynthesizer::State::speaking;
    case QTextToSpeech::Paused:
        return SpeechSynthesizer::State::paused;
    default:
        return SpeechSynthesizer::State::error;
    }
}

class QtSpeechSynthesizer final : public SpeechSynthesizer
{
public:
    // Each callback is copied into its lambda, so the Events object may go away after
    // construction. An empty callback is not connected, since calling an empty std::function would
    // throw. m_speech is built before this body runs, so a state it reached by then brings no
    // event and has to be read through state().
    explicit QtSpeechSynthesizer(const Events &events)
    {
        // The events are called on this object's thread, as its signals come.
        if (events.stateChanged)
            QObject::connect(&m_speech, &QTextToSpeech::stateChanged, &m_speech,
                             [stateChanged = events.stateChanged](QTextToSpeech::State now) { stateChanged(stateOf(now)); });
        if (events.errorOccurred)
            QObject::connect(&m_speech, &QTextToSpeech::errorOccurred, &m_speech,
                             [errorOccurred = events.errorOccurred](QTextToSpeech::ErrorReason, const QString &message) {
                                 errorOccurred(message);
                             });
    }

    State state() const override { return stateOf(m_speech.state()); }
    QString errorString() const override { return m_speech.errorString(); }
    QList<QLocale> availableLocales() const override { return m_speech.availableLocales(); }
    void setLocale(const QLocale &locale) override { m_speech.setLocale(locale); }
    void setRate(double rate) override { m_speech.setRate(rate); }
    void say(const QString &text) override { m_speech.say(text); }
    void stop() override { m_speech.stop(); }
    // Cuts every connection from m_speech's signals, so the callbacks get no further calls, while
    // speaking and reading the state still work.
    void disconnectEvents() override { QObject::disconnect(&m_speech, nullptr, nullptr, nullptr); }

private:
    QTextToSpeech m_speech;
};

} // namespace

// Makes a new synthesizer on each call and passes ownership to the caller through a raw pointer.
// The C linkage keeps the symbol's name unmangled.
extern "C" __attribute__((visibility("default"))) SpeechSynthesizer *
oru_speech_synthesizer(const SpeechSynthesizer::Events &events)
{
    return new QtSpeechSynthesizer(events);
}
