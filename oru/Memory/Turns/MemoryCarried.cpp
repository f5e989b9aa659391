// What a re-sent question carries of its earlier attempt: the new attempt is
// never offered more than the earlier one was, and its record keeps only the
// notes that rode both times, unchanged and from the same folder.
#include "oru/Memory/Turns/MemoryTurnPlanner.h"

#include <QSet>

#include <algorithm>

namespace MemoryTurnPlanner {

namespace {

QSet<QString> titleKeys(const QList<RodeNote> &rode)
{
    QSet<QString> keys;
    for (const RodeNote &note : rode)
        keys.insert(memoryTitleKey(note.title));
    return keys;
}

// The notes of the earlier attempt narrowed to what the new plan's record R
// holds too; nothing without R.
std::optional<MemoryTurnRecord> carriedRecord(const CarriedMemory &carried, const std::optional<MemoryTurnRecord> &planned)
{
    // The earlier attempt's notes alone never make a record here: the result is a narrowing of the
    // new plan, so without a plan there is nothing to narrow.
    if (!planned)
        return std::nullopt;
    const MemoryTurnRecord &r = *planned;
    // Both folders must be known and equal. Two unknown folders do not count as the same, and then
    // neither rode notes nor read titles are carried.
    const bool sameFolder = carried.folder && r.rodeFolder && *carried.folder == *r.rodeFolder;

    MemoryTurnRecord out;
    // An empty list, not an unset one: an unset `read` is taken further down to mean that the
    // titles that rode were read.
    out.read = QStringList();
    if (sameFolder) {
        // Relies on `carried.rode` being set, which completeRecord checks before it calls.
        for (const RodeNote &earlier : *carried.rode) {
            const QString key = memoryTitleKey(earlier.title);
            // Title and fingerprint must both match. If A(1) and B(2) rode earlier and A(1), B(3)
            // and C(4) ride now, only A stays: B has changed and C was not there before.
            const bool rodeAgain = std::any_of(r.rode.cbegin(), r.rode.cend(), [&](const RodeNote &now) {
                return memoryTitleKey(now.title) == key && now.fingerprint == earlier.fingerprint;
            });
            if (rodeAgain)
                out.rode.append(earlier);
        }
        const QSet<QString> rodeNow = titleKeys(r.rode);
        QStringList earlierRead;
        if (carried.read) {
            earlierRead = *carried.read;
        } else {
            for (const RodeNote &note : *carried.rode)
                earlierRead.append(note.title);
        }
        for (const QString &title : earlierRead) {
            if (rodeNow.contains(memoryTitleKey(title)))
                out.read->append(title);
        }
    }
    // One attempt with a selection is enough. Otherwise the field stays unset and is not written
    // as false.
    if (carried.selected || r.selected.value_or(false))
        out.selected = true;
    // The state of the new attempt comes from the new plan, but `recalled` from the earlier one.
    // Fields not copied, such as the shown titles, stay unset until mergeWithEarlier.
    out.writes = r.writes;
    out.generation = r.generation;
    out.rodeFolder = r.rodeFolder;
    out.suggest = r.suggest;
    out.recurring = r.recurring;
    out.suggestGeneration = r.suggestGeneration;
    out.keeps = r.keeps;
    out.asksBeforeDropping = r.asksBeforeDropping;
    out.recalled = carried.recalled;
    return out;
}

// The offers of the earlier record kept in `record`: each only when both
// attempts had it.
void keepOffers(MemoryTurnRecord &record, const MemoryTurnRecord &earlier)
{
    // An unset offer counts as not made. If the new record has both offers and the earlier one
    // only `suggest`, `suggest` stays and `keeps` is cleared.
    const bool suggest = record.suggest.value_or(false) && earlier.suggest.value_or(false);
    if (suggest) {
        record.suggest = true;
        record.recurring = earlier.recurring;
    } else {
        record.suggest.reset();
        record.recurring.reset();
    }
    // Tied to `suggest` as well, so a record never leaves here with `keeps` but without
    // suggestions.
    if (suggest && record.keeps.value_or(false) && earlier.keeps.value_or(false))
        record.keeps = true;
    else
        record.keeps.reset();
    record.suggestGeneration = earlier.suggestGeneration;
}

// Lays what the earlier attempt showed over the record built so far. Three kinds of earlier record
// are told apart: one without shown titles, one without memory and one with titles. With no
// earlier record the input passes unchanged.
std::optional<MemoryTurnRecord> mergeWithEarlier(const std::optional<MemoryTurnRecord> &so, const std::optional<MemoryTurnRecord> &line)
{
    if (!line)
        return so;
    const MemoryTurnRecord &earlier = *line;
    const bool noMemory = earlier.noMemory.value_or(false);

    // The no-memory test is needed because such a record has no titles either and would otherwise
    // be handled as an old one.
    if (!earlier.titles && !noMemory) {
        // An earlier record made before the shown titles were kept.
        if (so) {
            MemoryTurnRecord out = *so;
            keepOffers(out, earlier);
            return out;
        }
        // Without a new record the earlier notes are kept, with `writes` empty but set. That marks
        // it as settled, so awaitCardSettled starts no apply for it.
        MemoryTurnRecord out;
        out.rode = earlier.rode;
        out.generation = earlier.generation;
        out.rodeFolder = earlier.rodeFolder;
        out.recalled = earlier.recalled;
        out.writes = QList<MemoryWrite>();
        return out;
    }

    if (noMemory) {
        if (!so)
            return std::nullopt;
        // Whatever would tell of offered memory is cleared, while fields such as the generation
        // and the folder stay. Writes already on the new record are kept; only unset ones become
        // an empty list.
        MemoryTurnRecord out = *so;
        out.noMemory = true;
        out.rode.clear();
        out.read = QStringList();
        out.recalled.reset();
        out.titles.reset();
        out.total.reset();
        out.stored.reset();
        out.folderName.reset();
        out.titlesFolder.reset();
        out.excerpts.reset();
        out.suggest.reset();
        out.recurring.reset();
        out.keeps.reset();
        if (!out.writes)
            out.writes = QList<MemoryWrite>();
        return out;
    }

    MemoryTurnRecord out;
    if (so) {
        out = *so;
    } else {
        out.writes = QList<MemoryWrite>();
        out.generation = earlier.generation;
        out.rodeFolder = earlier.rodeFolder;
    }
    // Taken over as one group, unset values included, so a count from the new plan never stands
    // beside titles from the earlier attempt.
    out.titles = earlier.titles;
    out.total = earlier.total;
    out.stored = earlier.stored;
    out.folderName = earlier.folderName;
    out.titlesFolder = earlier.titlesFolder;
    out.excerpts = earlier.excerpts;
    out.recalled = earlier.recalled;
    keepOffers(out, earlier);
    return out;
}

} // namespace

// One shared record, built on first use and handed out by reference; fromPreviousAnswer copies it
// into `line`.
const MemoryTurnRecord &noMemoryRecord()
{
    static const MemoryTurnRecord record = [] {
        MemoryTurnRecord r;
        r.writes = QList<MemoryWrite>();
        r.noMemory = true;
        return r;
    }();
    return record;
}

CarriedMemory fromPreviousAnswer(const std::optional<QString> &clientTurnId, const std::shared_ptr<Message> &earlierQuestion)
{
    const Message *earlier = earlierQuestion.get();
    std::optional<MemoryTurnRecord> record;
    if (earlier && !earlier->neverSent())
        record = memoryTurnRecord(*earlier);

    CarriedMemory carried;
    // An unset `rode` and an empty one differ: unset leaves the new plan's notes alone, empty lets
    // none ride. With a turn id, a missing or deleted question, or a sent one without a record,
    // gives empty; a question never sent leaves it unset.
    if (clientTurnId) {
        if (!earlier || earlier->isDeleted())
            carried.rode = QList<RodeNote>();
        else if (!earlier->neverSent())
            carried.rode = record ? record->rode : QList<RodeNote>();
    }
    if (record) {
        carried.folder = record->rodeFolder;
        carried.read = record->read;
        carried.recalled = record->recalled;
        carried.selected = record->selected.value_or(false);
    }
    // A question that was sent without a record still gives a line, the no-memory one, so the new
    // attempt's record is stripped of memory too.
    if (clientTurnId && earlier && !earlier->isDeleted() && !earlier->hasNoContext() && !earlier->neverSent())
        carried.line = record ? *record : noMemoryRecord();
    return carried;
}

// Withdraws only offers, before the question goes out: suggestions first, then `keeps` alone.
// Without an earlier line the plan is unchanged.
MemoryTurn::Plan attach(const MemoryTurn::Plan &plan, const CarriedMemory &carried)
{
    if (!carried.line)
        return plan;
    if (!carried.line->suggest.value_or(false))
        return withoutSuggestions(plan);
    if (!carried.line->keeps.value_or(false)) {
        MemoryTurn::Plan out = plan;
        // Cleared in the payload and in the record alike, so the record does not claim an offer
        // the question did not carry.
        if (out.payload)
            out.payload->keeps.reset();
        if (out.record)
            out.record->keeps.reset();
        return out;
    }
    return plan;
}

std::optional<MemoryTurnRecord> completeRecord(const std::optional<MemoryTurnRecord> &planRecord,
                                               std::optional<qint64> excerpts, const CarriedMemory &carried)
{
    std::optional<MemoryTurnRecord> record = planRecord;
    if (record) {
        // A count below one is stored as unset: 3 stays 3, while 0 or no count leaves the field
        // empty.
        const qint64 count = excerpts.value_or(0);
        record->excerpts = count >= 1 ? std::optional<qint64>(count) : std::nullopt;
    }
    // Tests whether the list is there, not whether it has notes: an empty list still narrows, and
    // leaves no rode notes.
    if (carried.rode)
        record = carriedRecord(carried, record);
    // Comes last, so the titles and counts shown earlier replace those of the narrowed record.
    return mergeWithEarlier(record, carried.line);
}

} // namespace MemoryTurnPlanner
