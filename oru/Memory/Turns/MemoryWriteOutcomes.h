#pragma once
// What each outcome of a memory block means for what comes next, and the
// line spoken back for it. The card's failure sentence of an outcome is the
// record's own (MemoryWrite::failureLine, oru/Chat/MemoryTurnRecord.h).
#include "oru/Chat/MemoryTurnRecord.h"

#include <QString>

#include <optional>

namespace MemoryWriteOutcomes {

// saved: the note file changed and undo may take it back; final: nothing
// more happens; person: waits for the person's answer on the card or by
// voice; later: the app finishes or retries it by itself.
enum class Kind { saved, final, person, later };
Kind kindOf(MemoryWrite::Action action);

// created, replaced, appended.
bool isUndoable(MemoryWrite::Action action);
// deletePending, deleteConfirmed, deleted, kept.
bool isDeletion(MemoryWrite::Action action);

// The card's status line while blocks retry or wait.
inline constexpr char16_t kSavingLine[] = u"Saving to Memory\u2026";
inline constexpr char16_t kCannotReadLine[] = u"Oru cannot read this note right now; it will finish when it can.";
inline constexpr char16_t kFolderAwayLine[] = u"Will finish when your notes folder is available";

// The spoken line for an outcome, with `speakableTitle` already made fit for
// speech ("this note" stands in when it is empty). No write, or an outcome
// without a line of its own, says the card tells why.
QString memoryOutcomeSummary(const std::optional<MemoryWrite> &write, const QString &speakableTitle);
// The same with the title made speakable by the voice's own rules.
QString memoryOutcomeSummary(const std::optional<MemoryWrite> &write);

} // namespace MemoryWriteOutcomes
