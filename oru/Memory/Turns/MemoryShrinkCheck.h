#pragma once
// How much of a note a replacement would drop. An answer that replaces a note
// whose current version the model saw may leave lines out; when the turn asks
// before dropping content, one lost line is enough to stop the write until the
// person keeps the change or leaves the note as it was. The same count tells
// the suggestion cards how much a proposed replacement drops.
//
// Lines are compared after a light normalisation so that changes the person
// would not call "dropping" are not counted: line ends (CR LF, CR, LF),
// trailing spaces and tabs, blank lines, and the tick state of a task box.
// Indentation and letter case are kept: a changed line counts as dropped.
#include <QString>
#include <QStringList>

#include <exception>
#include <utility>

// Raised by the write step when a replacement would drop lines; the note is
// left as it was.
struct ShrinkWaits : std::exception
{
    qint64 dropped = 0; // lines of the current note (with repeats) the new text lacks; at least 1
    QString over;       // SHA-256 of the current note text: the version the person is asked about
    ShrinkWaits(qint64 droppedLines, QString overHash) : dropped(droppedLines), over(std::move(overHash)) {}
    const char *what() const noexcept override { return "the replacement would drop lines of the note"; }
};

namespace MemoryShrinkCheck {

// A task line with its box shown unticked ("- [x] milk" -> "- [ ] milk"); any
// other line unchanged. `line` has no trailing blanks.
QString normalizedTaskLine(const QString &line);

// The text's non-blank lines in text order, trailing blanks removed and task
// boxes unticked.
QStringList comparableLines(const QString &text);

// How many comparable lines of `oldText` (counting repeats) have no
// counterpart among those of `newText`; each new line answers one old line.
qint64 droppedLineCount(const QString &oldText, const QString &newText);

} // namespace MemoryShrinkCheck
