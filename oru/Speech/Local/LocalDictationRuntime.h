#pragma once
// The one owner of the loaded local speech model. Two kinds of work share
// the model: dictation and the transcription of recordings in linked
// folders ("ingestion"). Dictation wins: a dictation (or a lease announcing
// one) abandons a running ingestion at once, and ingestion refuses to start
// while dictation holds the model.
//
// What a caller may rely on:
// - Every operation blocks its caller and may be called from any thread
//   but the interface thread. The runtime is one serialised owner: its state
//   changes under one lock, which it lets go while it waits for a load, a
//   transcription or an unload; other operations may run meanwhile, so each
//   one re-checks the teardown and its generation after every wait and
//   never writes the outcome of work that a teardown overtook.
// - Work that does not stop within the grace time (3 s) of being abandoned
//   is quarantined: the runtime forgets that instance, counts it, and lets it
//   finish in the background. While any is quarantined only dictation may
//   load a model, and an abandoned ingestion's caller is released at once
//   (IngestionAbandoned) rather than after the work ends.
// - The model is unloaded after three idle minutes and reloaded in the same
//   instance on demand.
#include "oru/Speech/Local/BrainAudioSignal.h"
#include "oru/Speech/Local/SpeechRecognizer.h"

#include <QString>

#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <stop_token>

class LocalDictationRuntime
{
public:
    struct Timing
    {
        std::chrono::milliseconds grace;
        std::chrono::milliseconds idleUnload;
    };
    static constexpr Timing kStandardTiming{std::chrono::milliseconds(3000), std::chrono::milliseconds(180000)};

    LocalDictationRuntime();
    LocalDictationRuntime(SpeechRecognizerFactory factory, Timing timing = kStandardTiming);
    ~LocalDictationRuntime();
    LocalDictationRuntime(const LocalDictationRuntime &) = delete;
    LocalDictationRuntime &operator=(const LocalDictationRuntime &) = delete;

    // The one runtime of the program.
    static LocalDictationRuntime &shared();

    // A dictation on the local route begins: any running ingestion is
    // abandoned and the idle unload waits.
    void beginDictationLease();
    void endDictationLease();

    // The text of a finished recording (any audio file FFmpeg reads),
    // results joined by one space, not trimmed. Throws LocalDictationError,
    // Cancelled (also when a teardown overtook it) or MediaDecoder errors.
    QString transcribeDictation(const QString &recordingPath, const QString &modelFolder, std::stop_token stop = {});

    // Loads the model once (installation's first load). Throws
    // LocalDictationError (modelBusy while a teardown runs or instances are
    // quarantined; installation retries it).
    void prepare(const QString &modelFolder);

    // Lets go of the model before its files are deleted.
    void tearDown();

    // The segments of a linked-folder recording, times from its start, texts
    // trimmed of spaces and tabs. Throws LocalDictationError (modelBusy or
    // transcriptionFailed when dictation or other work holds the model),
    // IngestionAbandoned when dictation took the model first, Cancelled.
    QList<RecognizedSegment> transcribeIngestion(const QString &audioPath, const QString &modelFolder,
                                                 const QString &assetBase, std::stop_token stop = {});

    // Gives up the running ingestion, if any (waits at most the grace time).
    void abandonIngestion();

    // Read-outs for tests and the settings.
    qint64 quarantinedInstances() const;
    bool hasModel() const;
    bool modelLoaded() const;
    qint64 dictationLeases() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
