#pragma once
// Speakable text: the one conversion of answer text into what a voice may
// read. Citation markers, footnote marks, link destinations, bare web
// addresses, image marks, superscript citation digits, citation-definition
// lines and a trailing sources section go; link texts stay; code and
// note-marker blocks pass through unchanged (the speech chunker drops them
// later); blanks and line breaks are tidied.
//
// The line and block tests below are shared with the sentence-end finder of
// streamed answers. Everything counts UTF-16 units; every function is pure
// and may run on any thread.
#include "oru/Speech/Voice/SpokenBracketScan.h"
#include "oru/Speech/Voice/SpokenQuietCode.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

namespace Voice {

// One part of a text cut at note-marker blocks or at fences; `kept` parts
// pass through unchanged.
struct SpokenPart
{
    QString text;
    qsizetype start = 0;
    bool kept = false;
    bool operator==(const SpokenPart &) const = default;
};

// Whether the text holds at least one letter or number.
bool hasSpeakableContent(QStringView units);

namespace SpokenParts {

// The text cut at note-marker blocks (write, suggestion, delete), which are
// `kept` and run to their closing marker or the end; always ends with a prose
// part, possibly empty.
QList<SpokenPart> markerBlocks(QStringView units);
// The text cut into runs of prose lines and code lines (fenced code, or
// whole lines the chat draws as code); `start` counts from `offset`. With
// `skipFirstLine` the first line is prose and changes no fence state.
QList<SpokenPart> fencedParts(QStringView units, qsizetype offset, bool skipFirstLine);
// 0: no fence; 1: opens or closes a fence; 2: a one-line fence.
int fenceKind(QStringView line);

} // namespace SpokenParts

namespace SpokenScan {

// The speakable form of `text`. `midLine`: the text begins in the middle
// of a line, so its first line is never a fence line, a sources line or a
// citation definition.
QString speakableText(const QString &text, bool midLine);
// The same conversion run over every unit of the text as written: slower on
// a text that opens with a long code block, and what the quicker route above
// must always agree with.
QString speakableTextAsWritten(const QString &text, bool midLine);
// The same conversion for a text whose code body at the head is already
// known (read by QuietCode::Scan over this text or over the start of it).
QString speakableTextAround(const QString &text, bool midLine, const QuietCode::Body &body);

// A speakable text with the number of its letters and numbers (by scalar).
struct Counted
{
    QString text;
    qint64 marks = 0;
};
// The letters and numbers of a text, by scalar: what speech can say of it.
qint64 speakableMarks(QStringView text);
// speakableTextAround with its count; the body is neither read again nor
// counted again (its count is the body's own). `kept`, when given, starts
// with the units of `text` up to the body's end at least; the result may be
// made in it, leaving it empty.
Counted speakableTextAroundCounted(const QString &text, bool midLine, const QuietCode::Body &body,
                                   QString *kept = nullptr);

// CR LF and lone CR become LF.
QString unifyLineEnds(QStringView units);
// The lines of a text without their LFs; a text without LF is one line.
QList<QStringView> lines(QStringView units);
// Where the text of a list item begins (after its marker and blanks), or the
// first non-blank position when the line has no marker.
qsizetype listMarkerEnd(QStringView line);
bool isBareListMarker(QStringView line);
// "[3]: …" after leading blanks.
bool isCitationDefinition(QStringView line);
// "Sources", "## Sources:", "**Sources**", …
bool isSourcesHeading(QStringView line);
// The lenient test of the last line of a growing text.
bool isSourcesTail(QStringView line);
// The index of the heading line of a trailing sources section, or -1.
qsizetype sourcesStart(const QList<QStringView> &lines, bool growing, qsizetype firstLine);
// Blanks only, or nothing.
bool isBlankLine(QStringView line);

// One pass of the conversion; speakableText repeats it until it settles.
QString speakablePass(QStringView units, bool midLine);
// The tidying of one prose piece: superscript citation digits, blanks,
// spaces before tight punctuation and around line breaks, runs of LFs.
QString cleanPiece(QStringView piece);

} // namespace SpokenScan

} // namespace Voice
