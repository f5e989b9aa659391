#pragma once
// The order in which an answer's sentences reach the ear.
//
// An entry is a clip of the service's voice, a sentence for the system voice,
// or a sentence that will not be heard. Clips may be chained back to back on
// the player; a system-voice sentence or a silent one waits until everything
// before it has finished, and everything after it waits for it. The queue
// does no audio work: each operation returns the effects its owner performs,
// in order, and the owner reports back when the front entry has finished.
//
// A plain value: no clock, no platform calls, one owner on one thread. The
// owner empties it (clear()) when it drops everything, and tags its own
// playback so that effects of a cleared queue are ignored.
#include <QList>
#include <QString>

#include <optional>
#include <variant>

template<class Clip>
class SpokenPlaybackQueue
{
public:
    struct Chunk
    {
        Clip clip;
        QString caption;
    };
    struct Utterance
    {
        QString text;
        QString language;
    };
    struct Silent
    {
        QString caption;
    };
    using Entry = std::variant<Chunk, Utterance, Silent>;

    struct Schedule
    {
        Clip clip;
    };
    struct Speak
    {
        QString text;
        QString language;
    };
    struct Audible
    {
        QString caption;
        bool orusVoice = false; // the service's voice, not the system's
    };
    struct Skip
    {
    };
    struct Drained
    {
    };
    using Effect = std::variant<Schedule, Speak, Audible, Skip, Drained>;
    using Effects = QList<Effect>;

    // Hands the entry at once when it may play now and nothing waits before
    // it; otherwise holds it. A later entry never overtakes a held one.
    Effects enqueue(Entry entry)
    {
        if (m_held.isEmpty() && canStartNow(entry))
            return startEntry(std::move(entry));
        m_held.append(std::move(entry));
        return {};
    }

    // The front handed entry has finished. A report with nothing handed (a
    // late completion after a stop) changes nothing.
    Effects advance()
    {
        if (m_handed.isEmpty())
            return {};
        m_handed.removeFirst();
        if (!m_handed.isEmpty()) {
            // Its schedule or speak went out when it was handed.
            const Entry &front = m_handed.first();
            return {Audible{captionOf(front), std::holds_alternative<Chunk>(front)}};
        }
        Effects effects;
        while (!m_held.isEmpty()) {
            if (!m_handed.isEmpty() && !canStartNow(m_held.first()))
                break;
            effects += startEntry(m_held.takeFirst());
        }
        if (m_handed.isEmpty())
            return {Drained{}};
        return effects;
    }

    // What the front handed entry said, for marking it heard: a clip's
    // caption; a system-voice sentence's text only when the voice reported
    // it `completed`; a silent sentence never.
    std::optional<QString> finishingCaption(bool completed) const
    {
        if (m_handed.isEmpty())
            return std::nullopt;
        const Entry &front = m_handed.first();
        if (const auto *chunk = std::get_if<Chunk>(&front))
            return chunk->caption;
        if (const auto *utterance = std::get_if<Utterance>(&front))
            return completed ? std::optional<QString>(utterance->text) : std::nullopt;
        return std::nullopt;
    }

    bool canStartNow(const Entry &entry) const
    {
        if (m_handed.isEmpty())
            return true;
        return std::holds_alternative<Chunk>(entry) && std::holds_alternative<Chunk>(m_handed.last());
    }

    Effects startEntry(Entry entry)
    {
        const bool alone = m_handed.isEmpty();
        m_handed.append(entry);
        Effects effects;
        if (auto *chunk = std::get_if<Chunk>(&entry)) {
            effects.append(Schedule{chunk->clip});
            if (alone)
                effects.append(Audible{chunk->caption, true});
        } else if (auto *utterance = std::get_if<Utterance>(&entry)) {
            effects.append(Speak{utterance->text, utterance->language});
            if (alone)
                effects.append(Audible{utterance->text, false});
        } else {
            if (alone)
                effects.append(Audible{std::get<Silent>(entry).caption, false});
            effects.append(Skip{});
        }
        return effects;
    }

    static QString captionOf(const Entry &entry)
    {
        if (const auto *chunk = std::get_if<Chunk>(&entry))
            return chunk->caption;
        if (const auto *utterance = std::get_if<Utterance>(&entry))
            return utterance->text;
        return std::get<Silent>(entry).caption;
    }

    bool isEmpty() const { return m_handed.isEmpty() && m_held.isEmpty(); }
    qsizetype handedCount() const { return m_handed.size(); }
    qsizetype heldCount() const { return m_held.size(); }
    void clear()
    {
        m_handed.clear();
        m_held.clear();
    }

private:
    QList<Entry> m_handed; // given to the output, oldest first; the first is heard now
    QList<Entry> m_held;   // waiting, oldest first
};
