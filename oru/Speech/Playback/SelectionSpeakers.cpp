/*
 * Reads a text aloud through one of two speakers, each a coroutine that suspends until its sound
 * has ended. The cloud speaker cuts the text into pieces and takes each through fetch, decode,
 * stretch and playback, starting the next fetch before it stretches the current piece. The local
 * speaker hands the whole text to the system synthesizer and waits for its callbacks. In both,
 * coroutine, callbacks and stop meet in a shared State: the coroutine waits on a box kept there,
 * which either the end of the sound or a stop fulfils.
 */
#include "oru/Speech/Playback/SelectionSpeakers.h"

#include "oru/Platform/Graphemes.h"
#include "oru/Speech/Playback/SpeechDecoder.h"
#include "oru/Speech/Playback/SpeechTempo.h"

#include <QTextBoundaryFinder>

namespace {

// Packs parts in order, joined by one space, into pieces within `limit`.
QStringList pack(const QStringList &parts, qsizetype limit)
{
    QStringList pieces;
    QString current;
    qsizetype currentLength = 0;
    for (const QString &part : parts) {
        const qsizetype length = Graphemes::count(part);
        // The 1 is the joining space. With a limit of 10 and parts of 4, 5 and 3 characters, 4 + 1
        // + 5 = 10 still fits, while 10 + 1 + 3 = 14 starts a new piece. A part longer than the
        // limit becomes a piece of its own.
        if (!current.isEmpty() && currentLength + 1 + length <= limit) {
            current += QLatin1Char(' ') + part;
            currentLength += 1 + length;
            continue;
        }
        if (!current.isEmpty())
            pieces.append(current);
        current = part;
        currentLength = length;
    }
    if (!current.isEmpty())
        pieces.append(current);
    return pieces;
}

// The fetch used when the constructor is given none. Request errors pass through unchanged; a
// decoder that returns nothing becomes UndecodableSpeech.
QCoro::Task<QByteArray> fetchDecoded(QString text, QString language, QString voice, CancelToken token)
{
    QCoro::Task<QByteArray> fetching = fetchServiceSpeech(text, language, voice, token);
    const QByteArray mp3 = co_await std::move(fetching);
    std::function<std::optional<QByteArray>()> decode = [mp3] { return SpeechDecoder::decodeToPlayback(mp3); };
    QCoro::Task<std::optional<QByteArray>> decoding = onWorker(std::move(decode));
    const std::optional<QByteArray> samples = co_await std::move(decoding);
    if (!samples)
        throw UndecodableSpeech();
    co_return *samples;
}

// A piece's samples at the reading's speed, made on a worker.
QCoro::Task<QByteArray> atSpeed(QByteArray samples, double speed)
{
    if (speed == 1.0)
        co_return samples;
    std::function<QByteArray()> stretch = [samples = std::move(samples), speed] {
        return SpeechTempo::stretch(samples, speed, SpeechDecoder::kPlaybackRate);
    };
    QCoro::Task<QByteArray> stretching = onWorker(std::move(stretch));
    co_return co_await std::move(stretching);
}

} // namespace

QStringList CloudSpeaker::wordPieces(const QString &sentence, qsizetype limit)
{
    if (Graphemes::count(sentence) <= limit)
        return {sentence};
    return pack(sentence.split(QLatin1Char(' '), Qt::SkipEmptyParts), limit);
}

QStringList CloudSpeaker::speechPieces(const QString &text, qsizetype limit)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return {};
    QStringList sentences;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Sentence, trimmed);
    qsizetype start = 0;
    while (finder.toNextBoundary() != -1) {
        const qsizetype end = finder.position();
        const QString sentence = trimmed.mid(start, end - start).trimmed();
        if (!sentence.isEmpty())
            sentences.append(sentence);
        start = end;
    }
    if (sentences.isEmpty())
        sentences.append(trimmed);
    QStringList parts;
    for (const QString &sentence : std::as_const(sentences))
        parts += wordPieces(sentence, limit);
    // Packing again joins neighbours across sentences. With a limit of 300, sentences of 120, 150
    // and 400 characters, the last cut into 298 and 101, give pieces of 271, 298 and 101.
    return pack(parts, limit);
}

// ---------------------------------------------------------------------------

struct CloudSpeaker::State
{
    QString voice;
    double speed = 1.0;
    std::function<QString(const QString &)> languageOf;
    std::unique_ptr<SpeechOutput> output;
    Fetch fetch;
    std::optional<OnceBox<void>> finished; // set while a piece plays
    std::optional<CancelSource> fetching;  // the fetch in flight, first or next piece
    // Set by stop and cleared nowhere, so a speak begun after a stop ends without sound.
    bool stopped = false;
};

CloudSpeaker::CloudSpeaker(QString voice, double speed, std::function<QString(const QString &)> languageOf,
                           std::unique_ptr<SpeechOutput> output, Fetch fetch)
    : m_state(std::make_shared<State>())
{
    m_state->voice = std::move(voice);
    m_state->speed = speed;
    m_state->languageOf = std::move(languageOf);
    m_state->output = std::move(output);
    m_state->fetch = fetch ? std::move(fetch) : Fetch(&fetchDecoded);
}

CloudSpeaker::~CloudSpeaker()
{
    stop();
}

QCoro::Task<void> CloudSpeaker::speak(QString text, std::function<void()> onStart, CancelToken token)
{
    // Keeps the State alive across the suspensions below, even if the speaker is destroyed
    // meanwhile.
    const std::shared_ptr<State> state = m_state;
    token.throwIfCancelled();
    const QString language = state->languageOf ? state->languageOf(text) : QStringLiteral("en");
    const QStringList pieces = speechPieces(text, kPieceLimit);
    if (pieces.isEmpty())
        co_return;
    // At most one fetch runs: the first piece's, then always the next one's
    // while the current piece plays. A stop cancels it, so a reading that is
    // stopped spends nothing more on speech it will not play.
    const auto startFetch = [&state, &language](const QString &piece) {
        // Each fetch gets a fresh source, stored before the fetch begins so that stop can reach
        // it. The caller's token is not passed on: it is looked at between the waits, and stop is
        // what cuts a wait short.
        state->fetching.emplace();
        return state->fetch(piece, language, state->voice, state->fetching->token());
    };
    std::optional<QCoro::Task<QByteArray>> ahead = startFetch(pieces.first());
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QCoro::Task<QByteArray> fetching = std::move(*ahead);
        ahead.reset();
        QByteArray samples;
        try {
            samples = co_await std::move(fetching);
        } catch (const Cancelled &) {
            // Cancelled by our own stop: the reading simply ends.
            if (!state->stopped)
                throw;
            co_return;
        }
        token.throwIfCancelled();
        // A fetch may still deliver after a stop. Leaving before the next one starts keeps a
        // stopped reading from making another request.
        if (state->stopped)
            co_return;
        state->fetching.reset();
        if (i + 1 < pieces.size())
            ahead.emplace(startFetch(pieces[i + 1]));
        QCoro::Task<QByteArray> stretching = atSpeed(std::move(samples), state->speed);
        samples = co_await std::move(stretching);
        token.throwIfCancelled();
        if (state->stopped)
            co_return;
        if (i == 0 && onStart)
            onStart();
        OnceBox<void> done;
        // Stored before anything is scheduled, so that stop can end the wait below. The output's
        // callback holds a copy of the same box and fulfils it too.
        state->finished = done;
        if (!state->output->ensureRunning())
            throw UndecodableSpeech();
        state->output->schedule(samples, [done] { done.fulfil(); });
        co_await done;
        state->finished.reset();
        token.throwIfCancelled();
        if (state->stopped)
            co_return;
    }
}

void CloudSpeaker::stop()
{
    // The flag comes first: the cancel and the fulfil below can resume speak, which must find it
    // set to end quietly instead of passing Cancelled on. Each exchange empties its field, so a
    // second stop finds nothing left to cancel or fulfil.
    m_state->stopped = true;
    if (m_state->fetching)
        std::exchange(m_state->fetching, std::nullopt)->cancel();
    m_state->output->stop();
    if (m_state->finished)
        std::exchange(m_state->finished, std::nullopt)->fulfil();
}

// ---------------------------------------------------------------------------

struct LocalSpeaker::State
{
    double speed = 1.0;
    std::function<QString(const QString &)> languageOf;
    std::unique_ptr<SystemSpeech> speech;
    QObject receiver;
    std::optional<OnceBox<void>> finished;
    std::function<void()> onStart; // called once, when the voice starts
    quint64 utterance = 0;
};

LocalSpeaker::LocalSpeaker(double speed, std::function<QString(const QString &)> languageOf,
                           std::unique_ptr<SystemSpeech> speech)
    : m_state(std::make_shared<State>())
{
    m_state->speed = speed;
    m_state->languageOf = std::move(languageOf);
    m_state->speech = std::move(speech);
    // The State owns the speech object and that object holds these callbacks, so a shared pointer
    // here would form a cycle that keeps both alive.
    std::weak_ptr<State> weak = m_state;
    m_state->speech->setReceiver(
        &m_state->receiver,
        [weak](quint64 utterance, bool) {
            const std::shared_ptr<State> state = weak.lock();
            // A late report about an earlier utterance carries the older number and is ignored, so
            // the end of utterance 1 cannot end utterance 2.
            if (state && state->utterance == utterance && state->finished)
                std::exchange(state->finished, std::nullopt)->fulfil();
        },
        [weak](quint64 utterance) {
            const std::shared_ptr<State> state = weak.lock();
            if (state && state->utterance == utterance && state->onStart)
                std::exchange(state->onStart, {})();
        });
}

LocalSpeaker::~LocalSpeaker()
{
    m_state->speech->setReceiver(nullptr, {}, {});
    stop();
}

QCoro::Task<void> LocalSpeaker::speak(QString text, std::function<void()> onStart, CancelToken token)
{
    const std::shared_ptr<State> state = m_state;
    token.throwIfCancelled();
    OnceBox<void> done;
    // Box, callback and number are in place before say, so a report finds them however soon it
    // comes.
    state->finished = done;
    state->onStart = std::move(onStart);
    state->utterance += 1;
    state->speech->setSpeed(state->speed);
    state->speech->say(state->utterance, text, state->languageOf ? state->languageOf(text) : QStringLiteral("en"));
    co_await done;
    token.throwIfCancelled();
}

void LocalSpeaker::stop()
{
    // Dropped before the synthesizer is stopped, so that a late start report announces nothing.
    m_state->onStart = {};
    m_state->speech->stop();
    if (m_state->finished)
        std::exchange(m_state->finished, std::nullopt)->fulfil();
}
