#pragma once
// A bundled list of common given names in several languages and scripts, the
// redactor's stand-in for a personal-name tagger.
#include <QSet>
#include <QString>

namespace Redactor {

struct GivenNames {
    // Names that are hardly ever anything else ("Olivia", "Иван"), case-folded.
    QSet<QString> plain;
    // Names that are also ordinary words ("Will", "May", "Grace"): taken as a
    // name only when a surname follows. Case-folded.
    QSet<QString> ambiguous;
};

// The bundled list, built once and never changed.
const GivenNames &bundledGivenNames();

} // namespace Redactor
