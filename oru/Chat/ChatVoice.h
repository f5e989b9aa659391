#pragma once
// What the chat session uses of the voice: turning a streamed answer into
// spoken sentences (SpokenProgress, SpokenScan), the spoken memory
// confirmations of an answer (SpokenConfirm, SpokenParts) and the reading of
// a heard reply to them.
//
// Replaceable: the voice installs its own object behind this interface
// (VoiceServices::install); tests install fakes. With nothing installed the
// voice is off: no piece of an answer is ever ready to speak, nothing is
// speakable, an answer's memory gives no spoken lines, no heard text is a
// reply, and no confirmation is pending.
#include "oru/Platform/ServiceSlot.h"
#include "oru/Chat/FileFence.h"
#include "oru/Chat/MemoryTurnRecord.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QUuid>

#include <memory>
#include <optional>
#include <utility>

// What the voice keeps of its own reading of a SpokenProgress's buffer, so
// that a long stretch it read once is not read again for every piece. Not
// part of the record's value: a copy starts without it, and the voice checks
// it against the buffer before each use.
class SpokenReading
{
public:
    virtual ~SpokenReading() = default;
};

class SpokenReadingSlot
{
public:
    SpokenReadingSlot() = default;
    SpokenReadingSlot(const SpokenReadingSlot &) {}
    SpokenReadingSlot &operator=(const SpokenReadingSlot &)
    {
        reading.reset();
        return *this;
    }
    SpokenReadingSlot(SpokenReadingSlot &&) noexcept = default;
    SpokenReadingSlot &operator=(SpokenReadingSlot &&) noexcept = default;
    ~SpokenReadingSlot() = default;
    bool operator==(const SpokenReadingSlot &) const { return true; }

    std::unique_ptr<SpokenReading> reading;
};

// The state of turning one streamed answer into spoken sentences; a fresh
// value per stream call, owned by the caller. Positions count UTF-16 units of
// `buffer`.
struct SpokenProgress
{
    QString buffer;          // the answer text received so far
    qsizetype start = 0;     // first unit not yet spoken
    QList<qint64> found;     // sentence ends of the last scan, ascending
    qsizetype taken = 0;     // entries of `found` handed out
    qsizetype scanned = 0;   // buffer length at the last scan
    bool midLine = false;    // the spoken text so far ends inside a line
    qint64 spokenMarks = 0;  // speakable characters handed out
    bool insideFile = false; // the text so far ends inside an attached-file block
    FileFenceStream fileFence; // what decides insideFile, carried from piece to piece
    SpokenReadingSlot reading; // the voice's own notes on the buffer (see SpokenReading)

    bool operator==(const SpokenProgress &) const = default;

    // SpokenProgress.takeReady: the end of the next ready piece, or nothing.
    static std::optional<qsizetype> takeReady(SpokenProgress &progress);
    // SpokenProgress.compact: drops a large consumed prefix, shifting the positions.
    static void compact(SpokenProgress &progress);
    // The answer's final text replaced what streamed: restarts the buffer
    // after what of it was already spoken, so nothing is said twice.
    static void rebase(const QString &finalText, SpokenProgress &progress);
    // SpokenProgress.flushRemainder: the speakable rest not yet handed out, or nothing.
    static std::optional<QString> flushRemainder(SpokenProgress &progress);
};

// A heard reply to an answer's memory card.
enum class SpokenReply { deleteNote, keep, keepNote, leave };

// A heard reply read as the answer to one pending question: what it says and
// the write it answers (the reply names that write's note).
struct SpokenAnswer
{
    SpokenReply reply = SpokenReply::keepNote;
    MemoryWrite write;
    bool operator==(const SpokenAnswer &) const = default;
};

class VoiceServices
{
public:
    virtual ~VoiceServices() = default;

    virtual std::optional<qsizetype> takeReady(SpokenProgress &) { return std::nullopt; }
    virtual void compact(SpokenProgress &) {}
    virtual void rebase(const QString &, SpokenProgress &) {}
    virtual std::optional<QString> flushRemainder(SpokenProgress &) { return std::nullopt; }

    // SpokenScan.speakableText: the text in speakable form. Pure.
    virtual QString speakableText(const QString &, bool midLine) const
    {
        Q_UNUSED(midLine);
        return {};
    }
    // The speakable form of the next piece of the progress's buffer (the
    // piece from `start`, its memory markers already taken out): what
    // speakableText gives with the progress's midLine, which the voice may
    // find quicker with what it already read of the buffer.
    virtual QString speakablePiece(SpokenProgress &progress, const QString &piece)
    {
        return speakableText(piece, progress.midLine);
    }
    // speakableCharacterCount: the number of speakable characters. Pure.
    virtual qint64 speakableCharacterCount(const QString &) const { return 0; }
    // speakablePiece with the speakableCharacterCount of what it gives, which
    // the voice may know without reading the whole piece again.
    struct CountedPiece
    {
        QString text;
        qint64 marks = 0;
    };
    virtual CountedPiece countedSpeakablePiece(SpokenProgress &progress, const QString &piece)
    {
        CountedPiece out{speakablePiece(progress, piece), 0};
        out.marks = speakableCharacterCount(out.text);
        return out;
    }
    // The next piece of the buffer (the raw units from `start`), when the
    // voice already made it for exactly these units, the progress's flags and
    // the installed notes store: its countedSpeakablePiece after the memory
    // markers were taken out, and the attached-file state after it.
    struct MadePiece
    {
        CountedPiece spoken;
        bool insideFile = false;
        FileFenceStream fileFence;
    };
    virtual std::optional<MadePiece> madePiece(SpokenProgress &progress, QStringView piece)
    {
        Q_UNUSED(progress);
        Q_UNUSED(piece);
        return std::nullopt;
    }

    // SpokenConfirm.blockLines: the spoken prompts of the record's blocks that wait for the person.
    virtual QStringList blockLines(const std::optional<MemoryTurnRecord> &) const { return {}; }
    // SpokenConfirm.turnLines: the spoken lines reporting the memory outcome of the whole turn.
    virtual QStringList turnLines(const std::optional<MemoryTurnRecord> &, bool memoryOn) const
    {
        Q_UNUSED(memoryOn);
        return {};
    }
    // The answer the heard text gives to exactly one of the writes' pending
    // questions, or nothing.
    virtual std::optional<SpokenAnswer> interpretReply(const QString &, const QList<MemoryWrite> &) const
    {
        return std::nullopt;
    }
    // The line said about a write right after the answer, or nothing.
    virtual std::optional<QString> spokenMemoryHeadline(const MemoryWrite &) const { return std::nullopt; }

    // SpokenParts.chunked: keeps the lines, cut into pieces of at most 250
    // characters, as the answer's pending spoken confirmations.
    virtual void chunked(const QUuid &, const QStringList &) {}
    // A speech part has finished playing: every question line spoken in it
    // counts as heard.
    virtual void markHeard(const QString &caption) { Q_UNUSED(caption); }
    // Whether the person heard that question line of the answer.
    virtual bool wasHeard(const QUuid &, const QString &) const { return false; }

    static std::shared_ptr<VoiceServices> shared() { return InterfaceSlot<VoiceServices>::get(); }
    // Replaces the voice; nullptr turns it off again.
    static void install(std::shared_ptr<VoiceServices> voice) { InterfaceSlot<VoiceServices>::install(std::move(voice)); }
};

inline std::optional<qsizetype> SpokenProgress::takeReady(SpokenProgress &progress)
{
    return VoiceServices::shared()->takeReady(progress);
}
inline void SpokenProgress::compact(SpokenProgress &progress)
{
    VoiceServices::shared()->compact(progress);
}
inline void SpokenProgress::rebase(const QString &finalText, SpokenProgress &progress)
{
    VoiceServices::shared()->rebase(finalText, progress);
}
inline std::optional<QString> SpokenProgress::flushRemainder(SpokenProgress &progress)
{
    return VoiceServices::shared()->flushRemainder(progress);
}

namespace SpokenScan {
inline QString speakableText(const QString &text, bool midLine)
{
    return VoiceServices::shared()->speakableText(text, midLine);
}
} // namespace SpokenScan

inline qint64 speakableCharacterCount(const QString &text)
{
    return VoiceServices::shared()->speakableCharacterCount(text);
}

namespace SpokenConfirm {
inline QStringList blockLines(const std::optional<MemoryTurnRecord> &record)
{
    return VoiceServices::shared()->blockLines(record);
}
inline QStringList turnLines(const std::optional<MemoryTurnRecord> &record, bool memoryOn)
{
    return VoiceServices::shared()->turnLines(record, memoryOn);
}
inline std::optional<SpokenAnswer> interpretReply(const QString &heard, const QList<MemoryWrite> &writes)
{
    return VoiceServices::shared()->interpretReply(heard, writes);
}
} // namespace SpokenConfirm

inline std::optional<QString> spokenMemoryHeadline(const MemoryWrite &write)
{
    return VoiceServices::shared()->spokenMemoryHeadline(write);
}

namespace SpokenParts {
inline void chunked(const QUuid &answerId, const QStringList &lines)
{
    VoiceServices::shared()->chunked(answerId, lines);
}
inline void markHeard(const QString &caption)
{
    VoiceServices::shared()->markHeard(caption);
}
// Whether the person heard that question line of the answer.
inline bool wasHeard(const QUuid &answerId, const QString &line)
{
    return VoiceServices::shared()->wasHeard(answerId, line);
}
} // namespace SpokenParts
