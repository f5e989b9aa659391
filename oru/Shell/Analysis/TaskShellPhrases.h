#pragma once
// Phrases found in the raw text of a command line, independent of how the
// line splits into words: an install hidden in a string handed to a shell or
// to eval still reads as an install once quotes and escapes are flattened.
// The expressions are built once and shared read-only by every thread.
#include <QRegularExpression>
#include <QString>

namespace TaskShellPhrases {

// Any number of options between the words of a phrase: a space, "-" and
// non-blanks, optionally followed by a space and one value.
QString optionRun();
// A package-manager install or removal anywhere in a flattened command.
const QRegularExpression &installPattern();
// A written backslash followed by t, n, r, v or f (two scalars of the text).
const QRegularExpression &escapedControls();
// A single quote, a double quote or a backslash.
const QRegularExpression &quoteMarks();
// A run of ASCII blanks.
const QRegularExpression &blankRuns();

// The command with escaped controls made one space, quote marks removed and
// blank runs made one space, in that order: the text the phrase tests read.
QString flattened(const QString &command);

} // namespace TaskShellPhrases
