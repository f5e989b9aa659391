#pragma once
// Where the sentences of a streaming answer end, so that each may be spoken
// as soon as it is complete. An end is offered only when it is settled: not
// inside code, a citation marker or a link still arriving, a list marker, a
// source line or the trailing sources section. Positions are UTF-16 units of
// the caller's own text (CR LF counted as written). Pure.
#include "oru/Speech/Voice/SpokenQuietCode.h"

#include <QList>
#include <QStringView>

namespace Voice::SpokenSentences {

// A range of the line-end-unified text in which no sentence may end yet: a
// break at x is held when from < x <= to.
struct Hold
{
    qsizetype from = 0;
    qsizetype to = 0;
    bool operator==(const Hold &) const = default;
};

// A line start looked at while the ends are found (a position of the units
// with no CR before it): whether that line lies in prose, outside every
// note-marker block and every part of code.
struct LineProbe
{
    qsizetype at = -1;
    bool prose = false;
};

// The positions just past each sentence that may be spoken now, ascending.
// `midLine`: the units begin in the middle of a line.
QList<qsizetype> ends(QStringView units, bool midLine);
// The same ends found over every unit as written: what the quicker route
// above must always agree with.
QList<qsizetype> endsAsWritten(QStringView units, bool midLine, LineProbe *probe = nullptr);
// The same ends for units whose code body at the head is already known
// (read by QuietCode::Scan over these units or over the start of them).
QList<qsizetype> endsAround(QStringView units, bool midLine, const QuietCode::Body &body, LineProbe *probe = nullptr);

// The holds of one prose part starting at `offset` of the unified text,
// merged. `isLast`: the part reaches the end of the text (its last line is
// still growing).
QList<Hold> holds(QStringView units, qsizetype offset, bool isLast, bool skipFirstLine);

} // namespace Voice::SpokenSentences
