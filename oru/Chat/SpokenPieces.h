#pragma once
// Cutting answer text into the pieces the voice speaks. A streamed answer
// appends its text to a SpokenProgress and takes pieces as they become
// ready; any other speaker (an errand's narration) hands over a whole text
// and gets the same pieces in the same order.
//
// Each piece has text inside attached-file blocks skipped, memory markers
// removed and the rest made speakable. With no voice installed nothing is
// ever ready and nothing is speakable, so nothing is spoken.
#include "oru/Chat/ChatVoice.h"

#include <QString>
#include <QStringList>

#include <optional>

namespace SpokenPieces {

// The next ready piece in speakable form (empty when nothing in it can be
// spoken), the progress moved past it; nothing when no piece is ready.
std::optional<QString> takeNext(SpokenProgress &progress);

// Every non-empty speakable piece of a whole text, the unspoken remainder last.
QStringList ofWholeText(const QString &text);

} // namespace SpokenPieces
