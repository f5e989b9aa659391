#include "oru/Platform/Graphemes.h"

#include <QTextBoundaryFinder>

namespace Graphemes {
namespace {

// A code unit that is a whole character on its own, whatever stands beside
// it, as long as its neighbours are such units too: no combining or spacing
// mark, no joiner or format character, no half of a surrogate pair, no
// conjoining Hangul letter and none of the few letters that join their
// neighbour. Most running text in most scripts is made only of these, and
// for it the character count is the unit count without asking for the
// boundaries of the whole text (which costs a look-up per unit). CR is left
// to the caller: CR LF is one character.
bool standsAlone(char16_t unit)
{
    if (unit < 0x7F)
        return unit != u'\r';
    if (unit >= 0xD800 && unit <= 0xDFFF)
        return false;
    if ((unit >= 0x1100 && unit <= 0x11FF) || (unit >= 0xA960 && unit <= 0xA97F) || (unit >= 0xD7B0 && unit <= 0xD7FF))
        return false;
    // Scripts whose characters Qt clusters by rules of their own (the Indic
    // scripts, Thai, Lao, Tibetan, Myanmar, Khmer) are left to the finder.
    if ((unit >= 0x0900 && unit <= 0x109F) || (unit >= 0x1780 && unit <= 0x17FF) || (unit >= 0x19E0 && unit <= 0x19FF)
        || (unit >= 0xA8E0 && unit <= 0xA8FF) || (unit >= 0xA9E0 && unit <= 0xA9FF) || (unit >= 0xAA60 && unit <= 0xAA7F))
        return false;
    switch (unit) {
    case 0xFF9E: // half-width sound marks that extend the kana before them
    case 0xFF9F:
        return false;
    default:
        break;
    }
    switch (QChar::category(char32_t(unit))) {
    case QChar::Mark_NonSpacing:
    case QChar::Mark_SpacingCombining:
    case QChar::Mark_Enclosing:
    case QChar::Other_Format:
        return false;
    default:
        return true;
    }
}

// Walks the text from its start as long as every character is a lone unit
// (or CR LF), taking at most `limit` characters. Gives the number taken and
// the unit where they end; `whole` tells whether the end is known to be a
// character boundary of the whole text.
struct Walk
{
    qsizetype characters = 0;
    qsizetype end = 0;
    bool whole = false;
};

Walk walk(QStringView text, qsizetype limit)
{
    Walk result;
    const qsizetype size = text.size();
    qsizetype at = 0;
    while (result.characters < limit) {
        if (at == size) {
            result.whole = true;
            break;
        }
        const char16_t unit = text[at].unicode();
        if (unit == u'\r')
            at += at + 1 < size && text[at + 1] == u'\n' ? 2 : 1;
        else if (standsAlone(unit))
            ++at;
        else
            break;
        ++result.characters;
    }
    result.end = at;
    // The end is a boundary when the text ends there or a lone unit or a CR
    // (a control, which starts a character of its own) follows it.
    if (!result.whole && result.characters == limit)
        result.whole = at == size || text[at] == u'\r' || standsAlone(text[at].unicode());
    return result;
}

// The end of the first `limit` characters, from the boundaries of a
// leading part of the text: a boundary before the last two units of that
// part is one of the whole text too (whether a boundary falls at a place
// depends on what comes before it and on the character right after it,
// which may be a surrogate pair cut in half only at the part's last unit).
qsizetype prefixEnd(const QString &text, qsizetype limit)
{
    for (qsizetype window = limit * 2 + 16;; window *= 2) {
        const bool all = window >= text.size();
        const QStringView part = all ? QStringView(text) : QStringView(text).left(window);
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, part);
        qsizetype taken = 0;
        qsizetype end = 0;
        while (taken < limit) {
            const qsizetype next = finder.toNextBoundary();
            if (next < 0)
                break;
            end = next;
            ++taken;
        }
        if (all)
            return taken < limit ? text.size() : end;
        if (taken == limit && end + 2 <= window)
            return end;
    }
}

} // namespace

qsizetype count(const QString &text)
{
    if (text.isEmpty())
        return 0;
    const Walk simple = walk(text, text.size());
    if (simple.whole)
        return simple.characters;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype characters = 0;
    while (finder.toNextBoundary() > 0)
        ++characters;
    return characters;
}

QString prefix(const QString &text, qsizetype limit)
{
    if (limit <= 0)
        return QString();
    // A character is at least one UTF-16 unit, so a text this short is whole.
    if (text.size() <= limit)
        return text;
    const Walk simple = walk(text, limit);
    if (simple.whole)
        return simple.end == text.size() ? text : text.left(simple.end);
    const qsizetype end = prefixEnd(text, limit);
    return end == text.size() ? text : text.left(end);
}

} // namespace Graphemes
