#pragma once
// The recogniser of citation markers such as "[1]", "[1, 2]", "[1–3]",
// "[^1]", "[source 2]", "[3†source]" and "【4†source】". It reads the content
// of one bracket a UTF-16 unit at a time and tells whether that content is
// still, or no longer, a citation marker; Cite::end runs one ahead over a text
// to find where a marker that starts at a position ends.
//
// Lenticular brackets (【 】) hold one to three digits, optionally followed
// by a dagger and anything. Square brackets ("[ ]" and the fullwidth "［ ］")
// hold numbers of at most three digits joined by ",", "-" or "–", a footnote
// "^…", or the word "source"/"sources" before a number. Nothing crosses a
// line break; a marker ends at the first closer.
#include <QStringView>

namespace Voice {

struct Cite
{
    enum class State { start, lead, number, separator, trail, caret, footnote, label, word, wordSpace, dead };

    State state = State::start;
    bool fullwidth = false; // lenticular bracket
    int digits = 0;         // digits of the current number
    bool bare = true;       // no blank after the opener, no separator, no word yet
    int letters = 0;        // letters of "source(s)" matched so far

    // A fresh recogniser for the bracket opened by `opener`.
    static Cite forOpener(char16_t opener);

    // Moves by one unit; a dead recogniser stays dead.
    void advance(char16_t unit);
    // A closer arriving now ends a citation marker.
    bool accepting() const { return isAccepting(state); }
    static bool isAccepting(State s)
    {
        return s == State::number || s == State::trail || s == State::footnote || s == State::label;
    }

    // The position just past a complete marker whose opener is at `at`; -1
    // when none starts there (no opener, `at` outside, a line break or a
    // failure inside); -2 when the text ends before it is decided.
    static qsizetype end(QStringView units, qsizetype at);

    static constexpr qsizetype kNone = -1;
    static constexpr qsizetype kUndecided = -2;

private:
    void advanceLenticular(char16_t unit);
    void advanceWord(char16_t unit);
};

} // namespace Voice
