#pragma once
// Hides personal values in private context before it leaves this computer.
//
// Text the person did not type into the question (excerpts of linked folders,
// private sources, brain excerpts sent to a paired phone) passes through
// `Redactor::redact`, which replaces names, numbers and addresses with
// numbered placeholders ("[NAME-1]", "[EMAIL-2]"). Everything runs here: the
// patterns, the phone-number library and the name and address detectors.
// The person's own question is sent as typed and never comes here.
//
// The redactor keeps nothing between calls and may run on any thread at once;
// the numbering lives in the caller's `Ledger` (RedactorLedger.h).
#include "RedactorCategory.h"
#include "RedactorLedger.h"

#include <QStringList>

namespace Redactor {

// What the detectors may know about the person beyond the text.
struct Options {
    // The region phone numbers without a "+" are read in ("US", "DE"); empty
    // means the system locale's country, else "US".
    QString phoneRegion;
    // Full names the person knows (their contacts); each of their words is
    // taken as a name. Empty while no contacts are offered: then only the
    // bundled list of common given names and titles mark names.
    QStringList knownNames;
};

struct Result {
    QString text;
    // Replaced occurrences per category, only categories that occurred: a
    // value met twice counts two.
    Counts counts;
};

// `text` with every personal value replaced by its placeholder, numbered
// through `ledger`. Where two values overlap, the earlier detector wins (SSN,
// IBAN, card, e-mail, account, ID, phone, IP, address, name), and within one
// detector the earlier match. A text with nothing to hide (or an empty one)
// comes back unchanged, with empty counts and the ledger untouched.
Result redact(const QString &text, Ledger &ledger, const Options &options = {});

// Every span the detectors accept in `text`, in the order of their ranges;
// what `redact` replaces.
std::vector<Span> findSpans(const QString &text, const Options &options = {});

// "1 name · 2 emails · 1 phone number": the counts above zero in category
// order, joined by " · "; empty counts give the empty text.
QString describeCounts(const Counts &counts);

} // namespace Redactor
