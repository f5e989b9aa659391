#pragma once
// The sample of a service voice that Settings plays when the person picks it.
//
// A sample is a recording shipped with the program, one per voice, named by
// the voice's id ("emily.mp3" in share/oru/voices); the preview never asks
// the service and never uses the speech cache. It never talks over the
// program's own use of audio: it stays silent while anything of the program
// records or speaks (the audio claims, and the check the owner gives it), and
// a claim made while a sample plays stops the sample at once.
//
// No failure reaches the person: a busy program, a missing sample or one
// that cannot be decoded all end in silence. Interface thread.
#include "oru/Speech/Playback/SpeechOutput.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class VoicePreview : public QObject
{
    Q_OBJECT
public:
    struct Parts
    {
        // The sample's file for a voice id; none when it has no sample.
        std::function<std::optional<QString>(const QString &id)> sampleFile;
        // Decoded samples of a file, ready for the output; none when it cannot be decoded.
        std::function<QCoro::Task<std::optional<QByteArray>>(QString path)> decode;
        std::function<std::unique_ptr<SpeechOutput>()> output;
        // Whether the program records or speaks right now.
        std::function<bool()> audioBusy;
    };

    explicit VoicePreview(Parts parts, QObject *parent = nullptr);
    ~VoicePreview() override;

    // The live parts: samples beside the program, decoded with FFmpeg on a
    // worker, played on the default output.
    static Parts liveParts(std::function<bool()> audioBusy);
    // share/oru/voices/<id>.mp3 beside the program, when it is there.
    static std::optional<QString> installedSample(const QString &id);

    // Stops the sample playing, then plays the voice's sample when nothing
    // else uses the audio.
    void play(const QString &id);
    // Stops the sample playing.
    void stopPreview();
    bool playing() const { return m_output != nullptr; }

signals:
    void playingChanged();

private:
    QCoro::Task<void> load(quint64 request, QString path);
    void stopOutput();

    Parts m_parts;
    std::unique_ptr<SpeechOutput> m_output;
    quint64 m_request = 0;
};
