#pragma once
// Personal names, found without a language model.
//
// A word starts a name when it is capitalised and is a known given name (the
// bundled list, or any word of a name among the person's contacts), or when it
// follows a title ("Dr. Okafor"). The capitalised words that follow it on the
// same line, with name particles between them ("Ludwig van Beethoven"), are
// joined into the same name. A given name that is also an everyday word
// ("Will", "May") is taken only when a surname follows it. Every name found
// has more than one character and starts with an upper-case letter; place and
// organisation names are not looked for.
#include "RedactorCategory.h"

#include <QStringList>

#include <vector>

namespace Redactor {

// The names in `text`, in reading order. `knownNames` are full names the
// person knows (their contacts); each of their words counts as a given name.
std::vector<Span> nameSpans(const QString &text, const QStringList &knownNames);

} // namespace Redactor
