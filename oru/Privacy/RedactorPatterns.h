#pragma once
// The detectors of the redactor that are regular expressions, with the checks
// that keep a look-alike (a product code shaped like a card number) from being
// hidden as personal data.
//
// Every detector builds its expression when it runs and keeps nothing, so any
// thread may call them at once. An expression that does not compile gives no
// spans: redaction then hides less, and the failure is logged.
#include "RedactorCategory.h"

#include <functional>
#include <vector>

namespace Redactor {

enum class RangeUse { wholeMatch, firstGroup };

// The spans of `pattern` in `text`, in the order found: each match's whole
// range, or its first group's when there is one and `use` asks for it. Empty
// and missing ranges are skipped, as are values `accept` refuses. Patterns are
// Unicode-aware (\d, \s and \b know every script) and take no other options
// than those written inside them.
std::vector<Span> patternSpans(const QString &text, const QString &pattern, RangeUse use, Category category,
                               const std::function<bool(const QString &)> &accept = {});

// Each detector below returns its spans in the order it found them.
std::vector<Span> ssnSpans(const QString &text);
std::vector<Span> ibanSpans(const QString &text);
std::vector<Span> cardSpans(const QString &text);
std::vector<Span> emailSpans(const QString &text);
std::vector<Span> accountSpans(const QString &text);
std::vector<Span> idSpans(const QString &text);
// Ten-digit numbers written with dots ("415.555.0132"), which the phone-number
// library does not always take.
std::vector<Span> dottedPhoneSpans(const QString &text);
std::vector<Span> ipSpans(const QString &text);

// Nine number characters forming a possible US social security number: area
// not 000, 666 or 900 and above, group not 00, serial not 0000.
bool passesSsnCheck(const QString &value);
// The ISO 13616 check of an IBAN written without whitespace.
bool passesIbanCheck(const QString &compactValue);
// 13 to 19 digits whose Luhn sum is a multiple of ten.
bool passesLuhnCheck(const QString &value);

} // namespace Redactor
