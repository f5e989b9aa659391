#pragma once
// One dictation into another program at a time: ask for the microphone,
// record while the shortcut is held (or until it is pressed again),
// transcribe the recording through the service or the local model, keep the
// text as the last dictation and hand it to the inserter, which puts it
// where the focus was when the dictation began.
//
// Every step that waits (the microphone answer, the transcription, the
// insertion, the two time limits) carries the generation it was started in
// and does nothing once the generation moved on: a cancel, a new dictation
// and the change from recording to transcribing each move it.
//
// Every way back to idle deletes the recording, gives the local model's
// lease back and drops the target. Interface thread.
#include "oru/Dictation/DictationInserter.h"
#include "oru/Dictation/DictationRecorder.h"
#include "oru/Dictation/DictationVocabulary.h"
#include "oru/Platform/Async.h"

#include <QObject>
#include <QPointer>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

class ContinuousClock;

class SystemDictationEngine : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, requestingPermission, recording, transcribing };
    Q_ENUM(State)

    struct Dependencies
    {
        std::function<QCoro::Task<bool>()> requestPermission;
        // Throws when no recorder can be made.
        std::function<std::unique_ptr<DictationRecording>()> makeRecording;
        std::function<DictationRoute()> transcriptionRoute;
        // The token is cancelled when the dictation is dropped while it is
        // transcribed, so neither the service nor the local model goes on
        // working for nobody.
        std::function<QCoro::Task<QString>(QString path, DictationRoute route, CancelToken token)> transcribe;
        std::shared_ptr<DictationTextInserting> inserter;
        // The recording limit. A transcription may take as long, or three
        // times as long as the recording when that is longer, so a long
        // dictation on a slow computer is transcribed before it is given up.
        std::chrono::nanoseconds maximumRecording = std::chrono::minutes(10);
        std::function<QCoro::Task<void>()> beginModelLease;
        std::function<QCoro::Task<void>()> endModelLease;
        // Null: the standard clock.
        ContinuousClock *clock = nullptr;
    };

    explicit SystemDictationEngine(Dependencies dependencies, QObject *parent = nullptr);
    ~SystemDictationEngine() override;

    State state() const { return m_state; }
    const std::optional<DictationFeedback> &feedback() const { return m_feedback; }
    const std::optional<QString> &lastTranscript() const { return m_lastTranscript; }
    void setFeedback(std::optional<DictationFeedback> feedback);
    qint64 generation() const { return m_generation; }

    // The shortcut went down, or the menu asked to start or stop (hold false).
    void handlePress(bool hold);
    // The held shortcut went up.
    void handleRelease(bool hold);
    // Ends the recording and transcribes it.
    void finishRecording();
    // Drops the dictation at once; a message is shown as information.
    void cancel(const std::optional<QString> &message = std::nullopt);

    // The line for a failed transcription.
    static DictationFeedback feedbackForError(const std::exception_ptr &error);
    // The transcription's time limit for a recording that lasted `recorded`.
    static std::chrono::nanoseconds transcriptionLimit(std::chrono::nanoseconds maximum,
                                                       std::chrono::nanoseconds recorded);

signals:
    // After every change of state, feedback or last transcript.
    void updated();

private:
    enum class Watch { recordingLimit, transcriptionLimit };

    void start(bool hold);
    void beginRecording(bool granted, bool hold, qint64 generation);
    void beginModelLeaseIfNeeded();
    void releaseModelLease();
    void startTimeout(Watch watch, qint64 generation, std::chrono::nanoseconds limit);
    void finish(qint64 generation, std::optional<DictationFeedback> feedback);
    void removeRecordingFile();
    void setState(State state);
    void setLastTranscript(QString text);
    ContinuousClock &clock() const;

    QCoro::Task<void> askPermission(qint64 generation, bool hold);
    QCoro::Task<void> watch(Watch watch, qint64 generation, std::chrono::nanoseconds limit, CancelToken token);
    QCoro::Task<void> transcribeAndInsert(QString path, DictationTarget target, DictationRoute route,
                                          qint64 generation, CancelToken token);

    Dependencies m_dependencies;
    State m_state = State::idle;
    std::optional<DictationFeedback> m_feedback;
    std::optional<QString> m_lastTranscript;
    std::unique_ptr<DictationRecording> m_recording;
    std::optional<DictationTarget> m_target;
    std::optional<CancelSource> m_timeout;
    // The transcription of the dictation being transcribed.
    std::optional<CancelSource> m_work;
    std::optional<QString> m_activeFile;
    std::optional<DictationRoute> m_activeRoute;
    std::chrono::nanoseconds m_recordingStarted{0};
    qint64 m_generation = 0;
    bool m_holdIsDown = false;
    // The lease's beginning while this dictation holds it; its end waits for it.
    std::shared_ptr<OnceBox<void>> m_modelLease;
};
