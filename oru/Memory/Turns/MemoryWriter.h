#pragma once
// The decisions between an answer's memory blocks and the notes store: what
// writing a block's text to a note means (create, replace or append), the
// check-and-decide step the store runs inside its locked write of one note,
// the outcome of a failed write, the pending outcome of a delete block, a
// fresh title for an untitled write, and the undo of an answer's writes.
//
// Writes follow two passes: the first decides without writing and reports
// the decision as `Revised`, which the apply records as the block's intent
// before any file is touched; the second writes only while the decision still
// equals that intent. A crash between the passes therefore leaves a record
// that says, by hash, exactly which text was about to be written.
//
// The writer keeps no state. `observeTarget` and `settle` run on the thread
// that called the store operation, under the store's notes lock, and never
// call the store themselves.
#include "oru/Chat/MemoryTurnRecord.h"
#include "oru/Memory/Store/MemoryCardCheck.h"
#include "oru/Memory/Turns/MemoryShrinkCheck.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

class MemoryStore;

// The person's approval no longer matches the write about to be made; the
// write is not made.
struct SuggestionApprovalChanged : std::exception
{
    const char *what() const noexcept override { return "the note no longer matches the approval"; }
};

// Whether `approval` matches a write: same action, the write's beforeHash
// (empty when absent) equals `over`, and `folder` is present and equal.
bool suggestionApprovalMatches(const SuggestionApproval &approval, const MemoryWrite &write,
                               const std::optional<QString> &folder);

namespace MemoryWriter {

// What one run of the check-and-decide step settled.
struct Settled
{
    MemoryWrite write;
    std::optional<QString> previous; // the note's text before (kept for undo)
    std::optional<QString> next;     // the text to write; none: write nothing
};

// The decision differs from the recorded intent (or there is none yet): the
// value is the decision to record as the new intent.
struct Revised : std::exception
{
    MemoryWrite decision;
    explicit Revised(MemoryWrite value) : decision(std::move(value)) {}
    const char *what() const noexcept override { return "the write decision was revised"; }
};

// The result of one write attempt as the apply builds it.
struct Applied
{
    MemoryWrite write;
    std::optional<QString> previous; // none for "created"
    std::optional<MemoryWrite> revised;
    std::optional<QString> folder; // identity the store showed during the attempt
};

// UndoBlocker (changed, notHeld) and the undo-test seam setUndoTest come
// from MemoryCardCheck.h, which the saved card reads.

// The decision for writing `text` under `title` over `current` (none: no
// note) given the notes that rode with the request, and the text to write
// (none: nothing to change). Pure.
struct Decision
{
    MemoryWrite write;
    std::optional<QString> next;
};
Decision decide(const QString &text, const QString &title, const std::optional<QString> &current,
                const QList<RodeNote> &rode);

// The inputs of the check-and-decide step of one write, bound by the apply.
struct SettleInputs
{
    QString text;
    QString title; // the block's title; the store's resolved title replaces it
    QList<RodeNote> rode;
    std::optional<QString> rodeFolder;
    std::optional<QStringList> read;
    std::function<bool()> alive; // empty: always alive
    std::optional<MemoryWrite> intent;
    std::optional<QString> expectedFolder;
    std::optional<SuggestionApproval> approval;
    bool asksFirst = false;
};

// One write's check-and-decide: `observeTarget` (called by the store with the
// resolved title, under its lock) records the title and reads the current
// folder identity through `identity`; `settle` is the store's transform of the
// current text. After the store operation, `settled` holds what was decided
// (none when the store never called `settle`).
class WriteStep
{
public:
    WriteStep(SettleInputs inputs, std::function<QString()> identity);
    // Reads the identity from `store`'s location (under its notes lock).
    WriteStep(SettleInputs inputs, const MemoryStore &store);

    void observeTarget(const QString &resolvedTitle);
    // Throws Cancelled (alive answered no; oru/Platform/Async.h), Revised,
    // ShrinkWaits or SuggestionApprovalChanged; otherwise gives the text to
    // write. `settled()` is set before an approval or shrink refusal.
    std::optional<QString> settle(const std::optional<QString> &current);

    const std::optional<Settled> &settled() const { return m_settled; }
    const std::optional<QString> &observedFolder() const { return m_folder; }
    const std::optional<QString> &resolvedTitle() const { return m_title; }

private:
    SettleInputs m_inputs;
    std::function<QString()> m_identity;
    std::optional<QString> m_title;
    std::optional<QString> m_folder;
    std::optional<Settled> m_settled;
};

// One attempt of a block write through MemoryStore::updateNote under the
// wash generation (never forced), the answer mark set, with this step as
// observer and decision. A revision comes back in `revised` (with a "failed"
// write the apply replaces); ShrinkWaits gives "shrinkPending" with
// `beforeHash` = over and `dropped`; a changed approval "stale"; any other
// failure `failedWrite`. Never throws. Worker thread.
Applied attempt(MemoryStore &store, const QString &title, qint64 generation, SettleInputs inputs);

// The outcome of a failed write: `title` and the action the error maps to,
// every other field absent. Anything that is not a MemoryStoreError is "transient".
MemoryWrite failedWrite(const std::exception_ptr &error, const QString &title);

// The pending outcome of a delete block; deletes nothing. Takes the notes
// lock around the identity and the read. Worker thread.
std::optional<MemoryWrite> deleteIntent(const std::optional<QString> &title, const MemoryStore &store);

// "Note N" for the first N from 1 whose title key is not in `taken` (keys).
QString freshTitle(const QSet<QString> &taken);

// Undo of an answer's writes. `previous` is the answer's entry of the
// registry of replaced notes (title key -> text before). Worker thread.
// A test installed with setUndoTest answers in place of the check below.
std::optional<UndoBlocker> undoBlocker(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous,
                                       MemoryStore &store);
// Whether the note of a write no longer holds what the write left (read in
// the current folder under the notes lock).
bool noteChanged(const MemoryWrite &write, const MemoryStore &store);
// Takes the writes back, newest first: a created note is removed only while
// it holds what the answer wrote; a replaced or appended note gets its
// earlier text back (answer mark clear) only while it holds what the answer
// wrote. A failing step does not stop the others; true when all succeeded.
bool undo(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous, MemoryStore &store,
          qint64 generation, bool force);
std::optional<bool> undoIfUnblocked(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous,
                                    MemoryStore &store, qint64 generation, bool force);

} // namespace MemoryWriter
