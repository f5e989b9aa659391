#pragma once
// What the memory views under an answer show, decided from the answer's
// memory record and the card's own state alone: which card applies (the
// settled card once the answer's writes are recorded, the pending card while
// its blocks wait or retry), its header, its rows, the lines of the pending
// card and the status it waits with, and the sentence of a shrink row.
// Pure functions; the card models bind them to the live message.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryCardCheck.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace MemoryCard {

inline constexpr char16_t kUndoneLine[] = u"Memory change undone.";
inline constexpr char16_t kUndoFailedLine[] = u"Undo could not put every note back.";
inline constexpr char16_t kFinishingLine[] = u"Oru is finishing this answer's notes; try again in a moment.";

// A save that undo took back: its own flag, or the record's when it has none.
bool isUndone(const MemoryWrite &write, const MemoryTurnRecord &record);
// "Added to Memory: " for an append, "Saved to Memory: " for every other save.
QString savedPrefix(MemoryWrite::Action action);

// What the card waits with while the answer's writes are not recorded yet;
// none when nothing waits.
std::optional<QString> pendingStatus(const std::optional<MemoryTurnRecord> &record, bool memoryOn);
// The status's symbol: the pause for Memory being off, the cloud otherwise.
QString pendingStatusSymbol(const QString &status);

// The writes that get a row of their own (deletions and shrinks), first of
// each title key and action only, in record order.
QList<MemoryWrite> rowWrites(const QList<MemoryWrite> &writes);

// A row's state as the card reads it when drawing.
struct Row
{
    enum class Kind { deletePending, deleteConfirmed, deleted, shrink };
    enum class Trailing { none, undo, changedSince };

    Kind kind = Kind::shrink;
    MemoryWrite write;
    QString text;                        // empty for a shrink row (it words itself)
    Trailing trailing = Trailing::none;  // a deleted note's control
    bool operator==(const Row &) const = default;
};

// The card's own state (what its last check said and its actions left).
struct CardState
{
    bool undoable = false;
    bool undoChecked = false;
    std::optional<MemoryWriter::UndoBlocker> undoBlocker;
    QSet<QString> restorable;
    bool undoFailed = false;
    std::optional<QString> deleteFailure;
};

// Whether the answer can still bring back its deleted note of that title in
// this run of the program.
using RestorePoint = std::function<bool(const QString &title)>;

struct Content
{
    enum class Kind { none, settled, pending };
    enum class UndoControl { none, undo, notHeld, changed };

    Kind kind = Kind::none;
    // Settled card: the header.
    bool undoneLine = false;
    QList<MemoryWrite> liveSaves;
    UndoControl undoControl = UndoControl::none;
    // Both cards: the warnings, in the order shown (the undo failure, the
    // refused or failed action, then each failed write's line).
    QStringList warnings;
    // Pending card: what the finished blocks did, and the status.
    QStringList pendingLines;
    QString status;
    QString statusSymbol;
    // Both cards: one row per row write.
    QList<Row> rows;
};

Content content(const std::optional<MemoryTurnRecord> &record, bool memoryOn, const CardState &state,
                const RestorePoint &restorePoint);

// The shrink row's sentence for a write waiting on a shrink; none for any
// other write.
std::optional<QString> shrinkSentence(const MemoryWrite &write);

// Whether the quiet "Saving to Memory…" line belongs under the answer: its
// text holds memory blocks, no card reports on it, and its record does not
// settle its writes yet.
bool showsSavingLine(bool textHoldsBlocks, const std::optional<MemoryTurnRecord> &record, const Content &shown);

} // namespace MemoryCard
