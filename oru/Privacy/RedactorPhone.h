#pragma once
// Phone numbers as the phone-number library (libphonenumber) finds them.
//
// The library reads UTF-8; the spans it gives are turned back into UTF-16
// offsets of the text. Numbers are read as written in `region` (an ISO 3166
// two-letter code such as "US" or "DE"); numbers with a leading "+" are read
// whatever the region.
#include "RedactorCategory.h"

#include <vector>

namespace Redactor {

// The phone numbers the library finds in `text` that the numbering plan of
// their country allows (which keeps dates, versions and invoice numbers out),
// in order, keeping only those
// with 7 to 15 number characters that do not run on into other digits (a
// digit, or a digit behind one "-" or " ", on either side). A span's value is
// the number as the library read it.
std::vector<Span> libraryPhoneSpans(const QString &text, const QString &region);

// Whether the span [location, location + length) of `text` touches other
// digits: a decimal digit just outside it, or just behind a "-" or " " just
// outside it. Half of a surrogate pair never counts as a digit.
bool touchesOtherDigits(const QString &text, qsizetype location, qsizetype length);

// The region phone numbers are read in when the caller names none: the
// system locale's country when the library knows it, else "US".
QString systemPhoneRegion();

// `region` in upper case when the library knows it, else "US".
QString supportedPhoneRegion(const QString &region);

} // namespace Redactor
