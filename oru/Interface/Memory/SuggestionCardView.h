#pragma once
// Every sentence a suggestion card draws, its text panes, the kept line's
// caption, and the card's decisions that need no store: what the card shows
// for an answer, whether a Keep may go ahead, whether a proposal is long.
// Pure functions of their arguments; a title is always inserted unchanged.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Turns/SuggestionRecords.h"

#include <QList>
#include <QString>

#include <optional>

namespace SuggestionCardView {

// "Oru can keep this: Groceries"; recurring: "Oru noticed you keep coming back to this: …".
QString heading(bool recurring, const QString &title);
// "<title> changed before Oru could keep this, so nothing was saved."
QString staleLine(const QString &title);
// The stale line followed by " Here it is again.", over a renewed offer.
QString staleAgain(const QString &title);
// "This replaces <title> and drops <n> line(s). Keep anyway?"
QString replaceQuestion(const QString &title, qint64 dropped);
// "New note", "Adds to <title>" or "Replaces <title>".
QString changeLine(const SuggestionOffer &offer);

// One pane of note text on the card.
struct Pane
{
    std::optional<QString> caption;
    QString text;
    bool operator==(const Pane &) const = default;
};
// The panes of an offer. While locked the text of an existing note is never
// shown, nor what would be added to it or put in its place.
QList<Pane> panes(const SuggestionOffer &offer, bool locked);

// Whether Keep is offered: not for a change to an existing note while locked.
bool showsKeep(const SuggestionOffer &offer, bool locked);

// The kept line: caption and text.
struct KeptLine
{
    QString caption;
    QString text;
    bool operator==(const KeptLine &) const = default;
};
KeptLine keptLine(const MemoryWrite &write, bool onItsOwn);

// What is announced after a keep: "Saved to Memory: <title>" or "Added to
// Memory: <title>" for a write that put text into a note; none otherwise.
std::optional<QString> keptAnnouncement(const std::optional<MemoryWrite> &write);

// The Keep button's check of the offer shown against the offer now.
enum class KeepCheck {
    changed, // gone or different: nothing is kept
    askFirst, // the new version drops lines of the note: the person confirms
    keep,
};
KeepCheck keepCheck(const SuggestionOffer &shown, const std::optional<SuggestionOffer> &fresh);
// Lines of the note the offer's new version drops (0 unless it replaces a note).
qint64 droppedLines(const SuggestionOffer &offer);

// A proposal collapses behind "Show all" when it has more than 5 lines (CR LF
// and lone CR read as line feeds; empty lines count) or more than 300 UTF-16 units.
bool isLong(const QString &text);

// What the card shows, in the order the cases are tested.
enum class Shown {
    kept,    // the kept line
    nothing, // Memory off, dismissed, being kept on its own, or no suggestion in the answer
    body,    // the offer
    stale,   // only the changed-before line
    waiting, // a zero-height placeholder while nothing is offered
};
struct Inputs
{
    std::optional<MemoryTurnRecord> record;
    bool enabled = true;  // "oru-memory-on"
    bool settling = false; // the answer's suggestion is being kept on its own
    QString content;      // the answer text
    bool offered = false; // the card holds an offer
    bool missed = false;  // a Keep of the person did not go through
};
Shown shown(const Inputs &inputs);
// Whether the answer's memory cards hold a suggestion card at all: never in a
// talk about one note (`aboutOneNote`), else when the answer holds a
// suggestion block or its suggestion was kept.
bool hasCard(const std::optional<MemoryTurnRecord> &record, const QString &content, bool aboutOneNote);
// The kept suggestion ended stale (the note moved on before the write).
bool recordStale(const std::optional<MemoryTurnRecord> &record);

} // namespace SuggestionCardView
