#pragma once
// The bracket and link scan over one prose part of an answer (no fenced code,
// no note-marker blocks). It copies the part while it removes citation
// markers and the commas between them, link destinations, image marks, bare
// web addresses and brackets whose whole content went; link and image texts
// stay, inline code passes through unchanged. On the way it records where a
// sentence may end and, for a text still growing, how much of it is settled.
//
// Code is what the chat itself draws as code (AnswerTexts::codeRanges) as
// well as every pair of equal backtick runs on one line, so a marker inside
// code is never removed from it. Positions count UTF-16 units. Pure.
#include <QList>
#include <QString>
#include <QStringView>

namespace Voice {

// One piece of scanned text: inline code (`kept`) or prose.
struct SpokenPiece
{
    QString text;
    bool kept = false;
    bool operator==(const SpokenPiece &) const = default;
};

namespace SpokenParts {

// One maximal run of backticks and the number of line breaks before it.
struct Run
{
    qsizetype start = 0;
    qsizetype length = 0;
    qsizetype line = 0;
    bool operator==(const Run &) const = default;
};
struct CodeSpan
{
    qsizetype start = 0;
    qsizetype end = 0;
    bool operator==(const CodeSpan &) const = default;
};

QList<Run> backtickRuns(QStringView units);
// Spans between a run and the nearest later run of the same length on the
// same line; pairing goes on after the partner.
QList<CodeSpan> codeSpans(QStringView units);
// What the chat's answer view draws as code in this text, in order.
// `midLine`: the text continues a line, so its first line opens no block.
QList<CodeSpan> chatCode(QStringView units, bool midLine = false);
// Both kinds of code, merged into ascending, non-overlapping spans.
QList<CodeSpan> allCode(QStringView units, bool midLine = false);

} // namespace SpokenParts

namespace SpokenScan {

struct RunResult
{
    QString text;              // the output joined
    QList<SpokenPiece> pieces; // runs of prose and of inline code
    QList<qsizetype> breaks;   // positions of the input just after which a sentence may end
    qsizetype settled = 0;     // the output up to this input position will not change
    qsizetype cited = 0;       // citation markers removed
};

// Scans one prose part. `final`: nothing can follow the units. `midLine`:
// the part continues a line (only the reading of its code depends on it).
RunResult run(QStringView units, bool final, bool midLine = false);

// The end of a bare web address ("https://…" or "http://…") starting at
// `p`, looked for before `end`, trailing punctuation left out; `p` when none
// starts there. A lone prefix at the very end of the text counts (and gives
// the prefix's end) only when `atEnd`.
qsizetype bareAddressEnd(QStringView units, qsizetype p, qsizetype end, bool atEnd);

} // namespace SpokenScan

} // namespace Voice
