#pragma once
// One live meeting: the microphone recorded at 16 kHz mono, cut into
// one-minute WAV chunks, each sent to the service's transcription, and the
// answers joined, in the meeting's order, into a running transcript. When
// the service says the account is out of credit the meeting pauses and waits
// for the person to resume. Finish stops the microphone, sends the last
// partial minute, waits for every chunk and gives one document.
//
// Chunks are written to the private temporary folder (0700, files 0600).
// A chunk's audio stays until its words are in the transcript: a minute
// refused for want of credit is kept and sent again when the person resumes
// (it is not lost), and every chunk file is deleted once its outcome is
// final, also when its transcription failed, and at finish or discard.
//
// Interface thread; the microphone and the uploads report back to it.
#include "oru/Context/DocumentText.h"
#include "oru/Platform/Async.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDateTime>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

// Where the meeting's samples come from. The live one is the default input
// through Qt Multimedia; tests feed their own.
class MeetingCapture
{
public:
    virtual ~MeetingCapture() = default;
    // Opens the input for 16 kHz mono signed 16-bit samples, handed to
    // `samples` on the interface thread. Failure: an error sentence.
    virtual std::optional<QString> start(std::function<void(QByteArray)> samples) = 0;
    virtual void pause() = 0;
    // False when the input does not start again.
    virtual bool resume() = 0;
    virtual void stop() = 0;
};

std::unique_ptr<MeetingCapture> makeLiveMeetingCapture();

class MeetingTranscriber : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int phase READ phaseValue NOTIFY phaseChanged)
    Q_PROPERTY(QString transcript READ transcript NOTIFY transcriptChanged)
    Q_PROPERTY(double elapsed READ elapsed NOTIFY elapsedChanged)
    Q_PROPERTY(QString errorMessage READ errorMessageText NOTIFY errorMessageChanged)

public:
    enum class Phase { idle, recording, paused, needsCredit, finishing, done };

    enum class Outcome { text, outOfCredit, failed };
    struct ChunkAnswer
    {
        Outcome outcome = Outcome::failed;
        QString text;
    };

    struct Services
    {
        std::function<std::unique_ptr<MeetingCapture>()> capture;
        // Transcribes one chunk file; throws OruAPI::APIError and others.
        std::function<QCoro::Task<QString>(QString path, CancelToken token)> transcribe;
        // Whether recorded words may be sent for transcription.
        std::function<bool()> consentGiven;
        // The folder chunk files are written to.
        std::function<QString()> chunkFolder;
        // The wait before a chunk's one retry.
        std::chrono::milliseconds retryPause{2000};

        static Services live();
    };

    static constexpr int kSampleRate = 16000;
    static constexpr qint64 kChunkBytes = qint64(kSampleRate) * 2 * 60;
    static constexpr qint64 kShortestChunkBytes = qint64(kSampleRate) * 2 * 2;
    static constexpr qsizetype kBodyLimit = 60000;

    explicit MeetingTranscriber(Services services = Services::live(), QObject *parent = nullptr);
    ~MeetingTranscriber() override;

    Phase phase() const { return m_phase; }
    int phaseValue() const { return int(m_phase); }
    const QString &transcript() const { return m_transcript; }
    double elapsed() const { return m_elapsed; }
    const std::optional<QString> &errorMessage() const { return m_errorMessage; }
    QString errorMessageText() const { return m_errorMessage.value_or(QString()); }
    const std::optional<QDateTime> &startedAt() const { return m_startedAt; }
    // Chunk files not yet deleted (kept for a resend, or in flight).
    QStringList chunkFiles() const;

    void start();
    void pause();
    void resume();
    QCoro::Task<std::optional<DocumentText::Doc>> finish();
    void discard();

    // A second of recorded time (the live clock calls it every second).
    void tick();
    // Samples from the microphone (16 kHz mono 16-bit).
    void takeSamples(const QByteArray &samples);

    // "%d:%02d" under an hour, else "%d:%02d:%02d".
    static QString clockText(double seconds);
    // The canonical 44-byte header and the samples.
    static QByteArray wavFile(const QByteArray &samples, quint32 sampleRate = kSampleRate);

signals:
    void phaseChanged();
    void transcriptChanged();
    void elapsedChanged();
    void errorMessageChanged();

private:
    // Deletes every chunk file and the minutes held for credit, and cancels
    // the uploads in flight; the chunks are forgotten first, so a cancelled
    // upload that reports back finds none.
    void dropChunks();
    struct Chunk
    {
        QString label;
        QString path; // empty until written
        std::optional<OnceBox<void>> done;
        std::optional<CancelSource> cancel;
    };

    void setPhase(Phase phase);
    void setError(std::optional<QString> message);
    void beginCapture();
    void stopCapture();
    void cutChunk();
    void send(int index);
    QCoro::Task<void> upload(int index, QByteArray bytes, QString path, CancelToken token, OnceBox<void> done);
    void takeOutcome(int index, ChunkAnswer answer);
    void rebuildTranscript();
    void removeChunkFile(int index);

    Services m_services;
    Phase m_phase = Phase::idle;
    QString m_transcript;
    double m_elapsed = 0;
    std::optional<QString> m_errorMessage;
    std::optional<QDateTime> m_startedAt;
    std::unique_ptr<MeetingCapture> m_capture;
    QByteArray m_pcm;
    int m_chunkIndex = 0;
    QMap<int, QString> m_segments;
    QMap<int, Chunk> m_chunks;          // chunks in flight or kept for a resend
    QMap<int, QString> m_labels;
    QMap<int, QString> m_heldForCredit; // files of minutes refused for want of credit, by index
    QTimer m_ticker;
    double m_chunkStartElapsed = 0;
    int m_generation = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
