#pragma once
// The desktop's speech synthesizer (speech-dispatcher through Qt
// TextToSpeech), as the system voice and an errand's voice use it.
//
// It is built as the program's module "oru-speech-synthesizer"
// (Module/SpeechSynthesizerModule.cpp), so Qt TextToSpeech is loaded when
// something is first said with the system voice, not at every launch. Only
// Qt and the standard library here: the module includes this and nothing
// else of the program.
//
// A synthesizer belongs to the thread that made it, which must run an event
// loop: every call and every event is on that thread.
#include <QList>
#include <QLocale>
#include <QString>

#include <functional>
#include <memory>

class SpeechSynthesizer
{
public:
    enum class State { ready, speaking, paused, error };

    struct Events
    {
        std::function<void(State now)> stateChanged;
        // The synthesizer's own words for what failed.
        std::function<void(const QString &message)> errorOccurred;
    };

    virtual ~SpeechSynthesizer() = default;

    virtual State state() const = 0;
    virtual QString errorString() const = 0;
    virtual QList<QLocale> availableLocales() const = 0;
    virtual void setLocale(const QLocale &locale) = 0;
    // -1 (slowest) ... 0 (the voice's own) ... 1 (fastest).
    virtual void setRate(double rate) = 0;
    virtual void say(const QString &text) = 0;
    virtual void stop() = 0;
    // No event is delivered after this.
    virtual void disconnectEvents() = 0;
};

// A synthesizer for the calling thread, loading its module on the first
// call; nullptr (with a warning) when the module cannot be loaded.
std::unique_ptr<SpeechSynthesizer> makeSpeechSynthesizer(SpeechSynthesizer::Events events);

namespace SpeechSynthesizerModule {

inline constexpr const char *kName = "oru-speech-synthesizer";
// extern "C" SpeechSynthesizer *oru_speech_synthesizer(const SpeechSynthesizer::Events &events):
// a new synthesizer, the caller's to delete.
inline constexpr const char *kMake = "oru_speech_synthesizer";
using Make = SpeechSynthesizer *(*)(const SpeechSynthesizer::Events &events);

} // namespace SpeechSynthesizerModule
