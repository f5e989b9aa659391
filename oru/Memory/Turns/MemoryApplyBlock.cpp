#include "oru/Memory/Turns/MemoryApplyBlock.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryJournal.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Turns/MemoryWriter.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <algorithm>
#include <mutex>

namespace {

using Action = MemoryWrite::Action;
using MemoryMarkers::MemoryBlock;

const QLoggingCategory &memoryApplyBlockLog()
{
    return ORU_LOG_APP("memory.apply");
}

// A block that failed transiently is not tried again sooner than this.
constexpr qint64 kTransientPauseSeconds = 5;
// At this many transient failures the block stops retrying and is settled
// by whether its intent reached the note.
constexpr qint64 kTransientGiveUp = 5;
// A note that keeps changing under the write: the third revised decision gives up.
constexpr int kRevisionsGiveUp = 3;
// The longest text a note may hold, in UTF-16 units.
constexpr qsizetype kLongestNote = MemoryMarkers::kNoteTextLimit;

MemoryWrite outcome(const QString &title, Action action)
{
    MemoryWrite write;
    write.title = title;
    write.action = action;
    return write;
}

PlannedBlock::Op plannedOp(MemoryBlock::Op op)
{
    return op == MemoryBlock::Op::write ? PlannedBlock::Op::write : PlannedBlock::Op::remove;
}

bool writesNote(Action action)
{
    return action == Action::created || action == Action::replaced || action == Action::appended;
}

// The parsed answer still holds the block as it was planned: same op, same text.
bool stillPlanned(const PlannedBlock &block, const QList<MemoryBlock> &blocks, qsizetype index)
{
    if (index < 0 || index >= blocks.size())
        return false;
    const MemoryBlock &parsed = blocks.at(index);
    return plannedOp(parsed.op) == block.op && MemoryFiles::contentHash(parsed.text) == block.fingerprint;
}

// The title keys of the notes named "Note…" in the current folder; nothing
// when they cannot be listed (a title picked from a partial list could take
// a name in use). Worker thread.
std::optional<QSet<QString>> readTakenTitles(const MemoryStore &store)
{
    try {
        std::lock_guard guard(*store.location().lock);
        return store.location().takenNames(QStringLiteral("Note"));
    } catch (const std::exception &failure) {
        qCInfo(memoryApplyBlockLog()) << "the taken note titles could not be listed:" << failure.what()
                      << "- untitled writes wait for a title";
        return std::nullopt;
    }
}

// The wash generation the work belongs to, read now when the caller brought none.
QCoro::Task<qint64> currentGeneration(std::shared_ptr<MemoryStore> store)
{
    auto read = [store] { return store->washGeneration(); };
    co_return co_await store->runAfterRecovery(std::move(read));
}

// ---- one write's store steps (worker thread)

struct IntentRead
{
    std::optional<MemoryWrite> intent; // none: the note could not be read
    QString folder;                    // the store identity the intent was made for
};

IntentRead computeIntent(const MemoryApply::WriteContext &context)
{
    MemoryStore &store = *context.store;
    IntentRead read;
    try {
        std::lock_guard guard(*store.location().lock);
        read.folder = store.location().storeIdentity();
        const std::optional<MemoryNote> note = store.withNotes(context.title);
        // Notes that rode from another folder say nothing about this one.
        const bool rodeHere = !context.rodeFolder || *context.rodeFolder == read.folder;
        const MemoryWriter::Decision decision = MemoryWriter::decide(
            context.text, note ? note->title : context.title,
            note ? std::optional<QString>(note->text) : std::nullopt, rodeHere ? context.rode : QList<RodeNote>());
        read.intent = decision.write;
    } catch (const std::exception &failure) {
        qCInfo(memoryApplyBlockLog()) << "the note of a memory block could not be read:" << failure.what()
                      << "- writing without a recorded intent";
    }
    return read;
}

MemoryWriter::Applied performWrite(const MemoryApply::WriteContext &context, const std::optional<MemoryWrite> &intent,
                                   const std::optional<QString> &folder)
{
    MemoryWriter::Applied applied;
    // Refused before the store is asked, so the note is not even read.
    if (context.text.size() > kLongestNote) {
        applied.write = outcome(context.title, Action::tooLong);
        return applied;
    }
    if (MemoryBlock::containsReservedMarker(context.text)) {
        applied.write = outcome(context.title, Action::reserved);
        return applied;
    }

    MemoryStore &store = *context.store;
    MemoryWriter::SettleInputs inputs;
    inputs.text = context.text;
    inputs.rode = context.rode;
    inputs.rodeFolder = context.rodeFolder;
    inputs.read = context.read;
    inputs.alive = context.guards.alive;
    inputs.intent = intent;
    inputs.expectedFolder = folder;
    inputs.approval = context.approval;
    inputs.asksFirst = context.asksFirst;
    MemoryWriter::WriteStep step(std::move(inputs), [&store] { return store.location().storeIdentity(); });
    const auto title = [&] { return step.resolvedTitle().value_or(context.title); };

    try {
        // An answer's write always carries the generation its apply started
        // under and never skips the store's wash check.
        store.updateNote(
            context.title, std::nullopt, *context.guards.generation, false, true,
            [&step](const QString &resolved) { step.observeTarget(resolved); },
            [&step](const std::optional<QString> &current) { return step.settle(current); });
        if (const std::optional<MemoryWriter::Settled> &settled = step.settled()) {
            applied.write = settled->write;
            if (settled->write.action != Action::created)
                applied.previous = settled->previous;
        } else {
            applied.write = outcome(title(), Action::failed);
        }
    } catch (const ShrinkWaits &waits) {
        applied.write = outcome(title(), Action::shrinkPending);
        applied.write.dropped = waits.dropped;
        applied.write.beforeHash = waits.over;
    } catch (const SuggestionApprovalChanged &) {
        applied.write = outcome(title(), Action::stale);
    } catch (const MemoryWriter::Revised &revised) {
        applied.revised = revised.decision;
        applied.write = outcome(title(), Action::failed);
    } catch (const std::exception &failure) {
        applied.write = MemoryWriter::failedWrite(std::current_exception(), title());
        qCInfo(memoryApplyBlockLog()) << "a memory block's write was refused:" << failure.what() << "- recording it as"
                      << MemoryWrite::toRaw(applied.write.action);
    }
    applied.folder = step.observedFolder();
    return applied;
}

std::optional<MemoryWrite> prepareDelete(const std::optional<QString> &title, const MemoryStore &store)
{
    try {
        return MemoryWriter::deleteIntent(title, store);
    } catch (const std::exception &failure) {
        qCWarning(memoryApplyBlockLog()) << "a memory delete could not be prepared:" << failure.what() << "- trying again later";
        return outcome(title.value_or(QString()), Action::transient);
    }
}

MemoryApply::WriteContext contextFor(const MemoryTurnRecord &record, const PlannedBlock &block, const QString &text,
                                     std::shared_ptr<MemoryStore> store, MemoryApply::Guards guards)
{
    MemoryApply::WriteContext context;
    context.text = text;
    context.title = block.title.value_or(QString());
    context.rode = record.rode;
    context.rodeFolder = record.rodeFolder ? record.rodeFolder : block.intentFolder ? block.intentFolder : block.folder;
    context.read = record.knownTitles();
    context.store = std::move(store);
    context.guards = std::move(guards);
    context.approval = block.approval;
    context.asksFirst = record.asksBeforeDropping.value_or(false);
    return context;
}

// Titles an untitled write: the first free "Note N" among the notes named so
// in the folder and the titles of the answer's other blocks. Nothing when
// the folder's titles cannot be listed.
QCoro::Task<std::optional<QString>> resolveMissingTitle(qsizetype index, const MemoryTurnRecord &record,
                                                        std::shared_ptr<MemoryStore> store)
{
    QSet<QString> used;
    for (qsizetype i = 0; i < record.plan->size(); ++i)
        if (const auto &title = record.plan->at(i).title; i != index && title)
            used.insert(memoryTitleKey(*title));
    auto read = [store] { return readTakenTitles(*store); };
    const std::optional<QSet<QString>> taken = co_await store->runAfterRecovery(std::move(read));
    if (!taken)
        co_return std::nullopt;
    co_return MemoryWriter::freshTitle(used | *taken);
}

} // namespace

namespace MemoryApply {

// ---------------------------------------------------------------- planning

QList<PlannedBlock> planBlocks(const QList<MemoryBlock> &blocks, const std::optional<QSet<QString>> &taken)
{
    QSet<QString> seen;
    QSet<QString> written;
    QSet<QString> deleted;
    QList<PlannedBlock> plan;
    plan.reserve(blocks.size());
    for (const MemoryBlock &block : blocks) {
        PlannedBlock planned;
        planned.op = plannedOp(block.op);
        planned.fingerprint = MemoryFiles::contentHash(block.text);
        planned.title = block.title;
        if (!planned.title && planned.op == PlannedBlock::Op::write && taken)
            planned.title = MemoryWriter::freshTitle(*taken | seen);
        if (planned.title) {
            const QString key = memoryTitleKey(*planned.title);
            seen.insert(key);
            // A repeated title would write or delete the same note twice.
            QSet<QString> &sameOp = planned.op == PlannedBlock::Op::write ? written : deleted;
            if (sameOp.contains(key)) {
                if (planned.op == PlannedBlock::Op::write)
                    planned.outcome = outcome(*planned.title, Action::duplicate);
                planned.done = true;
            } else {
                sameOp.insert(key);
            }
        }
        plan.append(std::move(planned));
    }
    return plan;
}

QCoro::Task<QList<PlannedBlock>> planBlocks(QList<MemoryBlock> blocks, std::shared_ptr<MemoryStore> store)
{
    std::optional<QSet<QString>> taken;
    const bool untitledWrite = std::any_of(blocks.cbegin(), blocks.cend(), [](const MemoryBlock &block) {
        return block.op == MemoryBlock::Op::write && !block.title;
    });
    if (untitledWrite) {
        auto read = [store] { return readTakenTitles(*store); };
        taken = co_await store->runAfterRecovery(std::move(read));
    }
    co_return planBlocks(blocks, taken);
}

// ---------------------------------------------------------------- landed check

Landing intentLanded(const PlannedBlock &block, MemoryStore &store)
{
    try {
        const MemoryLocation &location = store.location();
        std::lock_guard guard(*location.lock);
        if (!MemoryJournal::load(location.defaults).isEmpty())
            store.replayJournal();
        const QString identity = location.storeIdentity();
        // Unfinished file work here may still put the intent in place or take it back.
        for (const MemoryJournal::Entry &entry : MemoryJournal::load(location.defaults))
            if (entry.folder == identity)
                return Landing::undecided;
        const std::optional<QString> intentFolder = block.intentFolder ? block.intentFolder : block.folder;
        if ((block.folder && *block.folder != identity) || intentFolder != identity || !block.intent)
            return Landing::undecided;

        std::optional<MemoryNote> note;
        try {
            note = store.withNotes(block.intent->title);
        } catch (const MemoryStoreError &error) {
            switch (error.kind()) {
            case MemoryStoreError::Case::sameName:
            case MemoryStoreError::Case::symlink:
            case MemoryStoreError::Case::notANote:
            case MemoryStoreError::Case::tooLarge:
            case MemoryStoreError::Case::notAFile:
                return Landing::notLanded; // no write of ours could be there
            default:
                qCInfo(memoryApplyBlockLog()) << "the note of a failing memory block could not be read:" << error.what()
                              << "- the block stays open";
                return Landing::undecided;
            }
        }
        const std::optional<QString> &written = block.intent->writtenHash;
        if (!note)
            return written ? Landing::notLanded : Landing::landed;
        return written && *written == MemoryFiles::contentHash(note->text) ? Landing::landed : Landing::notLanded;
    } catch (const std::exception &failure) {
        qCWarning(memoryApplyBlockLog()) << "whether a memory write landed could not be told:" << failure.what()
                         << "- the block stays open";
        return Landing::undecided;
    }
}

// ---------------------------------------------------------------- one block

QCoro::Task<void> writeBlock(PlannedBlock &block, qsizetype index, MemoryTurnRecord &record, WriteContext context,
                             NoteWritten noteWritten, PersistRecord persist)
{
    const std::shared_ptr<MemoryStore> store = context.store;
    if (!context.guards.generation)
        context.guards.generation = co_await currentGeneration(store);
    const auto writeBack = [&] {
        if (record.plan && index >= 0 && index < record.plan->size())
            (*record.plan)[index] = block;
        persist(record);
    };

    // The intent is on record before the note is touched: after a crash the
    // next run can tell by its hash whether the write landed.
    if (!block.intent) {
        auto compute = [context] { return computeIntent(context); };
        const IntentRead read = co_await store->runAfterRecovery(std::move(compute));
        block.intent = read.intent;
        block.folder = read.folder;
        block.intentFolder = read.folder;
        writeBack();
    }

    for (int revisions = 0;;) {
        auto attempt = [context, intent = block.intent,
                        folder = block.intentFolder ? block.intentFolder : block.folder] {
            return performWrite(context, intent, folder);
        };
        const MemoryWriter::Applied applied = co_await store->runAfterRecovery(std::move(attempt));
        block.outcome = applied.write;
        if (applied.folder)
            block.folder = applied.folder;
        if (applied.previous && noteWritten)
            noteWritten(context.title, *applied.previous);
        if (!applied.revised)
            co_return;
        if (++revisions >= kRevisionsGiveUp) {
            const QString title = block.outcome->title.isEmpty() ? context.title : block.outcome->title;
            block.outcome = outcome(title, Action::keptChanging);
            co_return;
        }
        // The note changed since the intent: the new decision goes on record
        // before the next attempt, as the first one did.
        block.intent = applied.revised;
        block.intentFolder = applied.folder;
        writeBack();
    }
}

QCoro::Task<void> applyBlock(MemoryTurnRecord &record, qsizetype index, QList<MemoryBlock> blocks,
                             std::shared_ptr<MemoryStore> store, Guards guards, NoteWritten noteWritten,
                             PersistRecord persist)
{
    if (!record.plan || index < 0 || index >= record.plan->size())
        co_return;
    PlannedBlock block = record.plan->at(index);
    if (block.done)
        co_return;
    const auto writeBack = [&] {
        (*record.plan)[index] = block;
        persist(record);
    };

    // An answer text that no longer holds the block as planned asks for nothing.
    if (!stillPlanned(block, blocks, index)) {
        block.outcome.reset();
        block.done = true;
        writeBack();
        co_return;
    }

    // A block that just failed transiently rests before the next try.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    if (block.outcome && block.outcome->action == Action::transient && block.lastTransient &&
        block.lastTransient->msecsTo(now) < kTransientPauseSeconds * 1000) {
        scheduleRetry(block.lastTransient->addSecs(kTransientPauseSeconds), store);
        throw Deferred();
    }

    if (!guards.generation)
        guards.generation = co_await currentGeneration(store);

    if (block.op == PlannedBlock::Op::remove) {
        // Only prepared here: the person confirms or keeps the note on the card.
        auto prepare = [store, title = block.title] { return prepareDelete(title, *store); };
        block.outcome = co_await store->runAfterRecovery(std::move(prepare));
    } else {
        if (!block.title) {
            block.title = co_await resolveMissingTitle(index, record, store);
            if (!block.title)
                block.outcome = outcome(QString(), Action::waiting);
            writeBack();
        }
        if (block.title) {
            WriteContext context = contextFor(record, block, blocks.at(index).text, store, guards);
            co_await writeBlock(block, index, record, std::move(context), noteWritten, persist);
        }
    }

    const auto finish = [&] {
        if (writesNote(block.outcome->action))
            block.outcome->folder = block.folder;
        block.done = true;
        writeBack();
    };

    if (!block.outcome) {
        block.done = true;
        writeBack();
        co_return;
    }
    if (block.outcome->action == Action::waiting) {
        writeBack();
        throw Deferred();
    }
    if (block.outcome->action != Action::transient) {
        finish();
        co_return;
    }

    // A transient failure: retried after a pause, and after the fifth one the
    // note itself tells whether the intent landed.
    const qint64 failures = block.transientFailures.value_or(0) + 1;
    block.transientFailures = failures;
    block.lastTransient = QDateTime::currentDateTimeUtc();
    if (failures < kTransientGiveUp) {
        writeBack();
        // Later failures come back with the next change of the store or the next launch.
        if (failures == 1)
            scheduleRetry(block.lastTransient->addSecs(kTransientPauseSeconds), store);
        throw Deferred();
    }
    auto check = [store, block] { return intentLanded(block, *store); };
    switch (co_await store->runAfterRecovery(std::move(check))) {
    case Landing::landed:
        block.outcome = *block.intent;
        finish();
        co_return;
    case Landing::notLanded: {
        const QString title = !block.outcome->title.isEmpty() ? block.outcome->title : block.title.value_or(QString());
        block.outcome = outcome(title, Action::failed);
        finish();
        co_return;
    }
    case Landing::undecided:
        break;
    }
    writeBack();
    throw Deferred();
}

} // namespace MemoryApply
