#pragma once
// One hands-free voice conversation in a chat.
//
// The engine records the person in turns, decides from the microphone's
// level when a turn has started and ended, has the turn transcribed and sent
// as the next question, and speaks the answer sentence by sentence while it
// streams, letting the person cut in (with an echo-cancelled microphone).
//
// Interface thread only. Everything slow or blocking is behind its parts
// (microphone, output, fetch, transcription, system voice), each of which
// works on threads of its own and reports back on the interface thread; each
// report carries the generation of the speech it belongs to, and one that
// finds the engine moved on does nothing. Time is injected (`after`), so the
// rules for silence, barge-in and the watchdog are measured in the buffers'
// own milliseconds and tested without a clock.
#include "oru/Client/OruAPI.h"
#include "oru/Speech/Conversation/Microphone.h"
#include "oru/Speech/Playback/SentenceSpeechQueue.h"
#include "oru/Speech/Playback/SpeechOutput.h"
#include "oru/Speech/Playback/SpokenPlaybackQueue.h"
#include "oru/Speech/Playback/SystemVoice.h"
#include "oru/Speech/Voice/StreamedSpeechText.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

// What the engine uses of the conversation's chat session.
class VoiceTurnSession
{
public:
    struct Callbacks
    {
        std::function<void(const QString &sentence, const QString &language)> sentence;
        std::function<void()> answerEnded;
        std::function<void(const QString &line)> outcome;
    };
    virtual ~VoiceTurnSession() = default;
    // Empty callbacks clear them.
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual bool isStreaming() = 0;
    virtual void stopAnswering() = 0;
    virtual void sendVoiceTurn(const QString &text) = 0;
    virtual void setDetectedLanguage(const QString &language) = 0;
    virtual bool holdsVoiceTurn() = 0;
    // A message of the conversation is still streaming, or the session holds the turn.
    virtual bool answerStreaming() = 0;
};

class VoiceEngine : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString state READ stateName NOTIFY stateChanged)
    Q_PROPERTY(float level READ level NOTIFY levelChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(QString spokenText READ spokenText NOTIFY spokenTextChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(QString debugInfo READ debugInfo NOTIFY debugInfoChanged)

public:
    enum class State { idle, listening, thinking, speaking };
    enum class Cue { hello, drop };

    // A transcription's result: the transcript, or the error it threw.
    struct Heard
    {
        std::optional<OruAPI::Transcript> transcript;
        std::exception_ptr error;
    };

    struct Parts
    {
        // The microphone; `echoCancelAllowed` false after the rebuild without it.
        std::function<std::unique_ptr<Microphone>(bool echoCancelAllowed)> microphone;
        std::function<std::unique_ptr<SpeechOutput>()> output;
        // Fetches one part's speech already decoded for the output: `audio`
        // holds the output's samples; audio that cannot be decoded is undecodable.
        SentenceSpeechQueue::Fetch fetch;
        // Transcribes the recording and calls back once, on the interface thread.
        std::function<void(const QString &path, std::function<void(Heard)>)> transcribe;
        std::function<std::unique_ptr<SystemSpeech>()> systemSpeech;
        // Runs the callback on the interface thread after the wait.
        SentenceSpeechQueue::After after;
        // Asks for the microphone; the answer on the interface thread.
        std::function<void(std::function<void(bool granted)>)> permission;
        std::function<void(Cue)> playCue;
        // The end-of-turn sound.
        std::function<void()> turnSound;
        // The service voice of each new sentence.
        std::function<QString()> storedVoice;
        // A new recording's path (in the private temporary folder).
        std::function<QString()> recordingPath;
    };

    // Thresholds, as the turn rules measure them.
    static constexpr float kBargeInDb = -32.0f;
    static constexpr double kBargeInMs = 300;
    static constexpr double kCalibrationMs = 480;
    static constexpr double kSpeechMs = 240;
    static constexpr double kEndSilenceMs = 1000;
    static constexpr double kNearSilentMs = 5000;
    static constexpr double kTurnCapMs = 600000;
    static constexpr std::chrono::milliseconds kWatchdog{25000};
    static constexpr std::chrono::milliseconds kRetryDelay{900};

    VoiceEngine(std::shared_ptr<VoiceTurnSession> session, Parts parts, QObject *parent = nullptr);
    ~VoiceEngine() override;

    void start();
    void stop();
    // The person's tap on the voice bar.
    void tap();

    State state() const { return m_state; }
    QString stateName() const;
    float level() const { return m_level; }
    QString transcript() const { return m_transcript; }
    QString spokenText() const { return m_spokenText; }
    QString errorMessage() const { return m_errorMessage.value_or(QString()); }
    std::optional<QString> error() const { return m_errorMessage; }
    QString debugInfo() const { return m_debugInfo; }
    bool echoCancelled() const { return m_aecEnabled; }
    const SpeechFailureTally &failures() const { return m_failures; }
    qint64 fetchedCount() const { return m_ttsFetched; }
    qint64 playedCount() const { return m_ttsPlayed; }
    bool heardSpeech() const { return m_heardSpeech; }
    bool recording() const;
    bool transcribing() const { return m_transcribing; }

    // One microphone buffer's level (what the microphone reports).
    void processLevel(float db, double ms);
    // The session's callbacks.
    void enqueueSentence(const QString &text, const QString &language);
    void enqueueOutcome(const QString &text);
    void answerEnded();
    // The watchdog's look while waiting for the answer.
    void idleCheck();
    // The player has played the front entry of the generation.
    void chunkPlayed(quint64 generation);

signals:
    void stateChanged();
    void levelChanged();
    void transcriptChanged();
    void spokenTextChanged();
    void errorMessageChanged();
    void debugInfoChanged();

private:
    using Playback = SpokenPlaybackQueue<QByteArray>;

    void setState(State state);
    void setLevel(float level);
    void setError(std::optional<QString> message);
    void setSpokenText(const QString &text);

    void permissionResult(bool granted);
    bool ensureRunning();
    void tearDownAudio();
    void openSegment(std::optional<Cue> cue, bool listening);
    void discardSegment();
    std::optional<QString> takeSegment();
    void micFailed();
    void resetTurn();
    void listenLevel(float db, double ms);

    void endTurn();
    void transcribed(const QString &path, const Heard &heard);
    void scheduleIdleCheck();
    void interrupt();
    void resumeListening();

    SentenceSpeechQueue &sentences();
    PlatformVoiceFallback &fallbackVoice();
    void queueParts(const QStringList &parts, const QString &language);
    void deliver(const SpokenSentence &sentence, const SpeechOutcome &outcome);
    void ttsFailed(const SpeechOutcome &outcome);
    void applyEffects(const Playback::Effects &effects);
    void scheduleChunk(const QByteArray &samples, quint64 generation);
    void markAudible(const QString &caption, bool orusVoice);
    void playbackDrained();
    void voiceFailed();
    void cutPlayback();
    void clearPlayback();
    void newAnswerSpeech();
    void updateDebugInfo();

    std::shared_ptr<VoiceTurnSession> m_session;
    Parts m_parts;

    State m_state = State::idle;
    float m_level = 0;
    QString m_transcript;
    QString m_spokenText;
    std::optional<QString> m_errorMessage;
    QString m_debugInfo;
    qint64 m_ttsFetched = 0;
    qint64 m_ttsPlayed = 0;
    SpeechFailureTally m_failures;

    float m_rawLevel = 0;
    double m_sinceLevelPublish = 0;

    std::unique_ptr<Microphone> m_microphone;
    std::unique_ptr<SpeechOutput> m_output;
    bool m_aecEnabled = false;
    bool m_echoCancelAllowed = true;
    bool m_retriedWithoutAEC = false;

    bool m_heardSpeech = false;
    double m_speechMs = 0;
    double m_silenceMs = 0;
    double m_segmentMs = 0;
    double m_calibratedMs = 0;
    double m_quietMs = 0;
    float m_ambientDb = -70;
    double m_bargeMs = 0;

    std::unique_ptr<SentenceSpeechQueue> m_sentences;
    quint64 m_ttsGeneration = 0;
    Playback m_playback;
    AnswerVoice m_answerVoice;
    Voice::StreamedSpeechText m_streamedText;
    PlatformVoiceFallback *m_fallbackVoice = nullptr;
    bool m_transcribing = false;
    // The person cut the answer off: its later sentences are not spoken.
    bool m_interruptedAnswer = false;
    bool m_started = false;
    // Raised by stop: a permission answer or transcription of an earlier start is void.
    quint64 m_run = 0;
};
