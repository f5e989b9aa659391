#pragma once
// Counting and cutting texts in Unicode scalars. The screen tools limit
// single texts (labels, values, typed and awaited texts) in scalars, so a
// character outside the basic plane counts once and is never split. A lone
// surrogate, which a foreign app may well send, counts as one.
#include <QString>

namespace ScreenScalars {

qsizetype count(const QString &text);
// The first `limit` scalars of the text; all of it when it has no more, an
// empty text for a limit of 0 or less.
QString prefix(const QString &text, qsizetype limit);
// The scalar starting at UTF-16 position `at` and the position after it.
char32_t at(const QString &text, qsizetype &position);

} // namespace ScreenScalars
