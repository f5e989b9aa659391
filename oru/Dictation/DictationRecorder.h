#pragma once
// The recording of one system-wide dictation: the microphone written to a
// WAV file in the private temporary folder (mode 0600 inside a 0700
// folder), kept for transcription when stopped and deleted when cancelled.
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class Microphone;

class DictationRecording
{
public:
    virtual ~DictationRecording() = default;
    virtual QString filePath() const = 0;
    // Begins recording into filePath(); throws when it cannot.
    virtual void start() = 0;
    // Ends recording and keeps the file.
    virtual void stop() = 0;
    // Ends recording and deletes the file.
    virtual void cancel() = 0;
};

// The microphone was reached but would not record.
class RecordingUnavailable : public std::runtime_error
{
public:
    RecordingUnavailable() : std::runtime_error("recording unavailable") {}
};

class DictationAudioRecorder final : public DictationRecording
{
public:
    static constexpr const char *kPrefix = "oru-dictation-";
    static constexpr const char *kExtension = "m4a";

    using MicrophoneMaker = std::function<std::unique_ptr<Microphone>()>;
    // `folder`: where the file goes; `microphone`: the live one when empty.
    explicit DictationAudioRecorder(QString folder, MicrophoneMaker microphone = {});
    // Records into exactly `path` (the in-app dictation names its own files).
    struct ExactPath
    {
    };
    DictationAudioRecorder(ExactPath, QString path, MicrophoneMaker microphone = {});
    ~DictationAudioRecorder() override;

    QString filePath() const override { return m_path; }
    void start() override;
    void stop() override;
    void cancel() override;

    // Deletes recordings an earlier run left in `folder` ("oru-dictation-*.m4a");
    // other files, the in-app recordings among them, stay.
    static void removeLeftovers(const QString &folder);

private:
    QString m_path;
    MicrophoneMaker m_makeMicrophone;
    std::unique_ptr<Microphone> m_microphone;
};
