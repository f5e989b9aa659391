#pragma once
// How far the speaking of a streaming answer has got (the chat's
// SpokenProgress record): where complete sentences end, compaction of the
// spoken prefix, the speakable rest at the end, and restarting after the
// part of the answer's final text that was already said.
//
// The record is a plain value owned by its caller on one thread; nothing here
// has a clock, a lock or an outside effect.
#include "oru/Chat/ChatVoice.h"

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

// Letters and numbers (by scalar): what speech can say of a text.
qint64 speakableCharacterCount(const QString &text);

} // namespace Voice::SpokenProgressOps
