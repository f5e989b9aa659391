/*
 * Finds values that have a recognisable written shape, such as SSNs, IBANs, card numbers and IP
 * addresses, and returns them as spans. The finders hand their regular expressions to
 * patternSpans, which cuts out the whole match or its first group and drops values the given check
 * refuses. SSNs, cards and IDs are checked there, IBANs afterwards, and the rest stand by shape
 * alone. Nothing is kept between calls. A finder with two patterns lists the results of one after
 * the other, so its spans need not be in text order.
 */
#include "RedactorPatterns.h"

#include "RedactorLedger.h"

#include "oru/Platform/Log.h"

#include <QRegularExpression>

namespace Redactor {

namespace {

// A match with no group falls back to the whole match.
int rangeIndex(const QRegularExpression &expression, RangeUse use)
{
    // captureCount() is 0 for a pattern without groups, so the minimum gives index 0, the whole
    // match, even when firstGroup was asked for.
    return std::min(expression.captureCount(), use == RangeUse::firstGroup ? 1 : 0);
}

bool hasNumberCharacter(const QString &value)
{
    return !numberCharacters(value).isEmpty();
}

void append(std::vector<Span> &to, std::vector<Span> &&from)
{
    to.insert(to.end(), std::make_move_iterator(from.begin()), std::make_move_iterator(from.end()));
}

} // namespace

std::vector<Span> patternSpans(const QString &text, const QString &pattern, RangeUse use, Category category,
                               const std::function<bool(const QString &)> &accept)
{
    std::vector<Span> spans;
    // With this option \d, \s and \b follow Unicode, so \d also matches digits of other scripts; a
    // range written as [0-9] stays ASCII.
    const QRegularExpression expression(pattern, QRegularExpression::UseUnicodePropertiesOption);
    if (!expression.isValid()) {
        // The message names the category and the compile error but not the searched text, which
        // may hold personal values.
        qCWarning(ORU_LOG_APP("privacy")) << "a redaction pattern of category" << toRaw(category)
                                          << "does not compile:" << expression.errorString()
                                          << "- that pattern hides nothing";
        return spans;
    }
    const int index = rangeIndex(expression, use);
    auto matches = expression.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        const qsizetype start = match.capturedStart(index);
        const qsizetype length = match.capturedLength(index);
        // A group that took no part in the match reports start -1, and an empty one would give a
        // span that covers nothing.
        if (start < 0 || length <= 0)
            continue;
        QString value = text.mid(start, length);
        if (accept && !accept(value))
            continue;
        spans.push_back({start, length, category, std::move(value)});
    }
    return spans;
}

bool passesSsnCheck(const QString &value)
{
    const QString digits = numberCharacters(value);
    if (digits.size() != 9)
        return false;
    bool areaOk = false, groupOk = false, serialOk = false;
    // Only ASCII digits read as numbers; a value in another script fails here.
    const int area = digits.first(3).toInt(&areaOk);
    const int group = digits.sliced(3, 2).toInt(&groupOk);
    const int serial = digits.sliced(5).toInt(&serialOk);
    // Area numbers 000, 666 and 900 to 999 are refused, as are group 00 and serial 0000.
    // "123-45-6789" splits into 123, 45 and 6789 and passes.
    return areaOk && groupOk && serialOk && area != 0 && area != 666 && area < 900 && group != 0 && serial != 0;
}

// Expects the spaces to be gone already, since a character that is neither letter nor digit fails
// the check.
bool passesIbanCheck(const QString &compactValue)
{
    if (compactValue.size() < 15 || compactValue.size() > 34)
        return false;
    // The first four characters move to the end, and the result is read as one long number that
    // must leave 1 when divided by 97. Keeping just the remainder at each step avoids a huge
    // integer. A capital letter stands for two digits, A for 10 up to Z for 35, hence the factor
    // 100: remainder 5 followed by A gives 510 % 97 = 25.
    const QString rotated = compactValue.sliced(4) + compactValue.first(4);
    int remainder = 0;
    for (const QChar c : rotated) {
        const char16_t unit = c.unicode();
        if (unit >= u'0' && unit <= u'9')
            remainder = (remainder * 10 + (unit - u'0')) % 97;
        else if ((unit >= u'A' && unit <= u'Z') || (unit >= u'a' && unit <= u'z'))
            remainder = (remainder * 100 + unit - 55) % 97;
        else
            return false;
    }
    return remainder == 1;
}

bool passesLuhnCheck(const QString &value)
{
    std::vector<int> digits;
    for (const QChar c : value) {
        if (c.isDigit())
            digits.push_back(c.digitValue());
    }
    if (digits.size() < 13 || digits.size() > 19)
        return false;
    int sum = 0;
    for (size_t position = 0; position < digits.size(); ++position) {
        // Positions count from the right, so the last digit is position 0 and stays as it is,
        // whatever the length. Every second digit is doubled, and 9 is taken off a two-digit
        // result: 7 becomes 14, then 5.
        int digit = digits[digits.size() - 1 - position];
        if (position % 2 == 1) {
            digit *= 2;
            if (digit > 9)
                digit -= 9;
        }
        sum += digit;
    }
    return sum % 10 == 0;
}

std::vector<Span> ssnSpans(const QString &text)
{
    auto spans = patternSpans(text, QStringLiteral(R"((?<![\d-])\d{3}[- ]\d{2}[- ]\d{4}(?![\d-]))"),
                              RangeUse::wholeMatch, Category::ssn, passesSsnCheck);
    // Nine digits without separators count only after a label, and the group leaves the label
    // itself readable. "SSN: 123-45-6789" fits both patterns and is returned twice with the same
    // range.
    append(spans, patternSpans(text,
                               QStringLiteral(R"((?i)(?:\bssn|social security(?: number| no\.?| #)?)\s*[:#]?\s*)"
                                              R"((\d{3}[- ]?\d{2}[- ]?\d{4})(?!\d))"),
                               RangeUse::firstGroup, Category::ssn, passesSsnCheck));
    return spans;
}

namespace {

bool passesIbanCheckIgnoringSpaces(QStringView value)
{
    QString compact = value.toString();
    compact.removeIf([](QChar c) { return c.isSpace(); });
    return passesIbanCheck(compact);
}

// The IBAN at the start of `span`'s value, or nothing. The pattern also takes
// a code written after the IBAN ("… 0130 00 EUR"), which makes the whole fail
// the check; the IBAN would then leave unhidden, so the longest front part
// that ends before a space and passes the check stands for it.
std::optional<Span> ibanAtStart(Span span)
{
    // Each round moves the cut back to the previous space. For "GB82 WEST 1234 5698 7654 32 EUR"
    // the whole fails, and the front part ending before " EUR" passes. The location stays the same
    // because only the end moves. When no space is left, lastIndexOf gives -1 and the loop ends.
    for (qsizetype cut = span.value.size(); cut > 0; cut = span.value.lastIndexOf(u' ', cut - 1)) {
        const QStringView front = QStringView(span.value).first(cut);
        if (passesIbanCheckIgnoringSpaces(front)) {
            span.length = cut;
            span.value.truncate(cut);
            return span;
        }
    }
    return std::nullopt;
}

} // namespace

std::vector<Span> ibanSpans(const QString &text)
{
    std::vector<Span> spans;
    // No check is passed to patternSpans because it could only keep or drop a match, while
    // ibanAtStart may also shorten it. Four characters plus 11 to 30 more give the 15 to 34 that
    // passesIbanCheck allows.
    for (Span &span : patternSpans(text, QStringLiteral(R"((?<![A-Za-z0-9])[A-Z]{2}\d{2}(?: ?[A-Z0-9]){11,30}(?![A-Za-z0-9]))"),
                                   RangeUse::wholeMatch, Category::iban)) {
        if (auto iban = ibanAtStart(std::move(span)))
            spans.push_back(std::move(*iban));
    }
    return spans;
}

std::vector<Span> cardSpans(const QString &text)
{
    // Twelve to eighteen digits, each with an optional space or hyphen, plus a last one make the
    // 13 to 19 that passesLuhnCheck accepts.
    return patternSpans(text, QStringLiteral(R"((?<![\dA-Za-z-])(?:\d[ -]?){12,18}\d(?![\dA-Za-z-]))"),
                        RangeUse::wholeMatch, Category::card, passesLuhnCheck);
}

std::vector<Span> emailSpans(const QString &text)
{
    return patternSpans(text,
                        QStringLiteral(R"([A-Za-z0-9._%+-]+@[A-Za-z0-9](?:[A-Za-z0-9.-]*[A-Za-z0-9])?\.[A-Za-z]{2,24})"),
                        RangeUse::wholeMatch, Category::email);
}

std::vector<Span> accountSpans(const QString &text)
{
    auto spans = patternSpans(text, QStringLiteral(R"((?i)(?:routing|\baba)(?:\s*(?:number|no\.?|#))?\s*[:#]?\s*(\d{9})(?!\d))"),
                              RangeUse::firstGroup, Category::account);
    // The closing lookahead refuses a run of more than 17 digits outright instead of hiding its
    // first part.
    append(spans,
           patternSpans(text, QStringLiteral(R"((?i)(?:account|acct\.?)(?:\s*(?:number|no\.?|#))?\s*[:#]?\s*(\d{6,17})(?!\d))"),
                        RangeUse::firstGroup, Category::account));
    return spans;
}

std::vector<Span> idSpans(const QString &text)
{
    // Ignoring case lets the group match ordinary words too: in "passport office" it takes
    // "office", which hasNumberCharacter then rejects.
    return patternSpans(text,
                        QStringLiteral(R"((?i)(?:passport|driver'?s?\s+licen[cs]e|licen[cs]e|national id))"
                                       R"((?:\s*(?:number|no\.?|#))?\s*[:#]?\s*([A-Z0-9]{5,15})(?![A-Za-z0-9]))"),
                        RangeUse::firstGroup, Category::id, hasNumberCharacter);
}

std::vector<Span> dottedPhoneSpans(const QString &text)
{
    // A dot or digit before the number, or more digits after it, rules it out: "415.555.0132." at
    // the end of a sentence is found, "415.555.0132.7" is not.
    return patternSpans(text, QStringLiteral(R"((?<![\d.])\d{3}\.\d{3}\.\d{4}(?!\.?\d))"), RangeUse::wholeMatch,
                        Category::phone);
}

std::vector<Span> ipSpans(const QString &text)
{
    // An address is refused when more digits, or a dot and more digits, run
    // on after it (a version or a longer dotted number); a full stop that ends
    // the sentence does not save it from being hidden.
    auto spans = patternSpans(text,
                              QStringLiteral(R"((?<![\d.])(?:(?:25[0-5]|2[0-4]\d|1?\d{1,2})\.){3})"
                                             R"((?:25[0-5]|2[0-4]\d|1?\d{1,2})(?!\.?\d))"),
                              RangeUse::wholeMatch, Category::ip);
    // Five to eight groups joined by single colons are needed, so a time such as 12:30:45 is left
    // alone.
    append(spans, patternSpans(text, QStringLiteral(R"((?<![A-Za-z0-9:])(?:[0-9A-Fa-f]{1,4}:){4,7}[0-9A-Fa-f]{1,4}(?![A-Za-z0-9:]))"),
                               RangeUse::wholeMatch, Category::ip));
    return spans;
}

} // namespace Redactor
