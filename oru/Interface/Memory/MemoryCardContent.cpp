/*
 * Turns an answer's memory record and the card's own state into the texts, rows and controls that
 * a card shows. The entry point is content(): it tries the settled card first, then asks
 * pendingStatus() whether anything waits, and otherwise returns an empty content of kind none.
 * Both cards build their rows through rowWrites() and rowsOf(), and take the warnings about failed
 * actions from actionWarnings(). The result of content() then goes into showsSavingLine(), which
 * covers the time when a record exists but no card has anything to say. Nothing is changed or
 * remembered between calls.
 */
#include "oru/Interface/Memory/MemoryCardContent.h"

#include "oru/Memory/Turns/MemoryWriteOutcomes.h"

namespace MemoryCard {

namespace {

using Action = MemoryWrite::Action;

const QString kMemoryOffStatus = QStringLiteral("Memory is off. This will finish when you turn it on.");
// More failures than this and the card stops sounding like it is nearly done.
constexpr qint64 kQuietTransientFailures = 4;

// Decides between row and header: a write accepted here is passed over by the settled card's
// header loop, so it adds no live save and no failure line there.
bool isRowAction(Action action)
{
    switch (action) {
    case Action::deletePending:
    case Action::deleteConfirmed:
    case Action::deleted:
    case Action::kept:
    case Action::shrinkPending:
        return true;
    default:
        return false;
    }
}

QString rowKey(const MemoryWrite &write)
{
    // The action is part of the key, so one note can have both a deletePending row and a deleted
    // row, while a second deletePending for the same title key is dropped.
    return memoryTitleKey(write.title) + u'\n' + MemoryWrite::toRaw(write.action);
}

QList<Row> rowsOf(const QList<MemoryWrite> &writes, const CardState &state, const RestorePoint &restorePoint)
{
    QList<Row> rows;
    for (const MemoryWrite &write : rowWrites(writes)) {
        Row row;
        row.write = write;
        switch (write.action) {
        case Action::deletePending:
            row.kind = Row::Kind::deletePending;
            row.text = QStringLiteral("Delete \u201C") + write.title + QStringLiteral("\u201D from Memory?");
            break;
        case Action::deleteConfirmed:
            row.kind = Row::Kind::deleteConfirmed;
            row.text = QStringLiteral("Deleting from Memory when the notes folder is available: ") + write.title;
            break;
        case Action::deleted:
            row.kind = Row::Kind::deleted;
            row.text = QStringLiteral("Deleted from Memory: ") + write.title;
            // Without a restore point the row keeps no control at all. With one, a title in
            // `restorable` offers undo, and a title missing from it reads as changed since. The
            // function itself may be empty, as when a caller just wants to know which card
            // applies, so it is tested before the call.
            if (restorePoint && restorePoint(write.title))
                row.trailing = state.restorable.contains(write.title) ? Row::Trailing::undo : Row::Trailing::changedSince;
            break;
        default:
            row.kind = Row::Kind::shrink;
            break;
        }
        rows.append(row);
    }
    return rows;
}

QStringList actionWarnings(const CardState &state)
{
    QStringList lines;
    if (state.undoFailed)
        lines.append(QString::fromUtf16(kUndoFailedLine));
    if (state.deleteFailure)
        lines.append(*state.deleteFailure);
    return lines;
}

} // namespace

bool isUndone(const MemoryWrite &write, const MemoryTurnRecord &record)
{
    // The write's own flag wins in both directions: a write marked false stays live even when the
    // record says undone, and the record decides just for writes without a flag.
    return write.undone.value_or(record.undone);
}

QString savedPrefix(MemoryWrite::Action action)
{
    return action == Action::appended ? QStringLiteral("Added to Memory: ") : QStringLiteral("Saved to Memory: ");
}

std::optional<QString> pendingStatus(const std::optional<MemoryTurnRecord> &record, bool memoryOn)
{
    if (!record || record->writes)
        return std::nullopt;
    const QList<PlannedBlock> plan = record->plan.value_or(QList<PlannedBlock>{});
    // A block counts here once it has an outcome but is not done. A block not yet tried has no
    // outcome, so with Memory on it yields no status and the quiet saving line can show instead.
    const auto open = [](const PlannedBlock &block, Action action) {
        return !block.done && block.outcome && block.outcome->action == action;
    };
    const bool someOpen = std::any_of(plan.begin(), plan.end(), [](const PlannedBlock &b) { return !b.done; });
    // Tested first, so the switch being off hides the folder and retry lines. A record with no
    // plan yet also waits on the switch, but a plan whose blocks are all done does not.
    if (!memoryOn && (!record->plan || someOpen))
        return kMemoryOffStatus;
    // One block waiting for the folder outranks any number of retrying blocks.
    if (std::any_of(plan.begin(), plan.end(), [&](const PlannedBlock &b) { return open(b, Action::waiting); }))
        return QString::fromUtf16(MemoryWriteOutcomes::kFolderAwayLine);
    bool transient = false;
    bool longFailing = false;
    for (const PlannedBlock &block : plan) {
        if (!open(block, Action::transient))
            continue;
        transient = true;
        // One block over the limit changes the line for the whole card. With failures of 2 and 4
        // the saving line stays; with 2 and 5 the card says it cannot read. A missing count is
        // taken as 0.
        longFailing = longFailing || block.transientFailures.value_or(0) > kQuietTransientFailures;
    }
    if (transient)
        return QString::fromUtf16(longFailing ? MemoryWriteOutcomes::kCannotReadLine
                                              : MemoryWriteOutcomes::kSavingLine);
    return std::nullopt;
}

QString pendingStatusSymbol(const QString &status)
{
    // The status is recognised by its text, so the comparison must use the same constant that
    // pendingStatus() returns.
    return status == kMemoryOffStatus ? QStringLiteral("pause.circle") : QStringLiteral("icloud.slash");
}

QList<MemoryWrite> rowWrites(const QList<MemoryWrite> &writes)
{
    QList<MemoryWrite> rows;
    QSet<QString> seen;
    for (const MemoryWrite &write : writes) {
        if (!isRowAction(write.action))
            continue;
        const QString key = rowKey(write);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        rows.append(write);
    }
    return rows;
}

Content content(const std::optional<MemoryTurnRecord> &record, bool memoryOn, const CardState &state,
                const RestorePoint &restorePoint)
{
    Content out;
    // Recorded writes that are all kept or shrinkDeclined, or an empty list of them, do not make a
    // settled card. Such a record gets no pending card either, because pendingStatus() returns
    // none once writes exist, so the content stays empty.
    const bool settled = record && record->writes
        && std::any_of(record->writes->begin(), record->writes->end(), [](const MemoryWrite &write) {
               return write.action != Action::kept && write.action != Action::shrinkDeclined;
           });
    if (settled) {
        out.kind = Content::Kind::settled;
        QStringList failures;
        for (const MemoryWrite &write : *record->writes) {
            if (isRowAction(write.action))
                continue;
            // Undone and live saves can meet in one answer: with one save undone and another live,
            // the header shows both the undone line and the remaining save.
            if (MemoryWriteOutcomes::isUndoable(write.action)) {
                if (isUndone(write, *record))
                    out.undoneLine = true;
                else
                    out.liveSaves.append(write);
            }
            if (const auto line = write.failureLine())
                failures.append(*line);
        }
        // No control appears until a check has run, or when no live save is left to undo. After a
        // check that refused, any blocker other than notHeld, or none given, reads as changed.
        if (!out.liveSaves.isEmpty() && state.undoChecked) {
            if (state.undoable)
                out.undoControl = Content::UndoControl::undo;
            else if (state.undoBlocker == MemoryWriter::UndoBlocker::notHeld)
                out.undoControl = Content::UndoControl::notHeld;
            else
                out.undoControl = Content::UndoControl::changed;
        }
        out.warnings = actionWarnings(state) + failures;
        out.rows = rowsOf(*record->writes, state, restorePoint);
        return out;
    }

    const auto status = pendingStatus(record, memoryOn);
    if (!status)
        return out;
    out.kind = Content::Kind::pending;
    out.status = *status;
    out.statusSymbol = pendingStatusSymbol(*status);
    QStringList saved;
    QStringList failures;
    // A status is returned just for an existing record, which is why `record` is dereferenced here
    // without another test. Unfinished blocks are passed over, since the status line already
    // speaks for them.
    for (const PlannedBlock &block : record->plan.value_or(QList<PlannedBlock>{})) {
        if (!block.done || !block.outcome)
            continue;
        if (MemoryWriteOutcomes::isUndoable(block.outcome->action))
            saved.append(savedPrefix(block.outcome->action) + block.outcome->title);
        if (const auto line = block.outcome->failureLine())
            failures.append(*line);
    }
    // Saves come before failures whatever their order in the plan. Unlike on the settled card, the
    // failure lines go here and not into the warnings.
    out.pendingLines = saved + failures;
    out.rows = rowsOf(record->currentWrites(), state, restorePoint);
    out.warnings = actionWarnings(state);
    return out;
}

std::optional<QString> shrinkSentence(const MemoryWrite &write)
{
    if (write.action != Action::shrinkPending)
        return std::nullopt;
    // A missing count reads as 0. For a note titled Trip, 1 gives "This changes Trip and removes 1
    // line." and 3 ends in "3 lines."
    const qint64 dropped = write.dropped.value_or(0);
    const QString count = dropped == 1 ? QStringLiteral("1 line") : QString::number(dropped) + QStringLiteral(" lines");
    return QStringLiteral("This changes ") + write.title + QStringLiteral(" and removes ") + count + u'.';
}

bool showsSavingLine(bool textHoldsBlocks, const std::optional<MemoryTurnRecord> &record, const Content &shown)
{
    // Needs the content made from the same record: a card of either kind suppresses the line, and
    // so do recorded writes, even when they produced no card.
    return textHoldsBlocks && shown.kind == Content::Kind::none && record && !record->writes;
}

} // namespace MemoryCard
