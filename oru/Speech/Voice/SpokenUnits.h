#pragma once
// The unit tests every speech text conversion shares. Texts are handled as
// UTF-16 units with integer positions, as QString holds them; a test that
// speaks of a character decodes a surrogate pair into one scalar.
#include <QString>
#include <QStringView>

namespace Voice {

// TAB or SPACE.
constexpr bool isBlank(char16_t u)
{
    return u == u'\t' || u == u' ';
}
// ASCII 0-9 or fullwidth ０-９.
constexpr bool isCiteDigit(char16_t u)
{
    return (u >= u'0' && u <= u'9') || (u >= 0xFF10 && u <= 0xFF19);
}
constexpr char16_t foldAscii(char16_t u)
{
    return (u >= u'A' && u <= u'Z') ? char16_t(u + 32) : u;
}
// ¹ ² ³ ⁰ ⁴-⁹: a citation written as a superscript number.
constexpr bool isSuperscriptDigit(char32_t s)
{
    return s == 0x00B9 || s == 0x00B2 || s == 0x00B3 || s == 0x2070 || (s >= 0x2074 && s <= 0x2079);
}
// The closer of a citation or link bracket ("[", "［", "【"); 0 for any other unit.
constexpr char16_t bracketCloser(char16_t opener)
{
    switch (opener) {
    case u'[':
        return u']';
    case 0xFF3B:
        return 0xFF3D;
    case 0x3010:
        return 0x3011;
    default:
        return 0;
    }
}
constexpr bool isBracketCloser(char16_t u)
{
    return u == u']' || u == 0xFF3D || u == 0x3011;
}

// A letter (Lu Ll Lt Lm Lo) or number (Nd Nl No): what speech can say.
bool isWordScalar(char32_t scalar);
bool isLetterScalar(char32_t scalar);

// The scalar starting at `at` and how many units it takes (a lone surrogate
// is one unit and reads as itself).
char32_t scalarAt(QStringView text, qsizetype at, qsizetype *length = nullptr);
// The scalar ending just before `at`.
char32_t scalarBefore(QStringView text, qsizetype at, qsizetype *length = nullptr);

// Whether the text starts at `at` with the ASCII word `word` (given in lower
// case), ASCII letters of the text folded.
bool startsWithFolded(QStringView text, qsizetype at, QStringView word);

// The text with every unpaired surrogate replaced by U+FFFD.
QString repairedUtf16(QStringView text);
// The same for units [from, to) of `text`, in place (a surrogate pair is
// never cut at either end: both are line starts or the text's ends).
void repairUtf16InPlace(QString &text, qsizetype from, qsizetype to);
// Whether the units hold an unpaired surrogate.
bool hasLoneSurrogate(QStringView text);

} // namespace Voice
