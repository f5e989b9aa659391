/*
 * Lets an errand search, read and write the person's notes, and takes a write back later. Store
 * work is handed to a background run and awaited. A write has two halves: the preview reads the
 * current note and its place and makes a card, and the allowed run writes only if the place and
 * the text are still those of the card. A ledger shared by both halves carries the place from one
 * to the other under the card's id. A saved write returns an undo entry, and the undo applies the
 * same kind of check before it changes anything.
 */
#include "oru/Errands/Tools/Memory/TaskMemoryTools.h"

#include "oru/Errands/Contract/MemoryBackground.h"
#include "oru/Errands/ErrandsLog.h"
#include "oru/Errands/Tools/Common/TaskQuoted.h"
#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Graphemes.h"
#include "oru/Platform/Log.h"
#include "oru/Platform/UserDefaults.h"

#include <QHash>

#include <memory>
#include <mutex>

namespace {

const QString kMemorySearchTool = QStringLiteral("memory_search");
const QString kMemoryReadTool = QStringLiteral("memory_read");
const QString kMemoryWriteTool = QStringLiteral("memory_write");

// Without a defaults object memory counts as on.
bool memoryOn(const UserDefaults *defaults)
{
    return !defaults || boolDefaultingTrue(QString::fromLatin1(MemorySettings::kMemoryOnKey), *defaults);
}

// The switch is read each time the closure is called, so a change takes effect without building
// the tools again. The closure keeps the bare pointer, so the defaults must outlive the tools.
TaskTool::Unavailable memorySwitch(UserDefaults *defaults)
{
    return [defaults]() -> std::optional<QString> {
        if (memoryOn(defaults))
            return std::nullopt;
        return QString::fromLatin1(TaskMemoryTools::kMemoryOff);
    };
}

// Only absence is an error here. The title is not trimmed, so callers trim it themselves before
// they look a note up.
QString requiredTitle(const TaskArguments &arguments)
{
    const std::optional<QString> title = arguments.string(QStringLiteral("title"));
    if (!title)
        throw TaskToolError(QStringLiteral("Missing required field: title."));
    return *title;
}

// Where a card was made: the notes folder's identity and the wash
// generation. A write may land only in that same place.
struct CardPlace
{
    QString folder;
    qint64 generation = 0;
};

// The places of the memory_write cards of one tool table, by card id. A card
// the person never answered stays until the ledger is full, then the oldest
// goes; a run whose card is no longer here writes nothing.
class CardLedger
{
public:
    void keep(const QUuid &card, CardPlace place)
    {
        const std::lock_guard guard(m_mutex);
        // Makes room before inserting, so the ledger never exceeds kMostCards: with 64 cards kept,
        // the 65th pushes out the first. Both containers must change together, or an id would
        // linger in one of them.
        if (m_order.size() >= kMostCards)
            m_places.remove(m_order.takeFirst());
        m_places.insert(card, std::move(place));
        m_order.append(card);
    }

    // Removes what it returns, so a card's place serves one run; a second take with the same id
    // finds nothing.
    std::optional<CardPlace> take(const QUuid &card)
    {
        const std::lock_guard guard(m_mutex);
        const auto found = m_places.constFind(card);
        if (found == m_places.cend())
            return std::nullopt;
        CardPlace place = *found;
        m_places.erase(found);
        m_order.removeOne(card);
        return place;
    }

private:
    static constexpr qsizetype kMostCards = 64;
    std::mutex m_mutex;
    QHash<QUuid, CardPlace> m_places;
    // Card ids with the oldest first. The hash has no order of its own, so this list decides which
    // card goes when the ledger is full.
    QList<QUuid> m_order;
};

// ---------------------------------------------------------------- search

QCoro::Task<TaskToolOutcome> search(MemoryStore *store, TaskArguments arguments)
{
    const Json::Value *given = arguments.value(QStringLiteral("query"));
    // A missing, non-string or blank query becomes empty, which is not an error: hits then lists
    // the titles of all notes.
    const QString query = given && given->is_string() ? Json::toQString(*given).trimmed() : QString();
    auto readCatalog = [](MemoryStore &notes) { return notes.loadCatalog(); };
    QCoro::Task<MemoryCatalog> reading = TaskContract::runInBackground(*store, readCatalog);
    const MemoryCatalog catalog = co_await std::move(reading);

    const QList<TaskMemorySearch::Hit> hits = TaskMemorySearch::hits(catalog.notes, query);
    TaskToolOutcome outcome;
    outcome.content = TaskMemorySearch::answer(hits, query);
    outcome.sent = TaskMemorySearch::sent(hits);
    co_return outcome;
}

// ---------------------------------------------------------------- read

QCoro::Task<std::optional<MemoryNote>> lookUp(MemoryStore *store, QString title)
{
    // The title is captured by value, so the background run has its own copy.
    auto readNote = [title](MemoryStore &notes) { return notes.withNotes(title); };
    QCoro::Task<std::optional<MemoryNote>> reading = TaskContract::runInBackground(*store, readNote);
    co_return co_await std::move(reading);
}

QCoro::Task<TaskToolOutcome> read(MemoryStore *store, TaskArguments arguments)
{
    const QString title = requiredTitle(arguments).trimmed();
    QCoro::Task<std::optional<MemoryNote>> reading = lookUp(store, title);
    const std::optional<MemoryNote> note = co_await std::move(reading);
    // The error names the tool that lists titles, so the model can correct the title and not guess
    // again.
    if (!note)
        throw TaskToolError(QStringLiteral("There is no note titled ") + quotedText(title)
                            + QStringLiteral(". memory_search lists the titles."));
    TaskToolOutcome outcome;
    outcome.content = note->text;
    outcome.sent = QStringLiteral("Sent: the note ") + quotedText(note->title);
    co_return outcome;
}

// ---------------------------------------------------------------- write card

// What a card is made from, read in one go under the notes lock: the place
// and, for a title, the note there now.
struct CardReading
{
    CardPlace place;
    std::optional<MemoryNote> note;
};

// Builds the card and writes nothing. A missing title or text does not fail here; it shows as
// empty on the card, and write raises the error.
QCoro::Task<TaskApproval> writeCard(MemoryStore *store, std::shared_ptr<CardLedger> ledger, TaskArguments arguments)
{
    const std::optional<QString> title = arguments.string(QStringLiteral("title"));
    const QString text = arguments.string(QStringLiteral("text")).value_or(QString());
    const QString trimmed = title.value_or(QString()).trimmed();

    auto readPlace = [trimmed](MemoryStore &notes) {
        // One hold of the lock covers the folder, the generation and the note, so all three
        // describe the same moment. Read separately, the note could come from another folder than
        // the place kept with the card.
        const std::lock_guard guard(*notes.location().lock);
        CardReading reading;
        reading.place = {notes.location().storeIdentity(), notes.washGeneration()};
        // Without a title there is no note to look up, but the card still needs its place.
        if (trimmed.isEmpty())
            return reading;
        try {
            // A failed lookup leaves the note absent and the card without a snapshot. If a note
            // with that title does exist, write sees that it differs from the absent snapshot and
            // saves nothing, so it is not overwritten unseen.
            reading.note = notes.withNotes(trimmed);
        } catch (const std::exception &) {
            qCInfo(ErrandsLog::log()) << "a note write's card could not look the note up:"
                                      << failureForLog(std::current_exception()) << "- the card proposes a new note";
        }
        return reading;
    };
    QCoro::Task<CardReading> reading = TaskContract::runInBackground(*store, readPlace);
    const CardReading found = co_await std::move(reading);

    TaskApproval card;
    card.toolName = kMemoryWriteTool;
    card.offersForErrand = false;
    if (found.note) {
        card.heading = QStringLiteral("Replace your note: ") + found.note->title;
        card.detail = memoryReplaceDetail(found.note->text, text);
        // The whole old text, while the detail above may show only its beginning. Write compares
        // the note with this and the undo restores it, so it must not be shortened.
        card.snapshot = found.note->text;
    } else {
        card.heading = QStringLiteral("Save to Memory: ") + title.value_or(QString());
        card.detail = text;
    }
    // Must happen before the card is returned: a run whose card has no place here is answered with
    // notSaved.
    ledger->keep(card.id, found.place);
    co_return card;
}

// ---------------------------------------------------------------- write

TaskToolOutcome notSaved(const QString &title)
{
    // Returned as a failed step and not thrown, so the model gets the advice to read the note and
    // propose again.
    TaskToolOutcome outcome;
    outcome.content = QStringLiteral("Not saved: the note ") + quotedText(title)
        + QStringLiteral(" changed after the person allowed this write. memory_read it and propose the write again.");
    outcome.status = TaskStepOutcome::failed;
    return outcome;
}

QCoro::Task<TaskToolOutcome> write(MemoryStore *store, UserDefaults *defaults, std::shared_ptr<CardLedger> ledger,
                                   TaskArguments arguments, TaskApproval card)
{
    // Taken before any check, so the card is spent even when the run stops on the memory switch or
    // a bad argument.
    const std::optional<CardPlace> place = ledger->take(card.id);
    // Read again because the person may have turned memory off between the card and the answer.
    if (!memoryOn(defaults))
        co_return TaskToolOutcome::unavailable(QString::fromLatin1(TaskMemoryTools::kMemoryOff));
    const QString title = requiredTitle(arguments);
    const std::optional<QString> text = arguments.string(QStringLiteral("text"));
    if (!text)
        throw TaskToolError(QStringLiteral("Missing required field: text."));
    // Checked before the store is touched, so a title the rules refuse gives its own message and
    // not a store error.
    if (const std::optional<MemoryTitle::Problem> problem = MemoryTitle::problem(title))
        throw TaskToolError(MemoryTitle::message(*problem));
    const QString trimmed = title.trimmed();
    // No place means that the card was pushed out of the ledger or already used, and without it
    // the guard below has nothing to compare with.
    if (!place) {
        qCWarning(ErrandsLog::log()) << "a note write came without the place of its card; nothing is written";
        co_return notSaved(title);
    }

    // The store's guarded write checks the card's folder and wash generation
    // under the notes lock, and the decision compares the note with what the
    // person reviewed inside that same locked write.
    auto writeIfUnchanged = [trimmed, written = *text, reviewed = card.snapshot, where = *place](MemoryStore &notes) {
        bool agreed = false;
        const MemoryLocation::Change decide = [&](const std::optional<QString> &current) -> std::optional<QString> {
            // An absent value stands for no note on both sides. A card for a new note agrees only
            // while there is still none; a card that showed "milk" does not agree once the note
            // says "milk, eggs", and returning nothing leaves that note alone.
            if (current != reviewed)
                return std::nullopt;
            // Set only on the path that hands the new text to the store. If the store then throws,
            // the exception leaves the lambda and this value is never returned.
            agreed = true;
            return written;
        };
        notes.updateNote(trimmed, where.folder, where.generation, false, false, {}, decide);
        return agreed;
    };
    bool agreed = false;
    try {
        QCoro::Task<bool> writing = TaskContract::runInBackground(*store, writeIfUnchanged);
        agreed = co_await std::move(writing);
    } catch (const MemoryStoreError &error) {
        // Another notes folder is in place now: the reviewed place is gone.
        if (error.kind() != MemoryStoreError::Case::changed)
            throw;
        qCInfo(ErrandsLog::log()) << "a note write found another notes folder in place; nothing is written";
    }
    if (!agreed)
        co_return notSaved(title);

    TaskToolOutcome outcome;
    outcome.content = QStringLiteral("Saved the note ") + quotedText(title) + u'.';
    // The snapshot becomes the entry's previous text. It is absent for a new note, and that later
    // tells undo to remove the note and not to restore a text.
    outcome.undo = TaskMemoryUndoEntry{trimmed, *text, card.snapshot, place->folder, place->generation};
    co_return outcome;
}

// ---------------------------------------------------------------- undo

// The undo of a replacement: the earlier text goes back while the note still
// holds what the step wrote.
bool undoReplacement(MemoryStore &notes, const TaskMemoryUndoEntry &entry)
{
    bool agreed = false;
    const MemoryLocation::Change decide = [&](const std::optional<QString> &current) -> std::optional<QString> {
        // An edit made after the step, or a note that is gone, differs from the written text; the
        // undo then changes nothing and reports false.
        if (current != entry.written)
            return std::nullopt;
        agreed = true;
        return entry.previous;
    };
    // Uses the folder and generation of the original card, so the undo is tied to the place where
    // the step wrote.
    notes.updateNote(entry.title, entry.folder, entry.generation, false, false, {}, decide);
    return agreed;
}

// The undo of a creation: the note goes while it holds what the step wrote
// (the store refuses otherwise).
bool undoCreation(MemoryStore &notes, const TaskMemoryUndoEntry &entry)
{
    const std::function<bool(const QString &)> unchanged = [written = entry.written](const QString &text) {
        return text == written;
    };
    // A refusal comes as an exception, which undo turns into false, so the return below is reached
    // only when the store accepted the removal.
    notes.removeNote(entry.title, entry.folder, entry.generation, false, unchanged);
    return true;
}

} // namespace

// ---------------------------------------------------------------- search texts

namespace TaskMemorySearch {

// Matching lines come before the title. For "milk", a note with the line "Buy Milk" gives that
// line; a note titled "Milk" without such a line gives its summary.
std::optional<Hit> hit(const MemoryNote &note, const QString &query)
{
    QStringList matching;
    const QStringList lines = note.text.split(u'\n', Qt::SkipEmptyParts);
    for (const QString &line : lines) {
        if (line.contains(query, Qt::CaseInsensitive)) {
            matching.append(line);
            // Stops at the limit, so a long note adds only its first matching lines.
            if (matching.size() == TaskMemoryTools::kMostLines)
                break;
        }
    }
    if (!matching.isEmpty())
        return Hit{note.title, matching};
    if (note.title.contains(query, Qt::CaseInsensitive))
        return Hit{note.title, {note.summaryLines()}};
    return std::nullopt;
}

QList<Hit> hits(const QList<MemoryNote> &notes, const QString &query)
{
    QList<Hit> found;
    for (const MemoryNote &note : notes) {
        // An empty query must not reach hit: every line contains the empty string, so note text
        // would be returned where only titles are wanted.
        if (query.isEmpty()) {
            found.append(Hit{note.title, {}});
        } else if (std::optional<Hit> one = hit(note, query)) {
            found.append(std::move(*one));
        }
    }
    return found;
}

QString answer(const QList<Hit> &hits, const QString &query)
{
    // An empty result has two meanings: without a query there are no notes at all, with one
    // nothing matched.
    if (hits.isEmpty())
        return query.isEmpty() ? QStringLiteral("Memory has no notes.")
                               : QStringLiteral("No note mentions ") + quotedText(query) + u'.';
    QStringList blocks;
    // Each block is a "## " title line followed by its lines, with a blank line between blocks.
    // Hits past kMostHits are left out.
    for (const Hit &one : hits.mid(0, TaskMemoryTools::kMostHits))
        blocks.append((QStringList{QStringLiteral("## ") + one.title} + one.lines).join(u'\n'));
    return blocks.join(QStringLiteral("\n\n"));
}

QString sent(const QList<Hit> &hits)
{
    // Counts the blocks that answer really includes, not all hits, so the line matches what was
    // sent.
    const qsizetype blocks = std::min(hits.size(), TaskMemoryTools::kMostHits);
    return QStringLiteral("Sent: ") + QString::number(blocks) + (hits.size() == 1 ? QStringLiteral(" note") : QStringLiteral(" notes"));
}

} // namespace TaskMemorySearch

QString memoryReplaceDetail(const QString &oldText, const QString &newText)
{
    // Counts and cuts in graphemes, so an emoji or an accented letter is not split. A text of
    // exactly the limit is shown whole, without the ellipsis; the new text is never cut.
    const QString shown = Graphemes::count(oldText) > TaskMemoryTools::kShownOldText
        ? Graphemes::prefix(oldText, TaskMemoryTools::kShownOldText) + QChar(0x2026)
        : oldText;
    return shown + QStringLiteral("\n\n\u2014 becomes \u2014\n\n") + newText;
}

// ---------------------------------------------------------------- family

TaskToolFamily makeMemoryTools(const TaskMemoryTools &tools)
{
    MemoryStore *store = tools.store ? tools.store : &MemoryStore::shared();
    UserDefaults *defaults = tools.defaults;
    // One ledger for this table, owned jointly by the preview and the allowed run. With a ledger
    // each, write would never find the place its card was made with.
    const auto ledger = std::make_shared<CardLedger>();

    TaskTool searchTool;
    searchTool.unavailable = memorySwitch(defaults);
    searchTool.run = [store](TaskArguments arguments) { return search(store, std::move(arguments)); };

    TaskTool readTool;
    readTool.unavailable = memorySwitch(defaults);
    readTool.run = [store](TaskArguments arguments) { return read(store, std::move(arguments)); };

    TaskTool writeTool;
    writeTool.unavailable = memorySwitch(defaults);
    writeTool.preview = [store, ledger](TaskArguments arguments) { return writeCard(store, ledger, std::move(arguments)); };
    writeTool.run = &TaskTool::runsOnlyWhenAllowed;
    // The writing path is attached here because it needs the card the person answered: its id
    // finds the place and its snapshot is the text to compare.
    writeTool.runAllowed = [store, defaults, ledger](TaskArguments arguments, TaskApproval card) {
        return write(store, defaults, ledger, std::move(arguments), std::move(card));
    };

    TaskToolFamily family;
    family.insert(kMemorySearchTool, searchTool);
    family.insert(kMemoryReadTool, readTool);
    family.insert(kMemoryWriteTool, writeTool);
    return family;
}

// Keeps the addresses of both references, so the store and the defaults must outlive the returned
// tools.
TaskToolFamily makeMemoryFamily(const TaskErrandToolSources &, MemoryStore &store, UserDefaults &defaults)
{
    return makeMemoryTools(TaskMemoryTools{&store, &defaults});
}

namespace TaskMemoryUndo {

// Tells only whether an entry is kept for the step. The note is not looked at, so undo can still
// return false.
bool canUndo(const QUuid &stepId)
{
    return TaskMemoryUndos::shared().entry(stepId).has_value();
}

QCoro::Task<bool> undo(QUuid stepId, MemoryStore &store)
{
    const std::optional<TaskMemoryUndoEntry> entry = TaskMemoryUndos::shared().entry(stepId);
    if (!entry)
        co_return false;
    // Putting an earlier text back writes a note under this title, so a title the rules refuse
    // stops here. Undoing a creation only removes the note and needs no such check.
    if (entry->previous && MemoryTitle::problem(entry->title))
        co_return false;
    auto undoIt = [kept = *entry](MemoryStore &notes) {
        // An earlier text means the step replaced a note; none means it created one.
        return kept.previous ? undoReplacement(notes, kept) : undoCreation(notes, kept);
    };
    bool undone = false;
    try {
        QCoro::Task<bool> undoing = TaskContract::runInBackground(store, undoIt);
        undone = co_await std::move(undoing);
    } catch (const std::exception &) {
        qCInfo(ErrandsLog::log()) << "a note write could not be undone:" << failureForLog(std::current_exception())
                                  << "- the note stays and the undo can be tried again";
        co_return false;
    }
    // The entry goes only after a successful undo. After a refusal or an error it stays, so the
    // undo can be tried again, for instance once the note holds the written text again.
    if (undone)
        TaskMemoryUndos::shared().forget(stepId, *entry);
    co_return undone;
}

} // namespace TaskMemoryUndo
