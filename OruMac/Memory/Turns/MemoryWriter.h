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
#include "OruMac/Chat/MemoryTurnRecord.h"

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

// A replace would drop content of the note and must wait for the person.
struct ShrinkWaits : std::exception
{
    qint64 dropped = 0; // trimmed non-blank lines of the current text the new text lacks, with repeats
    QString over;       // SHA-256 of the current text
    ShrinkWaits(qint64 droppedLines, QString overHash) : dropped(droppedLines), over(std::move(overHash)) {}
    const char *what() const noexcept override { return "the replacement would drop lines of the note"; }
};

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

enum class UndoBlocker { changed, notHeld };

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

    void observeTarget(const QString &resolvedTitle);
    // Throws Cancelled (alive answered no), Revised, ShrinkWaits or
    // SuggestionApprovalChanged; otherwise gives the text to write.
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
std::optional<UndoBlocker> undoBlocker(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous,
                                       MemoryStore &store);
bool undo(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous, MemoryStore &store,
          qint64 generation, bool force);
std::optional<bool> undoIfUnblocked(const QList<MemoryWrite> &writes, const QHash<QString, QString> &previous,
                                    MemoryStore &store, qint64 generation, bool force);

} // namespace MemoryWriter
