#pragma once
// The rules a note title follows. A title is the note's file name without
// ".md", so it must be a safe, visible file name, and two titles a person
// would read as the same must never name two notes. Everything here is a pure
// function of its arguments and may run on any thread. Lengths count UTF-16
// units (QString::size()).
#include "oru/Platform/TextSearch.h"

#include <QString>

#include <optional>

// The UTF-16 prefix cut shared with recall (oru/Platform/TextSearch.h).
using TextSearch::prefixUTF16Units;

namespace MemoryTitle {

// The longest title, in UTF-16 units, counted after trimming.
inline constexpr qsizetype kLimit = 80;

// What is wrong with a title. `taken` is never found by problem(): only the
// store knows whether another note holds the title.
enum class Problem { empty, tooLong, forbiddenCharacter, leadingDot, taken };

// The sentence shown to the person for a problem.
QString message(Problem problem);

// The first problem of the title once white space and line breaks are
// trimmed from both ends (emptiness, then length, then characters, then a
// leading period); nothing when the title is acceptable.
std::optional<Problem> problem(const QString &title);

// True for the scalars a title may not hold: / \ : < > and every control
// character (general category Cc), and half of a surrogate pair standing
// alone (text from outside can carry one; it cannot be a file name). Format
// and private-use characters are allowed.
bool isForbiddenScalar(char32_t scalar);

// Free text (a proposed title, a file name, a pasted line) made into a valid
// title: forbidden scalars dropped, clipped to kLimit units, leading periods
// and white space removed, trimmed. Nothing when nothing usable is left.
// A result always passes problem().
std::optional<QString> cleaned(const QString &text);

// The title a file name stands for when the file is a note: the extension is
// "md" in any letter case, and the name without it is a valid title with no
// white space at either end. Nothing otherwise (hidden files, names with
// forbidden characters or outer spaces, other extensions).
std::optional<QString> fromFileName(const QString &fileName);

// The title key: canonical composition (NFC), then the full default lower-case
// mapping, independent of the locale. Titles with equal keys name the same
// note; titles are stored and shown as written, only matching uses the key.
QString key(const QString &title);

} // namespace MemoryTitle
