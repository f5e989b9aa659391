#pragma once
// One loaded speech recognizer: what the local model's runtime asks of the
// engine. The live one is whisper.cpp (makeWhisperRecognizer); tests give
// the runtime recognizers that they can hold up and fail.
//
// A recognizer is used by one piece of work at a time (the runtime sees to
// that); its operations block and run off the interface thread.
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <vector>

// One stretch of recognized speech, seconds from the first sample.
struct RecognizedSegment
{
    double start = 0;
    double end = 0;
    QString text;
    bool operator==(const RecognizedSegment &) const = default;
};

struct RecognizerResult
{
    QString text;
    QList<RecognizedSegment> segments;
};

class SpeechRecognizer
{
public:
    enum class Timing { none, segments }; // dictation asks for no times; linked recordings for segment times

    virtual ~SpeechRecognizer() = default;

    // The model folder it was loaded from.
    virtual QString path() const = 0;
    // Whether its model is in memory ("loaded"); false after unloadModels().
    virtual bool loaded() const = 0;
    // Loads the model again after unloadModels(). Throws on failure.
    virtual void loadModels() = 0;
    virtual void unloadModels() = 0;
    // Recognizes mono 16 kHz samples. `keepGoing` is asked as the work goes
    // on; false stops it early with Cancelled. Throws LocalDictationError
    // transcriptionFailed when the engine fails.
    virtual QList<RecognizerResult> transcribe(const std::vector<float> &samples, Timing timing,
                                               const std::function<bool()> &keepGoing) = 0;
};

// Makes (loads) a recognizer for a model folder. Throws LocalDictationError.
using SpeechRecognizerFactory = std::function<std::shared_ptr<SpeechRecognizer>(const QString &modelFolder)>;

namespace WhisperSettings {
// Threads the engine computes with. One: on a computer that is busy with
// other work, more threads made single tokens take seconds while they
// waited on each other.
inline constexpr int kThreads = 1;
// The most tokens the decoder produces for one 30-second stretch before it
// moves on, so a model that never says it is done cannot run for minutes.
inline constexpr int kTokenCap = 224;
} // namespace WhisperSettings

// The live recognizer over whisper.cpp for the model file in `modelFolder`
// (the catalogue's file; see LocalModelCatalogue). Before the first load of
// a file in this process its SHA-256 is checked against the catalogue, and
// its weights are checked to be all there. Throws LocalDictationError
// (incompleteDownload for a file that fails either check, modelNotInstalled
// for a folder without the file, transcriptionFailed when the engine refuses
// it).
std::shared_ptr<SpeechRecognizer> makeWhisperRecognizer(const QString &modelFolder);
