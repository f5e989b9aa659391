/*
 * Turns a question and the person's notes into the list of notes for a request. Notes are handed
 * to the shared text search as documents, its hits come back as titles, and notesForHits maps
 * those titles to notes again. Both ordered and ranked build on that step and let focusFirst put
 * the focused note at the front. A list in such an order can then be cut to a budget and a count
 * by pick, while allFit tells whether the eligible notes fit without any cutting. Nothing is kept
 * between calls.
 */
#include "oru/Memory/Store/MemorySearch.h"

#include "oru/Memory/Store/MemoryMarkers.h"
#include "oru/Memory/Store/NoteTitles.h"
#include "oru/Platform/Log.h"

#include <QHash>

#include <algorithm>

namespace MemorySearch {

using TextSearch::composed;
using TextSearch::composedSet;

namespace {

Document documentOf(const MemoryNote &note)
{
    return Document{note.title, note.text, note.modified};
}

QList<Document> documentsOf(const QList<MemoryNote> &notes)
{
    QList<Document> documents;
    documents.reserve(notes.size());
    for (const MemoryNote &note : notes)
        documents.append(documentOf(note));
    return documents;
}

} // namespace

QList<MemoryNote> notesForHits(const QList<Hit> &hits, const QList<MemoryNote> &notes)
{
    // Holds positions rather than copies of the notes. Titles are composed on both sides, here and
    // for the hits below; composing only one side would lose matches between two spellings of one
    // title.
    QHash<QString, qsizetype> byTitle;
    byTitle.reserve(notes.size());
    for (qsizetype at = 0; at < notes.size(); ++at) {
        const QString title = composed(notes.at(at).title);
        if (!byTitle.contains(title))
            byTitle.insert(title, at);
    }
    QList<MemoryNote> result;
    QSet<QString> used;
    for (const Hit &hit : hits) {
        const QString title = composed(hit.title);
        if (used.contains(title))
            continue;
        used.insert(title);
        const auto found = byTitle.constFind(title);
        if (found != byTitle.cend())
            result.append(notes.at(*found));
    }
    return result;
}

std::optional<qsizetype> indexOfNote(const QString &title, const QList<MemoryNote> &notes)
{
    // The whole list is tried for an exact match before any folded one. With the notes "Groceries"
    // and "groceries", the title "groceries" gives position 1, while "GROCERIES" matches neither
    // exactly and gives position 0.
    std::optional<qsizetype> found;
    const QString exact = composed(title);
    for (qsizetype at = 0; at < notes.size() && !found; ++at) {
        if (composed(notes.at(at).title) == exact)
            found = at;
    }
    if (!found) {
        const QString folded = MemoryTitle::key(title);
        for (qsizetype at = 0; at < notes.size() && !found; ++at) {
            if (MemoryTitle::key(notes.at(at).title) == folded)
                found = at;
        }
    }
    // Another file bears the same name: which one is meant cannot be told,
    // so none is offered rather than possibly the wrong one.
    if (found && notes.at(*found).sameName)
        return std::nullopt;
    return found;
}

Focused focusFirst(const std::optional<QString> &focused, const QList<MemoryNote> &notes,
                   const QList<MemoryNote> *lookIn)
{
    if (!focused)
        return {notes, std::nullopt};
    const QList<MemoryNote> &pool = lookIn ? *lookIn : notes;
    const std::optional<qsizetype> index = indexOfNote(*focused, pool);
    if (!index)
        return {notes, std::nullopt};
    const MemoryNote &lead = pool.at(*index);
    const QString leadTitle = composed(lead.title);
    Focused result{{lead}, lead.title};
    result.notes.reserve(notes.size() + 1);
    // Drops the lead's own entry, which would otherwise appear twice. The comparison is not
    // folded, so a note "groceries" stays in the list behind a lead "Groceries".
    for (const MemoryNote &note : notes) {
        if (composed(note.title) != leadTitle)
            result.notes.append(note);
    }
    return result;
}

QList<MemoryNote> ordered(QStringView question, const QList<MemoryNote> &notes,
                          const std::optional<QString> &focused)
{
    const QList<Hit> found = search(question, documentsOf(notes));
    QList<MemoryNote> joinedNotes = notesForHits(found, notes);
    QSet<QString> hitTitles;
    for (const Hit &hit : found)
        hitTitles.insert(composed(hit.title));
    QList<MemoryNote> rest;
    for (const MemoryNote &note : notes) {
        if (!hitTitles.contains(composed(note.title)))
            rest.append(note);
    }
    // The sort is stable, so notes with the same modification time keep the order they came in.
    std::stable_sort(rest.begin(), rest.end(),
                     [](const MemoryNote &left, const MemoryNote &right) { return left.modified > right.modified; });
    joinedNotes.append(rest);
    return focusFirst(focused, joinedNotes).notes;
}

Ranked ranked(QStringView question, const QList<MemoryNote> &notes, const std::optional<QString> &focused)
{
    const QList<Hit> found = search(question, documentsOf(notes));
    QList<Hit> named;
    QList<Hit> strong;
    QList<Hit> weak;
    Ranked result;
    for (const Hit &hit : found) {
        // A hit that is both named and strong counts as named only. Each group keeps the order in
        // which the search returned its hits.
        if (hit.named) {
            named.append(hit);
            result.named.insert(hit.title);
        } else if (hit.strong) {
            strong.append(hit);
        } else {
            weak.append(hit);
        }
    }
    // Mapped as one list so that a title hit in two groups (two files whose
    // names differ only in composition) brings its note only once.
    const QList<MemoryNote> hitNotes = notesForHits(named + strong + weak, notes);
    // The focused title is looked up in all notes, because hitNotes holds that note only when the
    // question hit it.
    Focused focusedFirst = focusFirst(focused, hitNotes, &notes);
    result.notes = std::move(focusedFirst.notes);
    result.focused = std::move(focusedFirst.title);
    return result;
}

QList<MemoryNote> pick(const QList<MemoryNote> &ordered, const QSet<QString> &required,
                       const std::optional<QString> &focused, qsizetype budget, qsizetype limit)
{
    const QSet<QString> requiredTitles = composedSet(required);
    const std::optional<QString> focusedTitle = focused ? std::optional(composed(*focused)) : std::nullopt;
    const auto isRequired = [&](const MemoryNote &note) { return requiredTitles.contains(composed(note.title)); };
    const auto isFocused = [&](const MemoryNote &note) { return focusedTitle && composed(note.title) == *focusedTitle; };

    // With budget 10 and limit 3, ordinary notes of 6 and 4 units fill the budget. A required note
    // of 5 then evicts the last one (6 + 5 is still over 10) and the first one too, and is taken
    // alone with pickedSize 5. Later notes may use the 5 units left.
    QList<MemoryNote> picked;
    qsizetype pickedSize = 0;
    for (const MemoryNote &note : ordered) {
        const qsizetype size = note.text.size();
        // A note that does not fit is passed over without ending the loop, so a smaller one
        // further on can still be taken. Filling the budget exactly is allowed.
        if (picked.size() < limit && pickedSize + size <= budget) {
            picked.append(note);
            pickedSize += size;
            continue;
        }
        if (!isRequired(note) && !isFocused(note))
            continue;
        // Make room on a copy; giving up leaves the picked notes untouched.
        QList<MemoryNote> copy = picked;
        qsizetype copySize = pickedSize;
        // Each turn takes the note, gives up, or removes one note from the copy, so the loop ends.
        while (true) {
            if (copy.size() < limit && copySize + size <= budget) {
                copy.append(note);
                picked = std::move(copy);
                pickedSize = copySize + size;
                break;
            }
            if (copy.isEmpty())
                break;
            // Ordinary notes go first, then the focused one; required notes stay.
            auto victim = std::find_if(copy.rbegin(), copy.rend(),
                                       [&](const MemoryNote &n) { return !isRequired(n) && !isFocused(n); });
            if (victim == copy.rend())
                victim = std::find_if(copy.rbegin(), copy.rend(), [&](const MemoryNote &n) { return !isRequired(n); });
            // Only required notes are left in the copy, so the new note is given up and picked
            // stays as it was.
            if (victim == copy.rend())
                break;
            // The size is read before the erase, which invalidates victim. base() of a reverse
            // iterator points one element further on, hence the std::next to reach the victim
            // itself.
            copySize -= victim->text.size();
            copy.erase(std::next(victim).base());
        }
    }
    return picked;
}

bool allFit(const QList<MemoryNote> &notes, qsizetype budget)
{
    qsizetype eligible = 0;
    qsizetype total = 0;
    for (const MemoryNote &note : notes) {
        if (note.text.size() > MemoryMarkers::kNoteTextLimit || note.sameName
            || MemoryMarkers::MemoryBlock::containsReservedMarker(note.text))
            continue;
        ++eligible;
        total += note.text.size();
    }
    if (eligible == 0)
        return budget >= 0;
    // Both bounds are inclusive: 64 eligible notes that fill the budget exactly pass, and 65 fail
    // however short they are.
    return total <= budget && eligible <= kAllFitCountLimit;
}

} // namespace MemorySearch
