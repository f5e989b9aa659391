/*
 * Holds a window of parts being fetched or played, and passes results on in submission order
 * however the fetches finish. A part moves from waiting to started when the window has room,
 * leaves from the front of started once it has an outcome, and then counts as unfinished until the
 * owner reports it finished; an owner that does not report stalls the queue. New parts, finished
 * parts, a stop and settled fetches run the same pump. AnswerVoice turns outcomes into routes and
 * remembers failures between them.
 */
#include "oru/Speech/Playback/SentenceSpeechQueue.h"

#include <QTimer>

struct SentenceSpeechQueue::State
{
    struct Slot
    {
        SpokenSentence sentence;
        std::optional<SpeechOutcome> outcome; // none while the fetch runs
    };

    Fetch fetch;
    std::chrono::milliseconds retryDelay{0};
    After after;
    Deliver deliver;
    QList<SpokenSentence> waiting;
    QList<std::shared_ptr<Slot>> started;
    qint64 unfinished = 0;
    // Raised by reset; a fetch remembers the number it began with, and its result counts only
    // while the two agree.
    qint64 generation = 0;
    bool fetchingStopped = false;
    bool pumping = false;
    bool pumpAgain = false;

    // A deliver that calls back into the queue never nests a second pump: it
    // asks the running one to go round once more.
    static void pump(const std::shared_ptr<State> &state)
    {
        if (state->pumping) {
            state->pumpAgain = true;
            return;
        }
        state->pumping = true;
        do {
            state->pumpAgain = false;
            // Delivering first means that a part the owner finishes inside deliver has freed its
            // place before new fetches start.
            deliverReady(state);
            startFetches(state);
        } while (state->pumpAgain);
        state->pumping = false;
    }

    static void deliverReady(const std::shared_ptr<State> &state)
    {
        // Only the front may leave: if the second part settles before the first, it stays until
        // the first has an outcome, and then both go in this loop.
        while (!state->started.isEmpty() && state->started.first()->outcome) {
            const std::shared_ptr<Slot> slot = state->started.takeFirst();
            // Counted before the call: an owner that calls finished inside deliver would otherwise
            // lower 0 to 0, and this part would hold its place for good.
            state->unfinished += 1;
            if (state->deliver) {
                // The owner may reset or drop the queue from inside; the copy
                // keeps the callback alive for this call.
                const Deliver deliver = state->deliver;
                deliver(slot->sentence, *slot->outcome);
            }
        }
    }

    static void startFetches(const std::shared_ptr<State> &state)
    {
        if (state->fetchingStopped) {
            for (SpokenSentence &sentence : state->waiting)
                state->started.append(std::make_shared<Slot>(Slot{std::move(sentence),
                                                                  SpeechOutcome::of(SpeechOutcome::Kind::notFetched)}));
            state->waiting.clear();
            deliverReady(state);
            return;
        }
        // With one part playing and two started, 2 + 1 reaches the 3 of kAhead and the rest wait;
        // the next finished makes it 2 + 0 and one more fetch starts.
        while (!state->waiting.isEmpty() && state->started.size() + state->unfinished < kAhead) {
            auto slot = std::make_shared<Slot>(Slot{state->waiting.takeFirst(), std::nullopt});
            state->started.append(slot);
            launch(state, slot);
        }
    }

    static void launch(const std::shared_ptr<State> &state, const std::shared_ptr<Slot> &slot)
    {
        const qint64 generation = state->generation;
        std::weak_ptr<State> weak = state;
        auto settle = [weak, slot, generation](SpeechOutcome outcome) {
            const std::shared_ptr<State> alive = weak.lock();
            // Drops a result whose queue is gone, whose generation has passed, or whose slot
            // stopFetching has already settled.
            if (!alive || alive->generation != generation || slot->outcome)
                return;
            slot->outcome = std::move(outcome);
            pump(alive);
        };
        state->fetch(slot->sentence, [weak, slot, generation, settle](SpeechOutcome first) {
            if (first.kind != SpeechOutcome::Kind::busy) {
                settle(std::move(first));
                return;
            }
            const std::shared_ptr<State> alive = weak.lock();
            if (!alive)
                return;
            // The slot stays in started during the wait, so it keeps its place in the order and in
            // the window.
            alive->after(alive->retryDelay, [weak, slot, generation, settle] {
                const std::shared_ptr<State> again = weak.lock();
                if (!again)
                    return;
                if (again->generation != generation) {
                    settle(SpeechOutcome::of(SpeechOutcome::Kind::cancelled));
                    return;
                }
                if (again->fetchingStopped) {
                    settle(SpeechOutcome::of(SpeechOutcome::Kind::notFetched));
                    return;
                }
                // The one retry: whatever it gives, busy included, is the result.
                again->fetch(slot->sentence, settle);
            });
        });
    }
};

SentenceSpeechQueue::SentenceSpeechQueue(Fetch fetch, std::chrono::milliseconds retryDelay, After after)
    : m_state(std::make_shared<State>())
{
    m_state->fetch = std::move(fetch);
    m_state->retryDelay = retryDelay;
    m_state->after = after ? std::move(after) : After([](std::chrono::milliseconds wait, std::function<void()> then) {
        QTimer::singleShot(wait, std::move(then));
    });
}

SentenceSpeechQueue::~SentenceSpeechQueue() = default;

void SentenceSpeechQueue::setDeliver(Deliver deliver)
{
    m_state->deliver = std::move(deliver);
}

void SentenceSpeechQueue::enqueue(SpokenSentence sentence)
{
    m_state->waiting.append(std::move(sentence));
    State::pump(m_state);
}

void SentenceSpeechQueue::finished()
{
    // Held at 0, since a negative count would let more than kAhead parts be fetched at once.
    m_state->unfinished = std::max<qint64>(m_state->unfinished - 1, 0);
    State::pump(m_state);
}

void SentenceSpeechQueue::stopFetching()
{
    m_state->fetchingStopped = true;
    // Their fetches go on; the late results find an outcome and are dropped.
    for (const auto &slot : std::as_const(m_state->started)) {
        // Results that have already come are kept and still delivered in their turn.
        if (!slot->outcome)
            slot->outcome = SpeechOutcome::of(SpeechOutcome::Kind::notFetched);
    }
    State::pump(m_state);
}

void SentenceSpeechQueue::reset()
{
    // The two pump flags are left alone because a deliver may call this while pump is still
    // running.
    m_state->generation += 1;
    m_state->waiting.clear();
    m_state->started.clear();
    m_state->unfinished = 0;
    m_state->fetchingStopped = false;
}

bool SentenceSpeechQueue::hasWaiting() const
{
    return !m_state->waiting.isEmpty();
}

bool SentenceSpeechQueue::hasStarted() const
{
    return !m_state->started.isEmpty();
}

qint64 SentenceSpeechQueue::unfinished() const
{
    return m_state->unfinished;
}

// ---------------------------------------------------------------------------

AnswerVoice::Route AnswerVoice::route(const SpeechOutcome &outcome)
{
    using Kind = SpeechOutcome::Kind;
    // Once a notice is set it decides everything: even a later audio result goes to the system
    // voice.
    if (notice)
        return Route::systemVoice;
    switch (outcome.kind) {
    case Kind::audio:
        silentRun = 0;
        return Route::play;
    case Kind::serverError:
    case Kind::consentRequired:
    case Kind::unreachable:
        notice = Notice::voiceUnavailable;
        return Route::systemVoice;
    case Kind::outOfCredit:
        notice = Notice::outOfCredit;
        return Route::systemVoice;
    case Kind::cancelled:
    case Kind::notFetched:
        return Route::silent;
    case Kind::busy:
    case Kind::undecodable:
        silentRun += 1;
        // Busy, cancelled, undecodable, busy gives runs of 1, 1, 2 and 3: three parts stay silent
        // and the last switches to the system voice. An audio result in between would start the
        // count again from 0.
        if (silentRun < 3)
            return Route::silent;
        notice = Notice::voiceUnavailable;
        return Route::systemVoice;
    }
    return Route::silent;
}

QString AnswerVoice::noticeText(Notice notice)
{
    switch (notice) {
    case Notice::outOfCredit: return QStringLiteral("Out of credit. Top up to keep listening.");
    case Notice::voiceUnavailable: break;
    }
    return QStringLiteral("Oru’s voice is unavailable; using this computer’s voice.");
}
