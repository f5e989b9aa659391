#include "RedactorPhone.h"

#include "RedactorLedger.h"

#include "oru/Platform/Log.h"

#include <QLocale>

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <exception>
#include <limits>
#include <set>
#include <string>

namespace Redactor {

namespace {

using i18n::phonenumbers::PhoneNumberMatch;
using i18n::phonenumbers::PhoneNumberMatcher;
using i18n::phonenumbers::PhoneNumberUtil;

// Used when the system names no country, or one the library does not know.
constexpr const char *kFallbackRegion = "US";

// The text in UTF-8 with, for every byte offset that starts a character, the
// UTF-16 offset of that character (and one entry for the end). Built by hand
// so a lone surrogate (which UTF-8 cannot hold) keeps a known width: it is
// written as U+FFFD, three bytes for one unit.
struct Utf8Text {
    std::string bytes;
    std::vector<qsizetype> utf16At; // indexed by byte offset; -1 inside a character

    explicit Utf8Text(const QString &text)
    {
        bytes.reserve(static_cast<size_t>(text.size()) * 3);
        utf16At.reserve(static_cast<size_t>(text.size()) * 3 + 1);
        qsizetype i = 0;
        while (i < text.size()) {
            const qsizetype at = i;
            char32_t codePoint = text.at(i).unicode();
            if (QChar::isHighSurrogate(codePoint) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                codePoint = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                i += 2;
            } else {
                if (QChar::isSurrogate(codePoint))
                    codePoint = 0xFFFD;
                i += 1;
            }
            const size_t before = bytes.size();
            appendUtf8(codePoint);
            utf16At.push_back(at);
            utf16At.insert(utf16At.end(), bytes.size() - before - 1, -1);
        }
        utf16At.push_back(text.size());
    }

    void appendUtf8(char32_t c)
    {
        if (c < 0x80) {
            bytes += static_cast<char>(c);
        } else if (c < 0x800) {
            bytes += static_cast<char>(0xC0 | (c >> 6));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            bytes += static_cast<char>(0xE0 | (c >> 12));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            bytes += static_cast<char>(0xF0 | (c >> 18));
            bytes += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            bytes += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            bytes += static_cast<char>(0x80 | (c & 0x3F));
        }
    }

    // The UTF-16 offset of a byte offset, or -1 when it falls inside a
    // character (the library never does that; refused all the same).
    qsizetype toUtf16(size_t byteOffset) const
    {
        return byteOffset < utf16At.size() ? utf16At[byteOffset] : -1;
    }
};

bool isDigitUnit(const QString &text, qsizetype index)
{
    if (index < 0 || index >= text.size())
        return false;
    const QChar unit = text.at(index);
    return !unit.isSurrogate() && unit.isDigit();
}

bool isJoiner(const QString &text, qsizetype index)
{
    return index >= 0 && index < text.size() && (text.at(index) == u'-' || text.at(index) == u' ');
}

} // namespace

bool touchesOtherDigits(const QString &text, qsizetype location, qsizetype length)
{
    const qsizetype before = location - 1;
    const qsizetype after = location + length;
    if (isDigitUnit(text, before) || (isJoiner(text, before) && isDigitUnit(text, before - 1)))
        return true;
    return isDigitUnit(text, after) || (isJoiner(text, after) && isDigitUnit(text, after + 1));
}

QString supportedPhoneRegion(const QString &region)
{
    std::set<std::string> known;
    PhoneNumberUtil::GetInstance()->GetSupportedRegions(&known);
    const QString upper = region.toUpper();
    return known.count(upper.toStdString()) ? upper : QString::fromLatin1(kFallbackRegion);
}

QString systemPhoneRegion()
{
    const QLocale::Territory territory = QLocale::system().territory();
    if (territory == QLocale::AnyTerritory)
        return QString::fromLatin1(kFallbackRegion);
    return supportedPhoneRegion(QLocale::territoryToCode(territory));
}

namespace {

// The library re-reads the rest of its text for every number it tries, so
// its time grows with the square of the text's length. Long texts are
// therefore read in windows: each window takes the numbers that start in its
// own stretch and sees a margin of text on both sides, longer than any phone
// number, so a number at an edge is read whole and with what stands before it.
constexpr qsizetype kWindowStretch = 4096;
constexpr qsizetype kWindowMargin = 128;

// `at` moved off the second half of a surrogate pair, so no window splits
// a character.
qsizetype characterEdge(const QString &text, qsizetype at)
{
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate() && text.at(at - 1).isHighSurrogate())
        return at - 1;
    return at;
}

// A number with a long extension ("+44 20 7946 0958 x 12345678") has more
// digits than any phone number; left whole it would not be hidden at all, so
// the number is cut before its extension, which then stays. `value` is the
// number as written, of `length` units; nothing changes when the extension's
// digits cannot be found at its end.
void withoutExtension(QString &value, qsizetype &length, const QString &extension)
{
    if (extension.isEmpty() || value.size() != length || !value.endsWith(extension))
        return;
    qsizetype cut = value.size() - extension.size();
    while (cut > 0 && !value.at(cut - 1).isDigit())
        --cut;
    value.truncate(cut);
    length = cut;
}

// The numbers the library finds in text[from, to) whose start lies in
// [acceptFrom, acceptTo), with offsets of the whole text.
void findInWindow(const QString &text, qsizetype from, qsizetype to, qsizetype acceptFrom, qsizetype acceptTo,
                  const std::string &region, std::vector<Span> &spans)
{
    const QString window = text.sliced(from, to - from);
    const Utf8Text utf8(window);
    // Only numbers the numbering plan of their country allows: a looser
    // reading takes dates, versions and invoice numbers for phone numbers.
    PhoneNumberMatcher matcher(*PhoneNumberUtil::GetInstance(), utf8.bytes, region, PhoneNumberMatcher::VALID,
                               std::numeric_limits<int>::max());
    PhoneNumberMatch match;
    while (matcher.HasNext()) {
        if (!matcher.Next(&match))
            break;
        const qsizetype start = utf8.toUtf16(static_cast<size_t>(match.start()));
        const qsizetype end = utf8.toUtf16(static_cast<size_t>(match.end()));
        if (start < 0 || end <= start || from + start < acceptFrom || from + start >= acceptTo)
            continue;
        QString value = QString::fromStdString(match.raw_string());
        if (value.isEmpty())
            value = window.sliced(start, end - start);
        qsizetype length = end - start;
        if (numberCharacters(value).size() > 15)
            withoutExtension(value, length, QString::fromStdString(match.number().extension()));
        const qsizetype numbers = numberCharacters(value).size();
        if (numbers < 7 || numbers > 15 || touchesOtherDigits(text, from + start, length))
            continue;
        spans.push_back({from + start, length, Category::phone, std::move(value)});
    }
}

} // namespace

std::vector<Span> libraryPhoneSpans(const QString &text, const QString &region)
{
    std::vector<Span> spans;
    const std::string regionCode = supportedPhoneRegion(region).toStdString();
    try {
        for (qsizetype stretch = 0; stretch < text.size();) {
            const qsizetype stretchEnd = characterEdge(text, std::min(text.size(), stretch + kWindowStretch));
            const qsizetype from = characterEdge(text, std::max<qsizetype>(0, stretch - kWindowMargin));
            const qsizetype to = characterEdge(text, std::min(text.size(), stretchEnd + kWindowMargin));
            findInWindow(text, from, to, stretch, stretchEnd, regionCode, spans);
            stretch = stretchEnd;
        }
    } catch (const std::exception &error) {
        qCWarning(ORU_LOG_APP("privacy")) << "the phone-number library failed:" << error.what()
                                          << "- only dotted phone numbers are hidden in this text";
        spans.clear();
    }
    return spans;
}

} // namespace Redactor
