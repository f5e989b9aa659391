#pragma once
// The two readers of a selected text: the service's voice and the system's.
//
// The service's voice cuts the text into pieces of at most 300 characters
// along sentences, fetches each piece's speech through the speech cache, and
// plays them one after another at the chosen speed (faster, not higher),
// always fetching the next piece while the current one plays; a stop also
// cancels that fetch. The system voice says the whole text as one utterance
// in a voice for the text's language at the chosen speed. Both tell their
// caller when sound begins (the system voice when the synthesizer says it has
// started, not when it was asked), end when the text has been read or they
// were stopped, and report a failure to fetch or play as the error it was.
//
// Interface thread only; a speaker serves one reading.
#include "oru/Speech/Playback/ServiceSpeech.h"
#include "oru/Speech/Playback/SpeechOutput.h"
#include "oru/Speech/Playback/SystemVoice.h"

#include <QObject>
#include <QStringList>

#include <QCoroTask>

#include <functional>
#include <memory>

class SelectionSpeaker
{
public:
    virtual ~SelectionSpeaker() = default;
    // Reads `text`; `onStart` once, when sound begins. Throws Cancelled when
    // the token is cancelled, and the fetch's or decoder's error.
    virtual QCoro::Task<void> speak(QString text, std::function<void()> onStart, CancelToken token = {}) = 0;
    // Ends the reading at once; a speak in progress returns.
    virtual void stop() = 0;
};

// The audio could not be decoded or played.
class UndecodableSpeech : public std::exception
{
public:
    const char *what() const noexcept override { return "the speech could not be decoded"; }
};

class CloudSpeaker final : public SelectionSpeaker
{
public:
    static constexpr qsizetype kPieceLimit = 300;
    // One piece's speech decoded for the output (throws as fetchServiceSpeech
    // does, and Cancelled once `token` is cancelled).
    using Fetch =
        std::function<QCoro::Task<QByteArray>(QString text, QString language, QString voice, CancelToken token)>;

    // `speed` is the playback speed factor (1.0: as the service speaks).
    // `languageOf` gives the language of the whole text, used for every
    // piece. Empty `fetch`: the service's speech, decoded on a worker.
    CloudSpeaker(QString voice, double speed, std::function<QString(const QString &)> languageOf,
                 std::unique_ptr<SpeechOutput> output, Fetch fetch = {});
    ~CloudSpeaker() override;

    QCoro::Task<void> speak(QString text, std::function<void()> onStart, CancelToken token = {}) override;
    void stop() override;

    // The text cut into pieces of at most `limit` characters, whole
    // sentences packed together, a longer sentence cut at spaces (a single
    // word longer than the limit stays whole).
    static QStringList speechPieces(const QString &text, qsizetype limit);
    static QStringList wordPieces(const QString &sentence, qsizetype limit);

private:
    struct State;
    std::shared_ptr<State> m_state;
};

class LocalSpeaker final : public SelectionSpeaker
{
public:
    // `speed` is the speech rate factor (1.0: the voice's own rate).
    // `languageOf` gives the language the system voice is picked for.
    LocalSpeaker(double speed, std::function<QString(const QString &)> languageOf,
                 std::unique_ptr<SystemSpeech> speech);
    ~LocalSpeaker() override;

    QCoro::Task<void> speak(QString text, std::function<void()> onStart, CancelToken token = {}) override;
    void stop() override;

private:
    struct State;
    std::shared_ptr<State> m_state;
};
