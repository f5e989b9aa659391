/*
 * Turns one question into a memory plan: a payload that goes out with the request and a record
 * kept for the answer, filled side by side from the same picks. The coroutines hand the work to
 * the store, which runs planNow; that recalls earlier conversations first, then chooses notes
 * under the store's lock, and last adds offers and recall to the finished note plan. The order
 * matters because the recalled picks decide whether a recurring offer is considered at all.
 * Failures are caught in layers, so an unreadable viewed note, an unreadable folder and a failed
 * run each cost a different amount of memory.
 */
#include "oru/Memory/Turns/MemoryTurnPlanner.h"

#include "oru/Memory/MemorySwitch.h"
#include "oru/Memory/Store/MemoryFileWrites.h"
#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/MemorySearch.h"
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Memory/Turns/MemoryEditIntent.h"
#include "oru/Platform/Log.h"

#include <QDate>
#include <QSet>

#include <exception>
#include <mutex>

namespace MemoryTurnPlanner {

namespace {

const QLoggingCategory &memoryTurnPlannerLog()
{
    return ORU_LOG_APP("memory.turns");
}

// Rethrows the exception being handled to read its text, so it may be called only inside a catch
// block; with no exception in flight, the bare throw ends the program.
QString describeCurrent()
{
    try {
        throw;
    } catch (const std::exception &error) {
        return QString::fromUtf8(error.what());
    } catch (...) {
        return QStringLiteral("an unknown failure");
    }
}

// Bytes, not UTF-16 units: "é" is one unit but two bytes. The catalog's size limit is counted in
// bytes, while a note's own limit is counted in units.
qsizetype utf8Size(const QString &text)
{
    return text.toUtf8().size();
}

// The plan when the notes folder could not be read: the question still goes
// out, knowing only whether the model may write and today's date.
Made notAccessed(bool writable, const Clock &clock)
{
    MemoryPayload payload;
    payload.writable = writable;
    payload.today = dayString(clock.now, clock.zone);

    MemoryTurnRecord record;
    // A turn that may not write gets an empty list of writes at once; a writable turn leaves the
    // field unset.
    if (!writable)
        record.writes = QList<MemoryWrite>();
    record.titles = QStringList();

    Made made;
    made.plan.payload = std::move(payload);
    made.plan.record = std::move(record);
    made.plan.notice = QString::fromUtf16(kNotAccessedNotice);
    return made;
}

// The recall of earlier conversations, taken only from a trusted index that
// did not change while the pick was made.
struct Recall
{
    QList<RecallPlan::Picked> picks;
    std::optional<qint64> epoch;
};

// Reads the index state on both sides of the search. A result made while either epoch moved is
// dropped whole, leaving no picks and no epoch, since it could mix two states of the index.
Recall recall(const QString &question, const std::optional<QUuid> &conversation, const ChatIndex &index,
              const QTimeZone &zone)
{
    Recall out;
    const ChatIndexState before = index.state();
    if (!ChatIndex::isTrusted(before, index))
        return out;
    const auto made = RecallPlan::make(question, conversation, index);
    const ChatIndexState after = index.state();
    if (!ChatIndex::isTrusted(after, index) || after.epoch != before.epoch || after.recallEpoch != before.recallEpoch)
        return out;
    out.picks = RecallPlan::pick(question, made, conversation, zone);
    // Equal to the epoch read afterwards, as checked above, so it describes the very state the
    // picks came from.
    out.epoch = before.recallEpoch;
    return out;
}

// Counts distinct conversations, not picks: three picks from one conversation give 1 and false,
// two picks from two conversations give true.
bool recallsSeveralConversations(const QList<RecallPlan::Picked> &picks)
{
    QSet<QString> conversations;
    for (const RecallPlan::Picked &pick : picks)
        conversations.insert(pick.conversation.conversation);
    return conversations.size() >= 2;
}

} // namespace

Clock Clock::current()
{
    return {QDateTime::currentDateTime(), QTimeZone::systemTimeZone()};
}

// The limit is inclusive: a text of exactly 12,000 units may ride, one of 12,001 may not.
bool isEligible(const MemoryNote &note)
{
    return note.text.size() <= kNoteSizeLimit && !note.sameName
        && !MemoryMarkers::MemoryBlock::containsReservedMarker(note.text);
}

// The day depends on the zone: 23:30 UTC on 9 March is "2024-03-10" in a zone two hours ahead. The
// number format is fixed and does not follow the user's locale.
QString dayString(const QDateTime &date, const QTimeZone &zone)
{
    const QDate day = date.toTimeZone(zone).date();
    return QString::asprintf("%04d-%02d-%02d", day.year(), day.month(), day.day());
}

std::optional<QStringList> listedTitles(const QList<MemoryNote> &notes)
{
    if (notes.isEmpty())
        return std::nullopt;
    QStringList titles;
    for (qsizetype i = 0; i < notes.size() && i < kListedTitles; ++i)
        titles.append(notes.at(i).title);
    return titles;
}

bool sameTitle(const QString &a, const QString &b)
{
    return memoryTitleKey(a) == memoryTitleKey(b);
}

// Only eligible notes are searched, so a note that could not ride never counts as a hit. Weak hits
// are passed over; one named or strong hit is enough.
bool questionHitsNote(const QString &question, const QList<MemoryNote> &notes)
{
    QList<MemorySearch::Document> documents;
    for (const MemoryNote &note : notes) {
        if (isEligible(note))
            documents.append({note.title, note.text, note.modified});
    }
    for (const MemorySearch::Hit &hit : MemorySearch::search(question, documents)) {
        if (hit.named || hit.strong)
            return true;
    }
    return false;
}

bool hasEditIntent(const QString &question)
{
    return MemoryEditWords::asksForEdit(question);
}

// A viewed note already in the catalog keeps its place, and the catalog comes back unchanged. It
// also comes back unchanged when the note is missing, unreadable, too long or shares its name with
// another.
MemoryCatalog catalogWithViewedNote(const std::optional<QString> &viewedTitle, MemoryCatalog catalog,
                                    const MemoryStore &store)
{
    if (!viewedTitle || MemoryCatalog::note(catalog.notes, *viewedTitle))
        return catalog;
    std::optional<MemoryNote> viewed;
    try {
        viewed = store.withNotes(*viewedTitle);
    } catch (...) {
        qCWarning(memoryTurnPlannerLog()) << "the note the conversation is about could not be read:" << describeCurrent()
                         << "- planning goes on without it";
        return catalog;
    }
    if (!viewed || viewed->sameName || viewed->text.size() > kNoteSizeLimit)
        return catalog;

    catalog.notes.prepend(*viewed);
    // The note now counts among the loaded ones; left here as well, it would be counted twice in
    // the total chooseNotes reports.
    catalog.omitted.removeIf([&](const QString &title) { return sameTitle(title, viewed->title); });
    // The viewed note leads and is never pushed out; the catalog's own last
    // notes make room for it.
    qint64 bytes = -1;
    // Trims from the end, first by count, then by bytes, and stops at one note, so the viewed note
    // at the front stays even when it alone exceeds the byte limit. Each note pushed out moves to
    // the omitted titles, which keeps the total right.
    while (catalog.notes.size() > 1) {
        if (catalog.notes.size() > MemoryCatalog::kMostNotes) {
            catalog.omitted.append(catalog.notes.takeLast().title);
            continue;
        }
        // The sum is taken once, after the count is within its limit, and then lowered per removed
        // note. With texts of 10, 20 and 30 bytes and a limit of 40, the sum 60 loses the last
        // note and the loop ends at 30.
        if (bytes < 0) {
            bytes = 0;
            for (const MemoryNote &note : catalog.notes)
                bytes += utf8Size(note.text);
        }
        if (bytes <= MemoryCatalog::kMostBytes)
            break;
        const MemoryNote last = catalog.notes.takeLast();
        bytes -= utf8Size(last.text);
        catalog.omitted.append(last.title);
    }
    return catalog;
}

// makePlan already holds this lock when it calls here, so the mutex must be one that the same
// thread can take again. An unreadable folder ends in the notAccessed plan, whose recurring flag
// stays false.
Made selectNotes(const QString &question, const std::optional<QString> &folderName,
                 const std::optional<QString> &viewedTitle, bool writable, const MemoryStore &store,
                 bool recurrenceCandidate, const Clock &clock)
{
    std::lock_guard guard(*store.location().lock);
    MemoryCatalog loaded;
    try {
        loaded = store.location().loadCatalog(store.location().storeIdentity(), store);
    } catch (...) {
        qCWarning(memoryTurnPlannerLog()) << "the notes folder could not be read for a question:" << describeCurrent()
                         << "- the question goes without notes";
        return notAccessed(writable, clock);
    }
    const MemoryCatalog catalog = catalogWithViewedNote(viewedTitle, std::move(loaded), store);
    return chooseNotes(question, folderName, viewedTitle, writable, catalog, recurrenceCandidate, clock);
}

Made chooseNotes(const QString &question, const std::optional<QString> &folderName,
                 const std::optional<QString> &viewedTitle, bool writable, const MemoryCatalog &catalog,
                 bool recurrenceCandidate, const Clock &clock)
{
    Made made;
    // A recurring topic is offered only when no existing note already answers to the question; the
    // search is skipped when there is no candidate.
    made.recurring = recurrenceCandidate && !questionHitsNote(question, catalog.notes);

    QList<MemoryNote> eligible;
    for (const MemoryNote &note : catalog.notes) {
        if (isEligible(note))
            eligible.append(note);
    }

    QList<MemoryNote> chosen;
    bool searched = false;
    // Small collections ride without being filtered by the question, which only orders them: texts
    // adding up to 7,500 units go this way, 9,000 go to the search below. Many tiny notes can
    // still meet the count limit of 64.
    if (MemorySearch::allFit(eligible, kAllFitBudget)) {
        const QList<MemoryNote> order = MemorySearch::ordered(question, eligible, viewedTitle);
        chosen = MemorySearch::pick(order, {}, std::nullopt, kAllFitPickBudget, kAllFitPickLimit);
    } else {
        const MemorySearch::Ranked ranked = MemorySearch::ranked(question, eligible, viewedTitle);
        chosen = MemorySearch::pick(ranked.notes, ranked.named, ranked.focused, kSearchPickBudget, kSearchPickLimit);
        searched = true;
    }

    // Every note known to exist, including those that are not eligible or could not be read: 40
    // loaded, 2 unread, 5 omitted and 1 omitted without a name make 48.
    const qint64 count = catalog.notes.size() + catalog.unread + catalog.omitted.size() + catalog.omittedUnnamed;
    const QString stored = folderName ? QStringLiteral("folder") : QStringLiteral("app");
    const std::optional<QString> shownFolder =
        folderName ? std::optional<QString>(prefixUTF16Units(*folderName, kFolderNameLimit)) : std::nullopt;

    MemoryPayload payload;
    MemoryTurnRecord record;
    QStringList chosenTitles;
    // Stays unset when nothing was chosen. The loop below dereferences it, which holds because the
    // loop then has nothing to run over.
    if (!chosen.isEmpty())
        payload.notes = QList<MemoryPayload::Note>();
    for (const MemoryNote &note : chosen) {
        payload.notes->append({note.title, note.text, dayString(note.modified, clock.zone)});
        // The record keeps a hash of the text that rode, not the text itself.
        record.rode.append({note.title, MemoryFiles::contentHash(note.text)});
        chosenTitles.append(note.title);
    }
    // Titles of the whole catalog, so the model also sees notes whose text does not ride; the
    // record's titles below are only the chosen ones.
    payload.titles = listedTitles(catalog.notes);
    payload.writable = writable;
    payload.today = dayString(clock.now, clock.zone);
    payload.count = count;
    payload.stored = stored;
    payload.folderName = shownFolder;
    if (viewedTitle) {
        // Set only when the viewed note's text really rides, and spelled as the note spells it,
        // not as the caller did.
        if (const auto at = MemorySearch::indexOfNote(*viewedTitle, chosen))
            payload.viewing = chosen.at(*at).title;
    }

    if (!writable)
        record.writes = QList<MemoryWrite>();
    // Marks that the search narrowed the notes; unset when all eligible ones fitted.
    if (searched)
        record.selected = true;
    record.titles = chosenTitles;
    record.total = count;
    record.stored = stored;
    record.folderName = shownFolder;

    made.plan.payload = std::move(payload);
    made.plan.record = std::move(record);
    return made;
}

Made makePlan(const Inputs &inputs, const MemoryStore &store, bool recurrenceCandidate, const Clock &clock)
{
    // One lock from the first read to the last: a wash or a write waits for
    // the plan, so the generation and identity stamped on the record are
    // the ones the notes were read under.
    std::lock_guard guard(*store.location().lock);
    const std::optional<QString> folderName = store.folderName();
    const qint64 generation = store.washGeneration();
    const QString identity = store.location().storeIdentity();
    Made made = selectNotes(inputs.question, folderName, inputs.viewedTitle, inputs.writable, store,
                            recurrenceCandidate, clock);
    // The plan for an unreadable folder has a record too, so it is stamped in the same way.
    if (made.plan.record) {
        made.plan.record->generation = generation;
        made.plan.record->rodeFolder = identity;
        made.plan.record->titlesFolder = identity;
        // A question that asks to change notes counts as consent in advance, so dropped lines wait
        // for approval only when it does not.
        made.plan.record->asksBeforeDropping = !hasEditIntent(inputs.question);
    }
    return made;
}

// Clears the offers in both the payload and the record, which have to agree on what the model was
// offered.
MemoryTurn::Plan withoutSuggestions(const MemoryTurn::Plan &plan)
{
    MemoryTurn::Plan out = plan;
    if (out.payload) {
        out.payload->suggest.reset();
        out.payload->recurring.reset();
        out.payload->keeps.reset();
    }
    if (out.record) {
        out.record->suggest.reset();
        out.record->recurring.reset();
        out.record->keeps.reset();
    }
    return out;
}

MemoryTurn::Plan withSuggestions(const MemoryTurn::Plan &plan, bool suggest, bool recurring, bool keeps,
                                 qint64 suggestionGeneration)
{
    if (!suggest || !plan.payload)
        return withoutSuggestions(plan);
    MemoryTurn::Plan out = plan;
    // Offers are written as true or left unset, never as false.
    const auto yes = [](bool on) { return on ? std::optional<bool>(true) : std::nullopt; };
    out.payload->suggest = true;
    out.payload->recurring = yes(recurring);
    out.payload->keeps = yes(keeps);
    if (out.record) {
        out.record->suggest = true;
        out.record->recurring = yes(recurring);
        out.record->suggestGeneration = suggestionGeneration;
        out.record->keeps = yes(keeps);
    }
    return out;
}

// The payload gets the recalled items in full, while the record keeps only the conversation, title
// and date of each.
MemoryTurn::Plan withRecall(const MemoryTurn::Plan &plan, const QList<RecallPlan::Picked> &picks)
{
    if (picks.isEmpty())
        return plan;
    MemoryTurn::Plan out = plan;
    QList<RecallItem> items;
    QList<RecalledConversation> recalled;
    for (const RecallPlan::Picked &pick : picks) {
        items.append(pick.item);
        recalled.append({pick.conversation.conversation, pick.item.title, pick.item.date});
    }
    if (out.payload)
        out.payload->recall = std::move(items);
    if (out.record)
        out.record->recalled = std::move(recalled);
    return out;
}

// Recall runs before makePlan takes the notes lock, so searching the index does not hold up note
// writes. Two recalled conversations make a recurrence candidate only if suggestions are on, and
// makePlan may still turn it down when a note covers the question.
MemoryTurn::Plan planNow(const Inputs &inputs, const MemoryStore &store, const UserDefaults *settings,
                         const ChatIndex *index, const Clock &clock)
{
    Recall recalled;
    if (index)
        recalled = recall(inputs.question, inputs.conversation, *index, clock.zone);
    const bool recurrenceCandidate = inputs.suggest && recallsSeveralConversations(recalled.picks);

    const Made made = makePlan(inputs, store, recurrenceCandidate, clock);
    // Without settings the generation is 0.
    const qint64 suggestionGeneration = settings ? SuggestionDismissals::generation(*settings) : 0;
    MemoryTurn::Plan out =
        withSuggestions(made.plan, inputs.suggest, made.recurring, inputs.keeps, suggestionGeneration);
    if (index) {
        out = withRecall(out, recalled.picks);
        // Remains unset when the index was not trusted or changed during recall.
        out.recallEpoch = recalled.epoch;
    }
    return out;
}

namespace {

// The plan made on a worker; named, because the store's step runs it after a
// co_await.
struct PlanStep
{
    Inputs inputs;
    // The step shares ownership of the store and the index, so both last until the worker is done
    // with them. The settings pointer is not owned and must outlive the run.
    std::shared_ptr<MemoryStore> store;
    UserDefaults *settings = nullptr;
    std::shared_ptr<ChatIndex> index;

    MemoryTurn::Plan operator()() const
    {
        // Catches failures of the planning itself, on the worker; the catch in plan covers a step
        // that could not be run.
        try {
            return planNow(inputs, *store, settings, index.get(), Clock::current());
        } catch (...) {
            qCWarning(memoryTurnPlannerLog()) << "planning a question's memory failed:" << describeCurrent()
                             << "- the question goes without memory";
            return MemoryTurn::Plan::empty();
        }
    }
};

} // namespace

QCoro::Task<MemoryTurn::Plan> plan(Inputs inputs, std::shared_ptr<MemoryStore> store, UserDefaults *settings,
                                   std::shared_ptr<ChatIndex> index)
{
    // A shared pointer with no owner behind it: it points at the shared store but never deletes
    // it.
    if (!store)
        store = std::shared_ptr<MemoryStore>(std::shared_ptr<MemoryStore>(), &MemoryStore::shared());
    // Taken before the move below, which leaves store empty.
    MemoryStore &running = *store;
    PlanStep step{std::move(inputs), std::move(store), settings, std::move(index)};
    try {
        co_return co_await running.runAfterRecovery(std::move(step));
    } catch (...) {
        qCWarning(memoryTurnPlannerLog()) << "planning a question's memory did not run:" << describeCurrent()
                         << "- the question goes without memory";
        co_return MemoryTurn::Plan::empty();
    }
}

QCoro::Task<MemoryTurn::Plan> plan(QString question, QUuid conversationId, std::optional<QString> memoryTitle,
                                   bool deepResearch, std::shared_ptr<ChatIndex> index, bool keeps,
                                   std::shared_ptr<MemoryStore> store, UserDefaults *settings)
{
    Inputs inputs;
    inputs.question = std::move(question);
    // A null id leaves the conversation unset, so recall has none to leave out.
    if (!conversationId.isNull())
        inputs.conversation = conversationId;
    // An empty title names no note.
    if (memoryTitle && !memoryTitle->isEmpty())
        inputs.viewedTitle = std::move(memoryTitle);
    inputs.writable = !deepResearch;
    // Must follow the title check above: an empty title leaves viewedTitle unset, so an ordinary
    // question with title "" still gets suggestions.
    inputs.suggest = !inputs.viewedTitle && !deepResearch;
    inputs.keeps = keeps;
    return plan(std::move(inputs), std::move(store), settings, std::move(index));
}

} // namespace MemoryTurnPlanner
