#pragma once
// The spoken progress of a streaming answer by the record's own rules, over
// the conversions as written (no stand-ins, nothing kept between scans):
// what every quicker route of the live voice must agree with, piece for
// piece. Shared by the tests of those routes.
#include "oru/Chat/ChatVoice.h"
#include "oru/Chat/SpokenPieces.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Speech/Voice/SpokenProgressOps.h"
#include "oru/Speech/Voice/SpokenSentences.h"
#include "oru/Speech/Voice/SpokenText.h"
#include "oru/Speech/Voice/SpokenUnits.h"
#include "oru/Speech/Voice/SpokenVoice.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace SpokenStreamReference {

namespace Ops = Voice::SpokenProgressOps;

// `line` repeated to at least `size` units.
inline QString repeated(QStringView line, qsizetype size)
{
    QString out;
    while (out.size() < size)
        out += line;
    return out;
}

// The spoken progress over the conversions as written, by the record's own
// rules: the reference the quicker route must agree with.
class WrittenVoice : public SpokenVoice
{
public:
    std::optional<qsizetype> takeReady(SpokenProgress &progress) override
    {
        if (progress.taken < progress.found.size())
            return progress.found[progress.taken++];
        const qsizetype total = progress.buffer.size();
        const qsizetype unconsumed = total - progress.start;
        const qsizetype arrived = total - progress.scanned;
        if (arrived <= 0 || (unconsumed > Ops::kRescanTail && unconsumed > 4 * arrived))
            return std::nullopt;
        progress.scanned = total;
        progress.found.clear();
        for (const qsizetype end :
             Voice::SpokenSentences::endsAsWritten(QStringView(progress.buffer).mid(progress.start), progress.midLine))
            progress.found.append(end + progress.start);
        progress.taken = progress.found.isEmpty() ? 0 : 1;
        if (progress.found.isEmpty())
            return std::nullopt;
        return progress.found.first();
    }
    QString speakablePiece(SpokenProgress &progress, const QString &piece) override
    {
        return Voice::SpokenScan::speakableTextAsWritten(piece, progress.midLine);
    }
    CountedPiece countedSpeakablePiece(SpokenProgress &progress, const QString &piece) override
    {
        CountedPiece out{speakablePiece(progress, piece), 0};
        out.marks = Ops::speakableCharacterCount(out.text);
        return out;
    }
    std::optional<QString> flushRemainder(SpokenProgress &progress) override
    {
        const QString rest = Voice::repairedUtf16(QStringView(progress.buffer).mid(progress.start));
        const QString spoken = Voice::SpokenScan::speakableTextAsWritten(
            MemoryMarkers::MemoryBlock::strippingBlocksInsideFile(rest, progress.insideFile), progress.midLine);
        progress.spokenMarks += Ops::speakableCharacterCount(spoken);
        progress.buffer.clear();
        progress.found.clear();
        progress.start = progress.taken = progress.scanned = 0;
        progress.midLine = false;
        if (spoken.isEmpty())
            return std::nullopt;
        return spoken;
    }
};

// What one streamed answer gives: each piece's sentences (one line per
// piece), the flushed rest, and the record's counters at the end.
struct Spoken
{
    QStringList perPiece;
    std::optional<QString> rest;
    qint64 marks = 0;
    bool insideFile = false;
    bool operator==(const Spoken &) const = default;
};

// The answer fed in the given pieces, each followed by taking every
// sentence now ready, then flushed.
inline Spoken speakPieces(const QStringList &pieces, std::shared_ptr<VoiceServices> voice)
{
    VoiceServices::install(std::move(voice));
    SpokenProgress progress;
    Spoken out;
    for (const QString &piece : pieces) {
        progress.buffer += piece;
        QStringList sentences;
        while (const std::optional<QString> spoken = SpokenPieces::takeNext(progress)) {
            if (!spoken->isEmpty())
                sentences.append(*spoken);
        }
        out.perPiece.append(sentences.join(u'|'));
    }
    out.rest = SpokenProgress::flushRemainder(progress);
    out.marks = progress.spokenMarks;
    out.insideFile = progress.insideFile;
    VoiceServices::install(nullptr);
    return out;
}

inline Spoken speakInPieces(const QString &answer, qsizetype piece, std::shared_ptr<VoiceServices> voice)
{
    QStringList pieces;
    for (qsizetype at = 0; at < answer.size(); at += piece)
        pieces.append(answer.mid(at, piece));
    return speakPieces(pieces, std::move(voice));
}

// The same answer in two pieces, cut at `cut`, then flushed.
inline Spoken speakInTwo(const QString &answer, qsizetype cut, std::shared_ptr<VoiceServices> voice)
{
    return speakPieces({answer.left(cut), answer.mid(cut)}, std::move(voice));
}

} // namespace SpokenStreamReference
