/*
 * Settles one memory block against the note it targets, and takes such writes back later. attempt
 * runs a WriteStep inside the store's updateNote: observeTarget takes down the resolved title and
 * folder, then settle compares the current text with the recorded intent and returns new text,
 * returns nothing or throws. Revised, ShrinkWaits and SuggestionApprovalChanged carry decisions
 * out of that callback, and attempt turns them into an Applied. New text is written only when a
 * fresh decision equals the intent, so a first pass merely proposes. The undo half relies on the
 * hashes recorded by these decisions.
 */
#include "oru/Memory/Turns/MemoryWriter.h"

#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Platform/Async.h"
#include "oru/Platform/Log.h"

#include <algorithm>
#include <mutex>

namespace {

const QLoggingCategory &memoryWriterLog()
{
    return ORU_LOG_APP("memory.writer");
}

using Action = MemoryWrite::Action;
using Case = MemoryStoreError::Case;

QString hashOf(const QString &text)
{
    return MemoryFiles::contentHash(text);
}

MemoryWrite bare(const QString &title, Action action)
{
    MemoryWrite write;
    write.title = title;
    write.action = action;
    return write;
}

bool isUndoable(Action action)
{
    return action == Action::created || action == Action::replaced || action == Action::appended;
}

// A text (or its absence) matches a hash when it hashes to it; no text
// matches only an absent hash.
bool matchesWritten(const std::optional<QString> &text, const std::optional<QString> &writtenHash)
{
    if (!text)
        return !writtenHash;
    return writtenHash && hashOf(*text) == *writtenHash;
}

// The same decision: action and both hashes (the rest may differ).
bool sameDecision(const MemoryWrite &a, const MemoryWrite &b)
{
    return a.action == b.action && a.writtenHash == b.writtenHash && a.beforeHash == b.beforeHash;
}

// The undo test that tests may install in place of the writer's check.
struct UndoOverride
{
    // Guards `test`, which may be set on one thread while an undo reads it on another.
    std::mutex lock;
    MemoryWriter::UndoTest test;
};
UndoOverride &undoOverride()
{
    static UndoOverride state;
    return state;
}

} // namespace

bool suggestionApprovalMatches(const SuggestionApproval &approval, const MemoryWrite &write,
                               const std::optional<QString> &folder)
{
    // An absent beforeHash compares as an empty string. A folder that was not observed does not
    // match, so an approval needs a known folder.
    return write.action == approval.action && write.beforeHash.value_or(QString()) == approval.over && folder
           && *folder == approval.folder;
}

namespace MemoryWriter {

// Chooses the action from the note as it is now. No note means created. If a note of that title
// rode along with exactly the present fingerprint, the block replaces it; otherwise the block is
// appended. For example, a ridden note with fingerprint H1 is replaced while the file still hashes
// to H1, but once it hashes to H2 the block is added to it.
Decision decide(const QString &text, const QString &title, const std::optional<QString> &current,
                const QList<RodeNote> &rode)
{
    if (!current) {
        MemoryWrite write = bare(title, Action::created);
        write.writtenHash = hashOf(text);
        return {write, text};
    }
    const QString before = hashOf(*current);
    const QString key = memoryTitleKey(title);
    const bool seen = std::any_of(rode.begin(), rode.end(), [&](const RodeNote &note) {
        return memoryTitleKey(note.title) == key && note.fingerprint == before;
    });
    if (seen) {
        MemoryWrite write = bare(title, Action::replaced);
        write.beforeHash = before;
        // The text is already there, so no next text is returned and both hashes are equal, yet
        // the outcome still counts as replaced.
        if (text == *current) {
            write.writtenHash = before;
            return {write, std::nullopt};
        }
        write.writtenHash = hashOf(text);
        return {write, text};
    }
    // The model never saw this version: add to it rather than lose what it
    // did not see.
    const QString combined = current->isEmpty() ? text : *current + QStringLiteral("\n\n") + text;
    // With "A" in the note and "B" in the block the result is "A", a blank line, "B", and
    // writtenHash covers all of it, not just the block. An empty note takes the block alone,
    // without leading blank lines.
    MemoryWrite write = bare(title, Action::appended);
    write.beforeHash = before;
    write.writtenHash = hashOf(combined);
    return {write, combined};
}

// ---------------------------------------------------------------- the write step

WriteStep::WriteStep(SettleInputs inputs, std::function<QString()> identity)
    : m_inputs(std::move(inputs)), m_identity(std::move(identity))
{
}

// The store is captured by reference and must outlive the step. Its location lock is held only
// while the identity is read.
WriteStep::WriteStep(SettleInputs inputs, const MemoryStore &store)
    : WriteStep(std::move(inputs), [&store] {
          std::lock_guard guard(*store.location().lock);
          return store.location().storeIdentity();
      })
{
}

// Has to run before settle. Otherwise settle falls back to the title from the inputs and has no
// folder, which makes it discard an intent or ridden notes tied to a folder.
void WriteStep::observeTarget(const QString &resolvedTitle)
{
    m_title = resolvedTitle;
    m_folder = m_identity ? std::optional(m_identity()) : std::nullopt;
}

std::optional<QString> WriteStep::settle(const std::optional<QString> &current)
{
    // Checked before anything is decided, so a cancelled step leaves the note as it was.
    if (m_inputs.alive && !m_inputs.alive())
        throw Cancelled();
    const QString title = m_title.value_or(m_inputs.title);

    // An intent decided in another folder says nothing about this one.
    std::optional<MemoryWrite> intent = m_inputs.intent;
    // Without an expected folder the intent is taken as it stands.
    if (m_inputs.expectedFolder && m_folder != m_inputs.expectedFolder)
        intent.reset();
    // Notes that rode (and were read) from another folder are not these notes.
    QList<RodeNote> rode = m_inputs.rode;
    std::optional<QStringList> read = m_inputs.read;
    if (m_inputs.rodeFolder && m_folder != m_inputs.rodeFolder) {
        rode.clear();
        // Emptied rather than reset, because the two differ below: an absent list switches the
        // unread check off, while an empty one turns any append into unread.
        if (read)
            read = QStringList();
    }

    const auto settleWith = [&](MemoryWrite write, std::optional<QString> previous, std::optional<QString> next) {
        m_settled = Settled{std::move(write), std::move(previous), std::move(next)};
    };

    // The recorded intent already landed (a crash after the write, or the
    // second pass of a write that happened): nothing more to write.
    if (intent && ((current && intent->writtenHash && hashOf(*current) == *intent->writtenHash)
                   || (!current && !intent->writtenHash))) {
        // Only the title is refreshed. The text from before the write can no longer be seen in
        // this pass, so no previous text is reported. A replacement with identical text also ends
        // here once it has an intent, since its writtenHash is the hash of the current text.
        MemoryWrite landed = *intent;
        landed.title = title;
        settleWith(landed, std::nullopt, std::nullopt);
        return std::nullopt;
    }

    // Decided afresh even when an intent exists, so that the intent is tested against what the
    // note holds now.
    Decision decision = decide(m_inputs.text, title, current, rode);
    // Adding to a note that is missing from the titles read is refused as unread. This comes
    // before the intent is looked at, so the outcome needs no second pass.
    if (read && decision.write.action == Action::appended) {
        const QString key = memoryTitleKey(title);
        const bool wasRead
            = std::any_of(read->begin(), read->end(), [&](const QString &seen) { return memoryTitleKey(seen) == key; });
        if (!wasRead) {
            settleWith(bare(title, Action::unread), std::nullopt, std::nullopt);
            return std::nullopt;
        }
    }

    // The decision goes back to the caller before anything is written, so it can be recorded
    // first. A later pass that brings it as the intent can then recognise its own write by the
    // hash.
    if (!intent)
        throw Revised(decision.write);
    // An append decided over hash H1 no longer matches when the note has become H2: beforeHash
    // differs, and the new decision is thrown for another round.
    if (!sameDecision(*intent, decision.write)) {
        // Covers an append whose note was edited afterwards. If the block is "B" and the note went
        // from "A", blank line, "B" to "A2", blank line, "B", the whole hash differs but the
        // ending still shows the block. An empty block is excluded because any text ends with it.
        if (intent->action == Action::appended && !m_inputs.text.isEmpty() && current
            && current->endsWith(m_inputs.text)) {
            // The append landed before; appending again would double it.
            MemoryWrite landed = *intent;
            landed.title = title;
            landed.dropped.reset();
            landed.undone.reset();
            settleWith(landed, std::nullopt, std::nullopt);
            return std::nullopt;
        }
        throw Revised(decision.write);
    }
    // Set before the checks that can still throw. That does no harm, since attempt reads the
    // settled value only when updateNote returns normally.
    settleWith(decision.write, current, decision.next);

    // Identical text leaves here, so it needs neither an approval nor a question about dropped
    // lines.
    if (!decision.next)
        return std::nullopt;
    // An approval takes the place of the shrink question, but holds only for the same action, the
    // same earlier text and the same folder. Any difference ends as stale in attempt.
    if (m_inputs.approval) {
        if (!suggestionApprovalMatches(*m_inputs.approval, decision.write, m_folder))
            throw SuggestionApprovalChanged();
    } else if (m_inputs.asksFirst && decision.write.action == Action::replaced && current) {
        // With a count of 3 the write stops as shrinkPending with dropped set to 3. The hash of
        // the current text goes along, tying the question to this version of the note.
        const qint64 dropped = MemoryShrinkCheck::droppedLineCount(*current, m_inputs.text);
        if (dropped > 0)
            throw ShrinkWaits(dropped, hashOf(*current));
    }
    // The one place where settle gives the store new text to write.
    return decision.next;
}

// Makes one pass over a block and reports the result as an Applied. When `revised` is set nothing
// was written, and the caller has to come back with that decision as the intent.
Applied attempt(MemoryStore &store, const QString &title, qint64 generation, SettleInputs inputs)
{
    if (inputs.title.isEmpty())
        inputs.title = title;
    WriteStep step(std::move(inputs), store);
    const MemoryLocation::BeforeWrite observe = [&step](const QString &resolved) { step.observeTarget(resolved); };
    const MemoryLocation::Change decideStep = [&step](const std::optional<QString> &current) {
        return step.settle(current);
    };
    Applied applied;
    try {
        // Both callbacks refer to `step`, which lives in this frame, so they are valid only for
        // the duration of this call.
        store.updateNote(title, std::nullopt, generation, false, true, observe, decideStep);
        if (const auto &settled = step.settled()) {
            applied.write = settled->write;
            applied.previous = settled->write.action == Action::created ? std::nullopt : settled->previous;
        } else {
            qCWarning(memoryWriterLog()) << "the store finished a block write without deciding it - recording it as failed";
            applied.write = bare(title, Action::failed);
        }
    } catch (const Revised &revision) {
        // The failed action is only a filler here; the real decision travels in `revised`, which
        // has to be looked at first.
        applied.write = bare(step.resolvedTitle().value_or(title), Action::failed);
        applied.revised = revision.decision;
    } catch (const ShrinkWaits &waits) {
        MemoryWrite write = bare(step.resolvedTitle().value_or(title), Action::shrinkPending);
        // Keeps the hash of the text that would lose lines, so the later answer can be matched to
        // it.
        write.beforeHash = waits.over;
        write.dropped = waits.dropped;
        applied.write = write;
    } catch (const SuggestionApprovalChanged &) {
        applied.write = bare(step.resolvedTitle().value_or(title), Action::stale);
    } catch (const std::exception &error) {
        // Uses the title the store resolved if it got that far, else the one asked for.
        applied.write = failedWrite(std::current_exception(), step.resolvedTitle().value_or(title));
        qCWarning(memoryWriterLog()) << "a memory block write failed:" << error.what() << "- recording"
                         << MemoryWrite::toRaw(applied.write.action);
    }
    // Reached after the caught exceptions as well, so a failed or waiting write also tells which
    // folder it was aimed at. It stays empty if the target was never observed.
    applied.folder = step.observedFolder();
    return applied;
}

// ---------------------------------------------------------------- failures and deletes

MemoryWrite failedWrite(const std::exception_ptr &error, const QString &title)
{
    // Rethrows the stored exception to sort it by type. Unavailable becomes waiting and the
    // passing troubles become transient, both of which kindOf counts as later; the other store
    // errors end the block for good. A null pointer throws nothing and reaches the last return as
    // transient.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const MemoryStoreError &storeError) {
        switch (storeError.kind()) {
        case Case::unavailable:
            return bare(title, Action::waiting);
        case Case::tooLong:
            return bare(title, Action::tooLong);
        case Case::reservedMarker:
            return bare(title, Action::reserved);
        case Case::unreadable:
        // An unconfirmed write may have landed after all. Trying again is sound because settle,
        // given the same intent, recognises the written text by its hash.
        case Case::changed:
        case Case::writeNotConfirmed:
            return bare(title, Action::transient);
        case Case::sameName:
            return bare(title, Action::sameName);
        case Case::washed:
            return bare(title, Action::washed);
        case Case::notANote:
        case Case::tooLarge:
        case Case::notAFile:
            return bare(title, Action::notANote);
        case Case::title:
        case Case::unreadableNote:
        case Case::sameNameNote:
        case Case::sameNameExport:
        case Case::unreadableExport:
        case Case::symlink:
        case Case::notFound:
        case Case::appOwnFolder:
        case Case::folderUnreadable:
        case Case::folderUnreadableExport:
        case Case::cannotRename:
        case Case::destinationUnfinished:
        case Case::finishing:
            return bare(title, Action::failed);
        }
        return bare(title, Action::failed);
    } catch (...) {
        // Not the store's own refusal: worth another try.
        return bare(title, Action::transient);
    }
    return bare(title, Action::transient);
}

// Prepares a delete without removing anything. None means there is nothing to ask about: no title,
// no note, or something under that title that is not a note. Other read problems come back as
// outcomes to record.
std::optional<MemoryWrite> deleteIntent(const std::optional<QString> &title, const MemoryStore &store)
{
    if (!title)
        return std::nullopt;
    std::optional<MemoryNote> note;
    try {
        note = store.withNotes(*title);
    } catch (const MemoryStoreError &error) {
        qCInfo(memoryWriterLog()) << "a note to delete could not be read:" << error.what() << "- recording the outcome";
        switch (error.kind()) {
        case Case::sameName:
            return bare(*title, Action::sameName);
        case Case::notANote:
        case Case::tooLarge:
        case Case::notAFile:
            return std::nullopt;
        case Case::unreadable:
            return bare(*title, Action::transient);
        case Case::unavailable:
            return bare(*title, Action::waiting);
        default:
            return bare(*title, Action::deleteFailed);
        }
    } catch (const std::exception &error) {
        qCWarning(memoryWriterLog()) << "a note to delete could not be read:" << error.what() << "- the delete failed";
        return bare(*title, Action::deleteFailed);
    }
    if (!note)
        return std::nullopt;
    if (note->sameName)
        return bare(note->title, Action::sameName);
    // Takes the title from the note found, not the one asked for, and fixes by hash the exact text
    // the question is about.
    MemoryWrite pending = bare(note->title, Action::deletePending);
    pending.confirmedHash = hashOf(note->text);
    return pending;
}

QString freshTitle(const QSet<QString> &taken)
{
    // Takes the lowest free number, filling gaps: with "Note 1" and "Note 3" taken the result is
    // "Note 2". The loop ends because the set is finite.
    for (qint64 n = 1;; ++n) {
        const QString title = QStringLiteral("Note %1").arg(n);
        if (!taken.contains(memoryTitleKey(title)))
            return title;
    }
}

// ---------------------------------------------------------------- undo

void setUndoTest(UndoTest test)
{
    // An empty function brings the writer's own check back.
    std::lock_guard guard(undoOverride().lock);
    undoOverride().test = std::move(test);
}

// Tells whether a note differs from what the write left. A note that is missing or cannot be read
// counts as changed if the write recorded a hash. A note that is present counts as changed if the
// write recorded none.
bool noteChanged(const MemoryWrite &write, const MemoryStore &store)
{
    std::optional<MemoryNote> note;
    try {
        note = store.withNotes(write.title);
    } catch (const std::exception &error) {
        qCInfo(memoryWriterLog()) << "a written note could not be read for undo:" << error.what()
                      << "- counting it as changed when the write left text";
        return write.writtenHash.has_value();
    }
    if (!note)
        return write.writtenHash.has_value();
    return !write.writtenHash || hashOf(note->text) != *write.writtenHash;
}

std::optional<UndoBlocker> undoBlocker(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous,
                                       MemoryStore &store)
{
    UndoTest test;
    {
        // Copied under the lock but called after its release, so a test that calls setUndoTest
        // does not deadlock.
        std::lock_guard guard(undoOverride().lock);
        test = undoOverride().test;
    }
    if (test)
        return test(writes, previous, store);

    QList<MemoryWrite> undoable;
    for (const MemoryWrite &write : writes)
        if (isUndoable(write.action))
            undoable.append(write);
    // None means nothing stands in the way, which also holds for a list without undoable writes.
    if (undoable.isEmpty())
        return std::nullopt;
    QString identity;
    {
        // Read once for all writes, and the lock is released before noteChanged goes to the store.
        std::lock_guard guard(*store.location().lock);
        identity = store.location().storeIdentity();
    }
    // The folders are compared before any note is read, since a note of the same title in another
    // folder says nothing about this write. A write without a folder skips the check.
    for (const MemoryWrite &write : undoable)
        if (write.folder && *write.folder != identity)
            return UndoBlocker::changed;
    for (const MemoryWrite &write : undoable)
        if (noteChanged(write, store))
            return UndoBlocker::changed;
    // A created note needs no earlier text because undoing it removes the note. Coming last, this
    // reports notHeld only when no note has changed.
    for (const MemoryWrite &write : undoable)
        if (write.action != Action::created && !previous.contains(memoryTitleKey(write.title)))
            return UndoBlocker::notHeld;
    return std::nullopt;
}

bool undo(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous, MemoryStore &store,
          qint64 generation, bool force)
{
    bool allUndone = true;
    // Goes from the last write to the first, so a note written twice is compared with the hash of
    // its later write before that of its earlier one.
    for (auto it = writes.crbegin(); it != writes.crend(); ++it) {
        const MemoryWrite &write = *it;
        if (!isUndoable(write.action))
            continue;
        try {
            if (write.action == Action::created) {
                const std::optional<QString> written = write.writtenHash;
                // The predicate accepts only text that hashes to what the write left, so a note
                // edited since is not taken for the created one.
                store.removeNote(write.title, write.folder, generation, force,
                                 [written](const QString &text) { return matchesWritten(text, written); });
                continue;
            }
            const auto held = previous.constFind(memoryTitleKey(write.title));
            if (held == previous.constEnd()) {
                qCWarning(memoryWriterLog()) << "an undo found no earlier text of a note - leaving that note as it is";
                // The remaining notes are still put back, but the result can no longer be true.
                allUndone = false;
                continue;
            }
            const QString earlier = *held;
            const std::optional<QString> written = write.writtenHash;
            const MemoryLocation::Change restorePrevious
                = [earlier, written](const std::optional<QString> &current) -> std::optional<QString> {
                // Compared again inside the store's change step, because the note may have been
                // edited after undoBlocker looked at it. Throwing here keeps that edit from being
                // overwritten by the earlier text.
                if (!matchesWritten(current, written))
                    throw MemoryStoreError(Case::changed);
                return earlier;
            };
            store.updateNote(write.title, write.folder, generation, force, false, {}, restorePrevious);
        } catch (const std::exception &error) {
            qCWarning(memoryWriterLog()) << "one step of an undo failed:" << error.what() << "- going on with the other notes";
            // Notes already put back stay that way, so false can mean a partly finished undo.
            allUndone = false;
        }
    }
    return allUndone;
}

std::optional<bool> undoIfUnblocked(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous,
                                    MemoryStore &store, qint64 generation, bool force)
{
    // Keeps a refusal apart from a failed try: none when blocked, false when some step went wrong.
    // `force` reaches only the undo and does not lift a blocker.
    if (undoBlocker(writes, previous, store))
        return std::nullopt;
    return undo(writes, previous, store, generation, force);
}

} // namespace MemoryWriter
