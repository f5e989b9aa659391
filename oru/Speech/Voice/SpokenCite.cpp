/*
 * Decides, one UTF-16 unit at a time, whether the content of a bracket is a citation marker.
 * Cite::end builds a recogniser for the opener, then asks accepting() about each closer before it
 * hands the unit to advance, which passes lenticular content to advanceLenticular and the letters
 * of a word to advanceWord. All progress lives in the Cite object, so each bracket needs a fresh
 * one, fed in order.
 */
#include "oru/Speech/Voice/SpokenCite.h"

#include "oru/Speech/Voice/SpokenUnits.h"

namespace Voice {

namespace {

constexpr char16_t kDagger = 0x2020;

constexpr bool isSeparatorMark(char16_t u)
{
    return u == u',' || u == u'-' || u == 0x2013;
}

} // namespace

Cite Cite::forOpener(char16_t opener)
{
    Cite cite;
    // Only U+3010 selects the lenticular rules; the fullwidth square bracket leaves the flag false
    // and is read like an ASCII one.
    cite.fullwidth = opener == 0x3010;
    return cite;
}

void Cite::advanceLenticular(char16_t u)
{
    // A label takes any unit; line breaks never reach this point because advance has already
    // turned them into dead.
    if (state == State::label)
        return;
    if (!isCiteDigit(u)) {
        state = (state == State::number && u == kDagger) ? State::label : State::dead;
        return;
    }
    if (state == State::start) {
        digits = 1;
        state = State::number;
    } else if (state == State::number) {
        ++digits;
        state = digits <= 3 ? State::number : State::dead;
    } else {
        state = State::dead;
    }
}

void Cite::advanceWord(char16_t u)
{
    static constexpr char16_t kWord[] = u"source";
    const char16_t c = foldAscii(u);
    // letters starts at 1 because advance consumed the s, so the next unit is compared with
    // kWord[1]. In "[source 2]" it reaches 6 at the e, the blank leads to wordSpace and the 2
    // starts the number.
    if (letters < 6) {
        if (c == kWord[letters])
            ++letters;
        else
            state = State::dead;
    } else if (letters == 6 && c == u's') {
        letters = 7;
    } else if (isBlank(u)) {
        state = State::wordSpace;
    } else if (isCiteDigit(u)) {
        digits = 1;
        state = State::number;
    } else {
        state = State::dead;
    }
}

void Cite::advance(char16_t u)
{
    if (state == State::dead)
        return;
    if (u == u'\n') {
        state = State::dead;
        return;
    }
    if (fullwidth) {
        advanceLenticular(u);
        return;
    }
    switch (state) {
    case State::start:
        if (isBlank(u)) {
            state = State::lead;
            bare = false;
        } else if (u == u'^') {
            state = State::caret;
        } else if (u == u's' || u == u'S') {
            state = State::word;
            letters = 1;
            bare = false;
        } else if (isCiteDigit(u)) {
            state = State::number;
            digits = 1;
        } else {
            state = State::dead;
        }
        return;
    case State::lead:
    case State::separator:
    case State::wordSpace:
        if (isBlank(u))
            return;
        if (isCiteDigit(u)) {
            state = State::number;
            digits = 1;
        } else {
            state = State::dead;
        }
        return;
    case State::number:
        if (isCiteDigit(u)) {
            ++digits;
            // "[2024]" dies at its fourth digit, so a bracketed year is not taken for a citation.
            if (digits > 3)
                state = State::dead;
        } else if (isSeparatorMark(u)) {
            state = State::separator;
            bare = false;
        } else if (isBlank(u)) {
            state = State::trail;
        } else if (u == kDagger && bare) {
            // bare still holds only if digits alone came before: "[3†source]" becomes a label,
            // "[1, 3†source]" dies at the dagger.
            state = State::label;
        } else {
            state = State::dead;
        }
        return;
    case State::trail:
        if (isBlank(u))
            return;
        if (isSeparatorMark(u)) {
            state = State::separator;
            bare = false;
        } else {
            state = State::dead;
        }
        return;
    case State::caret:
        // An empty footnote, "[^]", is refused; one unit of any other kind is enough.
        state = isBracketCloser(u) ? State::dead : State::footnote;
        return;
    case State::footnote:
    case State::label:
        return;
    case State::word:
        advanceWord(u);
        return;
    case State::dead:
        return;
    }
}

qsizetype Cite::end(QStringView units, qsizetype at)
{
    if (at < 0 || at >= units.size())
        return kNone;
    const char16_t opener = units[at].unicode();
    const char16_t closer = bracketCloser(opener);
    if (closer == 0)
        return kNone;
    Cite cite = forOpener(opener);
    for (qsizetype i = at + 1; i < units.size(); ++i) {
        const char16_t c = units[i].unicode();
        // Tested before advance, which would turn a number followed by its closer into dead. A
        // closer that comes too early, as in "[1,]", falls through to advance and ends in kNone.
        if (cite.accepting() && c == closer)
            return i + 1;
        if (c == u'\n')
            return kNone;
        cite.advance(c);
        if (cite.state == State::dead)
            return kNone;
    }
    return kUndecided;
}

} // namespace Voice
