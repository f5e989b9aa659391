#pragma once
// The speech of an answer's parts, fetched ahead and delivered in order.
//
// While an answer streams, its parts arrive one by one and their speech is
// wanted as early as possible, but they must be heard strictly in the order
// they were said. The queue fetches up to three parts ahead (counting the
// parts delivered and still playing), retries once when the service is busy,
// and hands each result to its owner in submission order, never twice.
//
// AnswerVoice then decides per result whether to play the service's audio,
// stay silent, or switch the rest of the answer to the system voice.
//
// Interface thread only. The fetch does its slow work elsewhere and reports
// back on the interface thread; a result that comes back after a reset, or
// after the queue is gone, is dropped.
#include "oru/Speech/Playback/ServiceSpeech.h"

#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// One speech part to fetch and say.
struct SpokenSentence
{
    QString text;
    QString language;             // the conversation's language code
    std::optional<QString> voice; // the service voice
    bool operator==(const SpokenSentence &) const = default;
};

class SentenceSpeechQueue
{
public:
    using Done = std::function<void(SpeechOutcome)>;
    // Fetches one part and calls `done` exactly once, on the interface thread
    // (never from inside the call itself). Never throws: failures are outcomes.
    using Fetch = std::function<void(const SpokenSentence &, Done done)>;
    // Runs the callback on the interface thread after the wait.
    using After = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
    using Deliver = std::function<void(const SpokenSentence &, const SpeechOutcome &)>;

    // Parts between the start of their fetch and the end of their playback.
    static constexpr int kAhead = 3;

    // Empty `after`: a timer on the interface thread.
    SentenceSpeechQueue(Fetch fetch, std::chrono::milliseconds retryDelay, After after = {});
    ~SentenceSpeechQueue();
    SentenceSpeechQueue(const SentenceSpeechQueue &) = delete;
    SentenceSpeechQueue &operator=(const SentenceSpeechQueue &) = delete;

    // Receives each result in submission order; set by the owner.
    void setDeliver(Deliver deliver);

    void enqueue(SpokenSentence sentence);
    // One delivered part has finished playing (or was dropped).
    void finished();
    // No new fetch for the rest of this generation: parts not yet fetched are
    // delivered at once as notFetched, in order.
    void stopFetching();
    // A new generation: everything waiting or on its way is forgotten.
    void reset();

    bool hasWaiting() const;
    bool hasStarted() const;
    qint64 unfinished() const;

private:
    struct State;
    std::shared_ptr<State> m_state;
};

// How one spoken answer is heard: the service's voice, silence for a part, or
// the system voice for the rest of the answer once the service failed it.
struct AnswerVoice
{
    enum class Notice { voiceUnavailable, outOfCredit };
    enum class Route { play, silent, systemVoice };

    std::optional<Notice> notice;
    qint64 silentRun = 0; // busy or undecodable parts since the last audio

    // Decides the route of one result, updating the notice and the run.
    Route route(const SpeechOutcome &outcome);
    // The line shown when the notice is first set.
    static QString noticeText(Notice notice);

    bool operator==(const AnswerVoice &) const = default;
};
