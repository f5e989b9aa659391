#pragma once
// The errand tools over the person's notes: memory_search finds notes by
// words, memory_read returns one note's text, and memory_write proposes a new
// note or the whole new text of an existing note on an approval card and
// writes it only once the person allowed it. A write that lands leaves an
// undo record for the step.
//
// What makes memory_write safe:
// * The card keeps what the person reviewed: the note's text (none for a new
//   note), and, on the family's side, the notes folder's identity and the
//   wash generation the card was made under.
// * The write goes through the notes store's guarded write with that folder
//   and generation: after a wash, or once the person switched to another
//   notes folder, the store refuses, so nothing lands in a place the person
//   did not review. Inside the same locked write the note's current text
//   must still equal the card's, so a note created or edited meanwhile is
//   never overwritten.
// * All store work runs off the interface thread, after the store's launch
//   recovery, through the errands' bridge to the store.
//
// memory_search and memory_read answer plain text and say in `sent` what left
// this computer. With Memory switched off ("oru-memory-on") all three answer
// "Memory is off in Settings." without a card.
#include "oru/Errands/Runtime/TaskToolSeams.h"
#include "oru/Memory/Store/MemoryNote.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <QCoroTask>

class MemoryStore;
class UserDefaults;

struct TaskMemoryTools
{
    MemoryStore *store = nullptr;      // the process's notes store; outlives every call
    UserDefaults *defaults = nullptr;  // holds the Memory switch

    static constexpr const char *kMemoryOff = "Memory is off in Settings.";
    // A search sends at most this many notes, each with at most this many lines.
    static constexpr qsizetype kMostHits = 20;
    static constexpr qsizetype kMostLines = 5;
    // The replacement card shows at most this many characters of the old text.
    static constexpr qsizetype kShownOldText = 300;
};

// "memory_search", "memory_read" and "memory_write".
TaskToolFamily makeMemoryTools(const TaskMemoryTools &tools);

// The family maker the runtime installs (TaskToolFamilies::memory).
TaskToolFamily makeMemoryFamily(const TaskErrandToolSources &sources, MemoryStore &store, UserDefaults &defaults);

namespace TaskMemorySearch {

// One note found: its title and the lines sent with it.
struct Hit
{
    QString title;
    QStringList lines;
    bool operator==(const Hit &) const = default;
};

// The note's hit for a trimmed, non-empty query: its first five lines that
// contain the query (letter case ignored); else, when only the title
// matches, its summary line; else nothing.
std::optional<Hit> hit(const MemoryNote &note, const QString &query);
// Every note a hit with no lines for an empty query; else the notes' hits.
QList<Hit> hits(const QList<MemoryNote> &notes, const QString &query);
// The search's answer: at most 20 blocks "## title" + lines, separated by
// a blank line; or the nothing-found sentence.
QString answer(const QList<Hit> &hits, const QString &query);
// "Sent: N note" / "notes".
QString sent(const QList<Hit> &hits);

} // namespace TaskMemorySearch

// The replacement card's detail: the old text (at most 300 characters, then
// "…"), a blank line, "— becomes —", a blank line and the new text.
QString memoryReplaceDetail(const QString &oldText, const QString &newText);

// Undo of a step's note write, for the step's capsule in the errand screens.
namespace TaskMemoryUndo {

// True when the step wrote a note that has not been undone.
bool canUndo(const QUuid &stepId);

// Undoes the step's write while the note still holds what the step wrote,
// in the same notes folder and wash generation: a replaced note gets its
// earlier text back, a created note is removed. True when undone (the
// record goes); false otherwise (no record, the note changed since, the
// folder or generation changed, a store error), and the record stays so it
// can be tried again. Store work runs off the interface thread.
QCoro::Task<bool> undo(QUuid stepId, MemoryStore &store);

} // namespace TaskMemoryUndo
