/*
 * Turns answer text into spoken pieces by moving a SpokenProgress along its buffer. takeNext finds
 * the end of the next ready piece, makes its text, notes the state the piece leaves behind, then
 * advances and compacts; ofWholeText repeats this and flushes what remains. Each piece is read in
 * the state left by the one before it, so pieces must be taken in order.
 */
#include "oru/Chat/SpokenPieces.h"

#include "oru/Chat/ChatNotesStore.h"

namespace SpokenPieces {

std::optional<QString> takeNext(SpokenProgress &progress)
{
    const std::optional<qsizetype> end = SpokenProgress::takeReady(progress);
    if (!end)
        return std::nullopt;
    const qsizetype start = progress.start;
    // Bounds are checked before a raw pointer into the buffer is formed from them.
    if (*end < start || *end > progress.buffer.size())
        return std::nullopt;
    QString spoken;
    qint64 marks = 0;
    {
        // The piece is read where it lies in the buffer (a long one is not
        // copied); the buffer is not changed while it is read.
        const QString piece = QString::fromRawData(progress.buffer.constData() + start, *end - start);
        if (std::optional<VoiceServices::MadePiece> made = VoiceServices::shared()->madePiece(progress, piece)) {
            spoken = std::move(made->spoken.text);
            marks = made->spoken.marks;
            progress.insideFile = made->insideFile;
            progress.fileFence = std::move(made->fileFence);
        } else {
            // The fence is fed only after the stripping and counting, which need the file state
            // from before this piece.
            const QString stripped =
                MemoryBlock::strippingBlocksInsideFile(piece, progress.insideFile, progress.midLine);
            VoiceServices::CountedPiece counted = VoiceServices::shared()->countedSpeakablePiece(progress, stripped);
            spoken = std::move(counted.text);
            marks = counted.marks;
            progress.insideFile = progress.fileFence.feed(piece);
        }
        if (!piece.isEmpty()) {
            const QChar last = piece.back();
            const bool lastBreaks = last == u'\n' || last == u'\r';
            const bool endsBuffer = *end >= progress.buffer.size();
            const bool nextBreaks = !endsBuffer && (progress.buffer.at(*end) == u'\n' || progress.buffer.at(*end) == u'\r');
            // The next piece starts in mid-line unless a line break ends this piece or opens the
            // next: "Hello" followed by "\n" clears the flag.
            progress.midLine = !lastBreaks && (endsBuffer || !nextBreaks);
        }
    }
    // What was made of the piece must not share the buffer's units, which
    // the compaction below may move.
    spoken.detach();
    progress.start = *end;
    progress.spokenMarks += marks;
    SpokenProgress::compact(progress);
    return spoken;
}

QStringList ofWholeText(const QString &text)
{
    SpokenProgress progress;
    progress.buffer = text;
    QStringList pieces;
    // An empty piece is skipped without ending the loop; only an absent one ends it.
    while (const std::optional<QString> spoken = takeNext(progress)) {
        if (!spoken->isEmpty())
            pieces.append(*spoken);
    }
    const std::optional<QString> rest = SpokenProgress::flushRemainder(progress);
    if (rest && !rest->isEmpty())
        pieces.append(*rest);
    return pieces;
}

} // namespace SpokenPieces
