/*
 * Classifies single characters and walks UTF-16 text one scalar at a time, forwards or backwards.
 * The scalar readers join a surrogate pair into one value and report its length, so a caller can
 * step without splitting a pair. The surrogate functions find and replace unpaired halves, with
 * the in-place repair doing the work for the copying one.
 */
#include "oru/Speech/Voice/SpokenUnits.h"

#include "oru/Memory/Turns/MemoryEditIntent.h"

#include <QChar>

namespace Voice {

// ASCII is answered by range and the rest by Unicode category, so digits, marks and lone
// surrogates are not letters.
bool isLetterScalar(char32_t scalar)
{
    if (scalar < 0x80)
        return (scalar >= u'a' && scalar <= u'z') || (scalar >= u'A' && scalar <= u'Z');
    switch (QChar::category(scalar)) {
    case QChar::Letter_Uppercase:
    case QChar::Letter_Lowercase:
    case QChar::Letter_Titlecase:
    case QChar::Letter_Modifier:
    case QChar::Letter_Other:
        return true;
    default:
        return false;
    }
}

bool isWordScalar(char32_t scalar)
{
    if (scalar < 0x80)
        return (scalar >= u'a' && scalar <= u'z') || (scalar >= u'A' && scalar <= u'Z')
               || (scalar >= u'0' && scalar <= u'9');
    return MemoryEditWords::isWordCharacter(scalar);
}

// `at` must be inside the text, since the first read has no check. A high surrogate in the last
// position has no partner to read and comes back as itself, with length 1.
char32_t scalarAt(QStringView text, qsizetype at, qsizetype *length)
{
    const char16_t u = text[at].unicode();
    if (QChar::isHighSurrogate(u) && at + 1 < text.size() && QChar::isLowSurrogate(text[at + 1].unicode())) {
        if (length)
            *length = 2;
        return QChar::surrogateToUcs4(u, text[at + 1].unicode());
    }
    if (length)
        *length = 1;
    return u;
}

// `at` must be at least 1. Subtracting the reported length from `at` gives the start of the
// scalar.
char32_t scalarBefore(QStringView text, qsizetype at, qsizetype *length)
{
    const char16_t u = text[at - 1].unicode();
    if (QChar::isLowSurrogate(u) && at >= 2 && QChar::isHighSurrogate(text[at - 2].unicode())) {
        if (length)
            *length = 2;
        return QChar::surrogateToUcs4(text[at - 2].unicode(), u);
    }
    if (length)
        *length = 1;
    return u;
}

bool startsWithFolded(QStringView text, qsizetype at, QStringView word)
{
    if (at < 0 || at + word.size() > text.size())
        return false;
    for (qsizetype i = 0; i < word.size(); ++i) {
        // Only the text is folded, so a capital in `word` would never match.
        if (foldAscii(text[at + i].unicode()) != word[i].unicode())
            return false;
    }
    return true;
}

QString repairedUtf16(QStringView text)
{
    QString out = text.toString();
    repairUtf16InPlace(out, 0, out.size());
    return out;
}

void repairUtf16InPlace(QString &text, qsizetype from, qsizetype to)
{
    // Leaving early keeps well-formed text from being written to, and so from detaching a shared
    // string.
    if (!hasLoneSurrogate(QStringView(text).mid(from, to - from)))
        return;
    for (qsizetype i = from; i < to; ++i) {
        const char16_t u = text[i].unicode();
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < to && QChar::isLowSurrogate(text[i + 1].unicode()))
                ++i;
            else
                text[i] = QChar::ReplacementCharacter;
        } else if (QChar::isLowSurrogate(u)) {
            // One unit replaces one unit, so the size and all positions held by a caller stay
            // valid.
            text[i] = QChar::ReplacementCharacter;
        }
    }
}

bool hasLoneSurrogate(QStringView text)
{
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text[i].unicode();
        if (!QChar::isSurrogate(u))
            continue;
        // A complete pair is stepped over as a whole. For D83D DE00 D83D the first two units pass
        // and the third, having no partner, returns true.
        if (QChar::isHighSurrogate(u) && i + 1 < n && QChar::isLowSurrogate(text[i + 1].unicode()))
            ++i;
        else
            return true;
    }
    return false;
}

} // namespace Voice
