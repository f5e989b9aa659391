#pragma once
// The text selected in the program in front, made speakable, for reading it
// aloud.
//
// The focused element is asked first, over the accessibility bus: its
// selected text leaves every clipboard alone, and a password entry (or an
// element whose kind cannot be read) is refused outright. When the focused
// element offers no selection, the desktop's primary selection (the text
// selected last, anywhere) is read instead. A copy is never synthesised: a
// Ctrl+C ends the program running in a terminal, and it would overwrite the
// person's clipboard.
//
// Keeps no state between captures. Interface thread.
#include <QString>

#include <QCoroTask>

#include <optional>

namespace SelectionCapture {

struct Outcome
{
    // In this order.
    enum class Kind { text, secure, empty };
    Kind kind = Kind::empty;
    QString text; // with text: speakable and never empty

    static Outcome ofText(QString speakable) { return {Kind::text, std::move(speakable)}; }
    static Outcome secure() { return {Kind::secure, {}}; }
    static Outcome empty() { return {Kind::empty, {}}; }
    bool operator==(const Outcome &) const = default;
};

// A three-way answer of the accessibility bus.
enum class Answer { yes, no, unknown };

// What the focused element told, in the order it is asked: whether it is a
// password entry, then (only when it is not) its selected text, then (only
// when that text is not blank) whether the selection starts a line.
struct FocusedSelection
{
    Answer secure = Answer::unknown;
    std::optional<QString> text; // none: it could not be read
    Answer startsLine = Answer::unknown;
};

// Where the capture reads from.
class Source
{
public:
    virtual ~Source() = default;
    // The focused element's facts; none when nothing has the focus. The live
    // source asks the bus off the interface thread.
    virtual QCoro::Task<std::optional<FocusedSelection>> focusedSelection() = 0;
    // The primary selection's text; none when there is none.
    virtual std::optional<QString> primarySelection() = 0;
};

// Never fails: every problem ends in the primary selection or in `empty`.
QCoro::Task<Outcome> capture(Source &source);

// The decision on what the focused element told; none: read the primary
// selection instead.
std::optional<Outcome> fromFocused(const std::optional<FocusedSelection> &focused);
// The decision on the primary selection's text.
Outcome fromPrimary(const std::optional<QString> &text);

} // namespace SelectionCapture
