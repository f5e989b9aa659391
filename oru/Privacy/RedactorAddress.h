#pragma once
// Postal addresses, found by the shapes they are written in.
//
// There is no system address detector to ask on this platform, so a few
// common written forms are recognised, deliberately narrowly: a false address
// costs a sentence its meaning, and every form below needs a house number or
// a postcode next to a street or town word. The forms:
//   - English: "221B Baker Street", "1600 Pennsylvania Avenue NW, Suite 4,
//     Washington, DC 20500", "10 Downing St, London SW1A 2AA";
//   - German and Dutch: "Hauptstraße 5", "Berliner Straße 12a, 10115 Berlin",
//     "Kalverstraat 1, 1012 NX Amsterdam";
//   - French: "12 rue de la Paix, 75002 Paris";
//   - Spanish, Italian and Portuguese: "Calle Mayor 5", "Via Roma 12, 00184 Roma";
//   - a US town line on its own: "Cupertino, CA 95014".
#include "RedactorCategory.h"

#include <vector>

namespace Redactor {

// The addresses in `text`, in the order of the forms above; a match that
// overlaps one found before it is dropped. Only matches holding a number
// character are returned.
std::vector<Span> addressSpans(const QString &text);

} // namespace Redactor
