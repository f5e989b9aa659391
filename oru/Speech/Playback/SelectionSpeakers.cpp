#include "oru/Speech/Playback/SelectionSpeakers.h"

#include "oru/Platform/Graphemes.h"
#include "oru/Speech/Playback/SpeechDecoder.h"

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

QCoro::Task<QByteArray> fetchDecoded(QString text, QString language, QString voice)
{
    QCoro::Task<QByteArray> fetching = fetchServiceSpeech(text, language, voice);
    const QByteArray mp3 = co_await std::move(fetching);
    std::function<std::optional<QByteArray>()> decode = [mp3] { return SpeechDecoder::decodeToPlayback(mp3); };
    QCoro::Task<std::optional<QByteArray>> decoding = onWorker(std::move(decode));
    const std::optional<QByteArray> samples = co_await std::move(decoding);
    if (!samples)
        throw UndecodableSpeech();
    co_return *samples;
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
    return pack(parts, limit);
}

// ---------------------------------------------------------------------------

struct CloudSpeaker::State
{
    QString voice;
    std::function<QString(const QString &)> languageOf;
    std::unique_ptr<SpeechOutput> output;
    Fetch fetch;
    std::optional<OnceBox<void>> finished; // set while a piece plays
    bool stopped = false;
};

CloudSpeaker::CloudSpeaker(QString voice, std::function<QString(const QString &)> languageOf,
                           std::unique_ptr<SpeechOutput> output, Fetch fetch)
    : m_state(std::make_shared<State>())
{
    m_state->voice = std::move(voice);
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
    const std::shared_ptr<State> state = m_state;
    token.throwIfCancelled();
    const QString language = state->languageOf ? state->languageOf(text) : QStringLiteral("en");
    const QStringList pieces = speechPieces(text, kPieceLimit);
    if (pieces.isEmpty())
        co_return;
    // At most one fetch runs: the first piece's, then always the next one's
    // while the current piece plays.
    std::optional<QCoro::Task<QByteArray>> ahead = state->fetch(pieces.first(), language, state->voice);
    for (qsizetype i = 0; i < pieces.size(); ++i) {
        QCoro::Task<QByteArray> fetching = std::move(*ahead);
        ahead.reset();
        const QByteArray samples = co_await std::move(fetching);
        token.throwIfCancelled();
        if (state->stopped)
            co_return;
        if (i + 1 < pieces.size())
            ahead.emplace(state->fetch(pieces[i + 1], language, state->voice));
        if (i == 0 && onStart)
            onStart();
        OnceBox<void> done;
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
    m_state->stopped = true;
    m_state->output->stop();
    if (m_state->finished)
        std::exchange(m_state->finished, std::nullopt)->fulfil();
}

// ---------------------------------------------------------------------------

struct LocalSpeaker::State
{
    std::function<QString(const QString &)> languageOf;
    std::unique_ptr<SystemSpeech> speech;
    QObject receiver;
    std::optional<OnceBox<void>> finished;
    quint64 utterance = 0;
};

LocalSpeaker::LocalSpeaker(std::function<QString(const QString &)> languageOf, std::unique_ptr<SystemSpeech> speech)
    : m_state(std::make_shared<State>())
{
    m_state->languageOf = std::move(languageOf);
    m_state->speech = std::move(speech);
    std::weak_ptr<State> weak = m_state;
    m_state->speech->setReceiver(&m_state->receiver, [weak](quint64 utterance, bool) {
        const std::shared_ptr<State> state = weak.lock();
        if (state && state->utterance == utterance && state->finished)
            std::exchange(state->finished, std::nullopt)->fulfil();
    });
}

LocalSpeaker::~LocalSpeaker()
{
    m_state->speech->setReceiver(nullptr, {});
    stop();
}

QCoro::Task<void> LocalSpeaker::speak(QString text, std::function<void()> onStart, CancelToken token)
{
    const std::shared_ptr<State> state = m_state;
    token.throwIfCancelled();
    OnceBox<void> done;
    state->finished = done;
    state->utterance += 1;
    state->speech->say(state->utterance, text, state->languageOf ? state->languageOf(text) : QStringLiteral("en"));
    // The synthesizer tells only when it ends; sound begins as it is asked.
    if (onStart)
        onStart();
    co_await done;
    token.throwIfCancelled();
}

void LocalSpeaker::stop()
{
    m_state->speech->stop();
    if (m_state->finished)
        std::exchange(m_state->finished, std::nullopt)->fulfil();
}
