#include "oru/Memory/Turns/SuggestionRecords.h"

#include "oru/Chat/AttachmentTranscription.h"

#include <algorithm>

using MemoryMarkers::MemoryBlock;
using MemoryMarkers::MemorySuggestion;

namespace {

bool titlesMatch(const QString &a, const QString &b)
{
    return memoryTitleKey(a) == memoryTitleKey(b);
}

// The model saw the note exactly as it is now: it rode with the request
// under its title and with its present text.
bool rodeAsItIs(const MemoryTurnRecord &record, const MemoryNote &note)
{
    const QString fingerprint = sha256HexString(note.text);
    return std::any_of(record.rode.begin(), record.rode.end(), [&](const RodeNote &rode) {
        return titlesMatch(rode.title, note.title) && rode.fingerprint == fingerprint;
    });
}

bool shownTitle(const QStringList &titles, const QString &title)
{
    return std::any_of(titles.begin(), titles.end(), [&](const QString &shown) { return titlesMatch(shown, title); });
}

// Whether the suggested text can be appended to the note: the two together
// still fit in a note and carry no marker of ours.
bool fitsAppended(const QString &current, const QString &text)
{
    const QString combined = current.isEmpty() ? text : current + QStringLiteral("\n\n") + text;
    return combined.size() <= MemoryMarkers::kNoteTextLimit && !MemoryBlock::containsReservedMarker(combined);
}

MemoryWrite::Action approvedAction(SuggestionOffer::Change change)
{
    switch (change) {
    case SuggestionOffer::Change::newNote:
        return MemoryWrite::Action::created;
    case SuggestionOffer::Change::adds:
        return MemoryWrite::Action::appended;
    case SuggestionOffer::Change::replaces:
        return MemoryWrite::Action::replaced;
    }
    return MemoryWrite::Action::created;
}

} // namespace

std::optional<SuggestionOffer> SuggestionOffer::make(const QString &title, const QString &text,
                                                     const MemoryTurnRecord &record,
                                                     const std::optional<MemoryNote> &existing, const QString &identity)
{
    SuggestionOffer offer;
    offer.suggestion = MemorySuggestion{title, text};
    offer.recurring = record.recurring.value_or(false);
    offer.folder = identity;
    if (!existing) {
        offer.change = Change::newNote;
        offer.title = title;
        return offer;
    }
    // Another file shares the note's name: which one would be written is not ours to guess.
    if (existing->sameName)
        return std::nullopt;
    offer.title = existing->title;
    offer.current = existing->text;

    const bool sameStore = !record.rodeFolder || *record.rodeFolder == identity;
    const std::optional<QStringList> known = record.knownTitles();
    if (sameStore) {
        if (rodeAsItIs(record, *existing)) {
            offer.change = Change::replaces;
            return offer;
        }
        // The model was shown a selection of titles without this note: it
        // did not know the note exists, so neither replacing nor adding is
        // what it meant.
        if (known && !shownTitle(*known, existing->title))
            return std::nullopt;
    } else if (known) {
        // The titles shown were another store's.
        return std::nullopt;
    }
    if (!fitsAppended(existing->text, text))
        return std::nullopt;
    offer.change = Change::adds;
    return offer;
}

std::optional<MemorySuggestion> SuggestionOffer::pendingSuggestion(const QString &answerText,
                                                                   const MemoryTurnRecord &record)
{
    // The answer's own blocks come first; until they are settled nothing is offered.
    if (!record.writes)
        return std::nullopt;
    // Decided already, unless its keep found the note moved on: then it is offered again.
    if (record.suggestion && !record.suggestion->isStale())
        return std::nullopt;
    std::optional<MemorySuggestion> suggestion = MemoryBlock::parse(answerText).suggestion;
    if (!suggestion)
        return std::nullopt;
    const QList<PlannedBlock> plan = record.plan.value_or(QList<PlannedBlock>{});
    const bool planned = std::any_of(plan.begin(), plan.end(), [&](const PlannedBlock &block) {
        return block.title && titlesMatch(*block.title, suggestion->title);
    });
    const bool written = std::any_of(record.writes->begin(), record.writes->end(),
                                     [&](const MemoryWrite &write) { return titlesMatch(write.title, suggestion->title); });
    if (planned || written)
        return std::nullopt;
    return suggestion;
}

SuggestionApproval SuggestionOffer::approval() const
{
    return SuggestionApproval{approvedAction(change), current ? sha256HexString(*current) : QString(), folder};
}

namespace SuggestionRecords {

QString fingerprint(const QString &text)
{
    return sha256HexString(text);
}

QString dismissalHash(const QString &title, const QString &text)
{
    return sha256HexString(title + u'\n' + text);
}

SuggestionRecord keeping(const SuggestionOffer &offer, bool onItsOwn)
{
    PlannedBlock step;
    step.title = offer.suggestion.title;
    step.op = PlannedBlock::Op::write;
    step.fingerprint = fingerprint(offer.suggestion.text);
    step.approval = offer.approval();

    SuggestionRecord record;
    record.answer = SuggestionRecord::Answer::kept;
    record.fingerprint = step.fingerprint;
    record.step = std::move(step);
    // Only ever true: a record kept by the person carries no mark at all.
    if (onItsOwn)
        record.onItsOwn = true;
    return record;
}

MemoryTurnRecord withdrawnKeep(MemoryTurnRecord record, AutoKeepGate::Refusal reason)
{
    if (!record.suggestion)
        return record;
    if (reason == AutoKeepGate::Refusal::dismissed)
        record.suggestion = SuggestionRecord{SuggestionRecord::Answer::dismissed, record.suggestion->fingerprint};
    else
        record.suggestion = std::nullopt;
    return record;
}

std::optional<AutoKeepGate> keepGate(const QString &answerText, const SuggestionRecord &record,
                                     MemorySettings settings, const MemoryLock *lock)
{
    const std::optional<MemorySuggestion> suggestion = MemoryBlock::parse(answerText).suggestion;
    if (!suggestion)
        return std::nullopt;
    return AutoKeepGate(settings, lock, AutoKeepGate::changesExistingNote(record),
                        dismissalHash(suggestion->title, suggestion->text));
}

} // namespace SuggestionRecords
