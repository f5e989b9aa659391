#pragma once
// Dictation into the program's own text fields (the ask field, a note's
// question): the person presses the field's microphone button to start and
// again to stop; the recording is then transcribed by the service, and the
// field receives the text once.
//
// This computer has no on-device speech recognizer the program could feed
// while the person speaks, so every session records to a file and is
// transcribed when it stops; no partial text is shown.
//
// Recordings live in the private temporary folder, named
// "oru-field-dictation-<run>-<id>.m4a", and are deleted when their session
// ends in any way (a stale transcription included). Those an earlier run
// left behind are deleted when this run first makes an engine. Interface
// thread.
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUuid>

#include "oru/Platform/Async.h"

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class DictationRecording;

// The files of in-app dictation, and the deletions still to be retried.
class DictationFileCleanup
{
public:
    // `folder`: where recordings are made; `erase` deletes one (true when
    // gone, also when it was already gone).
    DictationFileCleanup(QString folder, std::function<bool(const QString &)> erase = {});

    QString newRecordingPath() const;
    void remove(const QString &path);
    void retryPending();
    QSet<QString> pending() const { return m_pending; }
    QUuid processID() const { return m_processID; }
    QString folder() const { return m_folder; }
    // Deletes what earlier runs left in the folder (regular files only).
    void sweep() const;
    // Whether `name` is a recording an earlier run left behind.
    bool isLeftover(const QString &name) const;

private:
    QString m_folder;
    std::function<bool(const QString &)> m_erase;
    QUuid m_processID;
    QSet<QString> m_pending;
};

class DictationEngine : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, recording, transcribing };
    Q_ENUM(State)

    struct Platform
    {
        std::function<void(std::function<void(bool)>)> requestPermission;
        // A recorder for the path, not yet recording; may throw.
        std::function<std::unique_ptr<DictationRecording>(const QString &path)> recorder;
        // The token is cancelled when the session is dropped meanwhile.
        std::function<QCoro::Task<QString>(QString path, CancelToken token)> transcribe;
    };
    using TextHandler = std::function<void(const QString &)>;

    DictationEngine(Platform platform, std::shared_ptr<DictationFileCleanup> files, QObject *parent = nullptr);
    ~DictationEngine() override;

    State state() const { return m_state; }
    const std::optional<QString> &errorMessage() const { return m_error; }

    void start(TextHandler onPartial, TextHandler onFinal);
    void stop();
    void cancel();

signals:
    void changed();

private:
    void startRecording();
    void finishWith(const QString &text);
    void setState(State state);
    QCoro::Task<void> transcribe(QString path, QUuid session, CancelToken token);

    Platform m_platform;
    std::shared_ptr<DictationFileCleanup> m_files;
    State m_state = State::idle;
    std::optional<QString> m_error;
    std::unique_ptr<DictationRecording> m_recorder;
    std::optional<QString> m_recordingPath;
    std::optional<QUuid> m_session;
    TextHandler m_onFinal;
    bool m_transcribing = false;
    // The service's transcription of the stopped recording.
    std::optional<CancelSource> m_transcription;
};
