#pragma once
// How far the speaking of a streaming answer has got (the chat's
// SpokenProgress record): where complete sentences end, compaction of the
// spoken prefix, the speakable rest at the end, and restarting after the
// part of the answer's final text that was already said.
//
// The record is a plain value owned by its caller on one thread; nothing here
// has a clock, a lock or an outside effect.
#include "oru/Chat/ChatVoice.h"
#include "oru/Speech/Voice/SpokenQuietCode.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace Voice::SpokenProgressOps {

// Unconsumed tails longer than this are rescanned only once the units that
// arrived since the last scan make a quarter of them.
inline constexpr qsizetype kRescanTail = 2048;
// The spoken prefix is dropped once it is this long and half the buffer.
inline constexpr qsizetype kCompactPrefix = 4096;

// The end of the next complete sentence, or nothing; rescans when every end
// found so far was handed out and enough new text arrived.
std::optional<qsizetype> takeReady(SpokenProgress &progress);
void compact(SpokenProgress &progress);
// The speakable text of everything not yet handed out, or nothing; empties
// the buffer (the spoken count and the file state stay).
std::optional<QString> flushRemainder(SpokenProgress &progress);
// The whole answer text was replaced by `text`: the buffer restarts after
// what of it was already spoken, so nothing is said twice.
void rebase(const QString &text, SpokenProgress &progress);
// Appends streamed text and gives every speakable sentence now complete.
// The chat's own sentence step is used (it needs the live voice installed).
QStringList feed(const QString &text, SpokenProgress &progress);

// The speakable form of the piece of the buffer that starts at `start`
// (its memory markers taken out), as speakableText gives it with the
// progress's midLine; a code block at its head that the scans already read
// is not read again.
QString speakablePiece(SpokenProgress &progress, const QString &piece);
// The same with its speakableCharacterCount: a code body the scans already
// read is counted from what they found in it.
VoiceServices::CountedPiece countedSpeakablePiece(SpokenProgress &progress, const QString &piece);
// The code body at the head of `text`, a text that starts at the
// progress's `start`, when it is long enough to stand in for; read on from
// what the progress read of it before when the text starts with that.
std::optional<QuietCode::Body> quietBody(SpokenProgress &progress, QStringView text);

// The next piece of the buffer as made ahead while its tail waited for a
// rescan, when it was made from exactly these units and flags.
std::optional<VoiceServices::MadePiece> madePiece(SpokenProgress &progress, QStringView piece);

// Letters and numbers (by scalar): what speech can say of a text.
qint64 speakableCharacterCount(const QString &text);

} // namespace Voice::SpokenProgressOps
