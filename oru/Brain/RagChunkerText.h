#pragma once
// Character arithmetic for the chunker and the embedders. Every size there is
// counted in user-perceived characters (grapheme clusters), never in UTF-16
// units, so an emoji with its modifiers or a letter with its accents counts
// once and is never cut in half.
//
// Pure functions; any thread; never throw.
#include <QString>
#include <QStringView>

#include <vector>

namespace RagChunkerText {

// The offsets (UTF-16 units) where each character of `text` begins, followed
// by text.size(): a text of n characters gives n + 1 offsets (an empty text
// gives {0}).
std::vector<qsizetype> characterStarts(QStringView text);

// Characters of a text.
qsizetype characterCount(QStringView text);

// The first `count` characters of a text (the whole text when it has no more).
QString firstCharacters(const QString &text, qsizetype count);

} // namespace RagChunkerText
