/*
 * Connects the chat's voice interface to the functions that do the work, with each method passing
 * its arguments straight on. The class keeps no state of its own: the position in a streamed
 * answer lives in the caller's SpokenProgress, and the heard question lines live in one shared
 * HeardLines object. Calls for one answer must therefore keep passing the same progress object.
 */
#include "oru/Speech/Voice/SpokenVoice.h"

#include "oru/Speech/Voice/SpokenConfirm.h"
#include "oru/Speech/Voice/SpokenProgressOps.h"
#include "oru/Speech/Voice/SpokenText.h"

std::optional<qsizetype> SpokenVoice::takeReady(SpokenProgress &progress)
{
    return Voice::SpokenProgressOps::takeReady(progress);
}

void SpokenVoice::compact(SpokenProgress &progress)
{
    Voice::SpokenProgressOps::compact(progress);
}

void SpokenVoice::rebase(const QString &finalText, SpokenProgress &progress)
{
    Voice::SpokenProgressOps::rebase(finalText, progress);
}

std::optional<QString> SpokenVoice::flushRemainder(SpokenProgress &progress)
{
    return Voice::SpokenProgressOps::flushRemainder(progress);
}

// Needs no progress, so it suits a complete text; `midLine` tells the conversion that the text
// does not begin at a line start.
QString SpokenVoice::speakableText(const QString &text, bool midLine) const
{
    return Voice::SpokenScan::speakableText(text, midLine);
}

// Unlike speakableText, this takes the progress by mutable reference, so the piece is converted in
// the context of its stream.
QString SpokenVoice::speakablePiece(SpokenProgress &progress, const QString &piece)
{
    return Voice::SpokenProgressOps::speakablePiece(progress, piece);
}

VoiceServices::CountedPiece SpokenVoice::countedSpeakablePiece(SpokenProgress &progress, const QString &piece)
{
    return Voice::SpokenProgressOps::countedSpeakablePiece(progress, piece);
}

std::optional<VoiceServices::MadePiece> SpokenVoice::madePiece(SpokenProgress &progress, QStringView piece)
{
    return Voice::SpokenProgressOps::madePiece(progress, piece);
}

qint64 SpokenVoice::speakableCharacterCount(const QString &text) const
{
    return Voice::SpokenProgressOps::speakableCharacterCount(text);
}

QStringList SpokenVoice::blockLines(const std::optional<MemoryTurnRecord> &record) const
{
    return Voice::SpokenConfirm::blockLines(record);
}

QStringList SpokenVoice::turnLines(const std::optional<MemoryTurnRecord> &record, bool memoryOn) const
{
    return Voice::SpokenConfirm::turnLines(record, memoryOn);
}

std::optional<SpokenAnswer> SpokenVoice::interpretReply(const QString &heard, const QList<MemoryWrite> &writes) const
{
    return Voice::SpokenConfirm::interpretReply(heard, writes);
}

std::optional<QString> SpokenVoice::spokenMemoryHeadline(const MemoryWrite &write) const
{
    return Voice::SpokenConfirm::spokenMemoryHeadline(write);
}

// The lines go to the shared record under their answer's id, and wasHeard later asks with the same
// id and line. Every SpokenVoice object therefore sees the same lines.
void SpokenVoice::chunked(const QUuid &answer, const QStringList &lines)
{
    Voice::HeardLines::shared().chunked(answer, lines);
}

// Only the caption is passed, without an answer id, so matching it to recorded lines is left to
// HeardLines.
void SpokenVoice::markHeard(const QString &caption)
{
    Voice::HeardLines::shared().markHeard(caption);
}

bool SpokenVoice::wasHeard(const QUuid &answer, const QString &line) const
{
    return Voice::HeardLines::shared().wasHeard(answer, line);
}
