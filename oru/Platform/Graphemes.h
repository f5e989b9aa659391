#pragma once
// Lengths and cuts of text in user-perceived characters: an emoji with its
// modifiers, or a letter with its accents, counts once and is never split.
#include <QString>

namespace Graphemes {

// The number of user-perceived characters of the text.
qsizetype count(const QString &text);
// The text's first `limit` user-perceived characters; the whole text when it
// has no more than that, an empty one for a limit of 0 or less.
QString prefix(const QString &text, qsizetype limit);

} // namespace Graphemes
