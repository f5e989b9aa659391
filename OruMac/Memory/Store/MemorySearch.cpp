#include "OruMac/Memory/Store/MemorySearch.h"

#include "OruMac/Memory/Store/MemoryMarkers.h"
#include "OruMac/Memory/Store/NoteTitles.h"
#include "OruMac/Platform/Log.h"
#include "OruMac/Platform/SearchWords.h"

#include <QHash>

#include <algorithm>
#include <vector>
#include <cmath>
#include <iterator>
#include <limits>

namespace MemorySearch {

namespace {

using SearchWords::forEachWord;
using SearchWords::surelyComposed;

QString composed(const QString &text)
{
    return surelyComposed(text) ? text : text.normalized(QString::NormalizationForm_C);
}

QSet<QString> composedSet(const QSet<QString> &strings)
{
    if (std::all_of(strings.begin(), strings.end(), [](const QString &s) { return surelyComposed(s); }))
        return strings;
    QSet<QString> result;
    result.reserve(strings.size());
    for (const QString &s : strings)
        result.insert(s.normalized(QString::NormalizationForm_C));
    return result;
}

// Scalars in a word. Words never hold a lone surrogate (it is no letter), so
// every low surrogate closes a pair that counts once.
qsizetype scalarCount(QStringView text)
{
    return text.size() - std::count_if(text.begin(), text.end(), [](QChar unit) { return unit.isLowSurrogate(); });
}

QString joined(const QStringList &list, qsizetype from, qsizetype count)
{
    qsizetype length = 0;
    for (qsizetype at = from; at < from + count; ++at)
        length += list.at(at).size();
    QString result;
    result.reserve(length);
    for (qsizetype at = from; at < from + count; ++at)
        result.append(list.at(at));
    // Two composed words side by side need not be composed (Hangul jamo).
    return composed(result);
}

QSet<QString> termsOf(const QStringList &questionWords)
{
    const QSet<QString> &stop = stopWords();
    QSet<QString> result;
    for (const QString &word : questionWords) {
        if (scalarCount(word) >= 2 && !stop.contains(word))
            result.insert(word);
    }
    return result;
}

// Every run of `shortest` to 4 consecutive words joined, kept when it has at
// least `fewestScalars` scalars.
void addRuns(const QStringList &list, qsizetype shortest, qsizetype fewestScalars, QSet<QString> &into)
{
    for (qsizetype start = 0; start < list.size(); ++start) {
        for (qsizetype count = shortest; count <= 4 && start + count <= list.size(); ++count) {
            QString run = joined(list, start, count);
            if (scalarCount(run) >= fewestScalars)
                into.insert(std::move(run));
        }
    }
}

// True when some title form (all title words joined, or a run of two or more
// consecutive title words joined, of at least 3 scalars) is a query key.
bool titleFormIsKey(const QStringList &titleWords, const QSet<QString> &keys)
{
    if (keys.isEmpty() || titleWords.isEmpty())
        return false;
    const qsizetype n = titleWords.size();
    for (qsizetype start = 0; start < n; ++start) {
        // A one-word title is its own whole form; otherwise runs start at two.
        for (qsizetype count = n == 1 ? 1 : 2; start + count <= n; ++count) {
            const QString form = joined(titleWords, start, count);
            if (scalarCount(form) >= 3 && keys.contains(form))
                return true;
        }
    }
    return false;
}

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

// score() for terms and keys already in NFC, as hits() builds them once for
// every document.
std::optional<Hit> scoreComposed(const Document &document, const QSet<QString> &terms, const QSet<QString> &keys)
{
    const QStringList titleWords = words(document.title);

    // Occurrences in the title and in the body apart: a term's count is
    // their sum, and where it occurs decides its weight and strength. Only
    // the question's terms are counted in the body, which may be long.
    QHash<QString, int> titleCounts;
    titleCounts.reserve(titleWords.size());
    for (const QString &word : titleWords)
        ++titleCounts[word];
    // A question has a handful of terms: comparing each word with them
    // directly (lengths first) is far cheaper over a long body than hashing
    // every word.
    struct TermCount
    {
        QString term;
        int inBody = 0;
    };
    std::vector<TermCount> bodyCounts;
    bodyCounts.reserve(size_t(terms.size()));
    quint64 termLengths = 0;
    for (const QString &term : terms) {
        bodyCounts.push_back({term, 0});
        termLengths |= quint64(1) << std::min<qsizetype>(term.size(), 63);
    }
    if (!terms.isEmpty()) {
        forEachWord(document.text, [&](const QString &word) {
            if (!(termLengths & (quint64(1) << std::min<qsizetype>(word.size(), 63))))
                return;
            for (TermCount &count : bodyCounts) {
                if (count.term.size() == word.size() && count.term == word) {
                    ++count.inBody;
                    return;
                }
            }
        });
    }

    // Summed smallest first so that the score depends only on which
    // contributions there are, not on the order the set hands the terms out:
    // documents that match alike tie exactly.
    QList<double> contributions;
    bool termInTitle = false;
    int termsInBody = 0;
    for (const TermCount &count : bodyCounts) {
        const QString &term = count.term;
        const int inTitle = titleCounts.value(term);
        const int inBody = count.inBody;
        if (inTitle + inBody == 0)
            continue;
        termInTitle = termInTitle || inTitle > 0;
        if (inBody > 0)
            ++termsInBody;
        contributions.append((std::log(static_cast<double>(inTitle + inBody)) + 1.0) * (inTitle > 0 ? 3.0 : 1.0));
    }
    std::sort(contributions.begin(), contributions.end());
    double total = 0;
    for (double contribution : contributions)
        total += contribution;

    bool named = false;
    if (titleFormIsKey(titleWords, keys)) {
        total += 6.0;
        named = true;
    }
    if (total <= 0)
        return std::nullopt;
    named = named || termInTitle;
    return Hit{document.title, total, named, named || termsInBody >= 2};
}

} // namespace

const QSet<QString> &stopWords()
{
    // A function-local static is built once, by whichever thread comes first.
    static const QSet<QString> words = [] {
        static constexpr const char *kWords[] = {
            "a",    "an",   "and",  "are",  "as",    "at",    "be",   "but",  "by",    "can",  "do",   "for",
            "from", "has",  "have", "how",  "i",     "if",    "in",   "is",   "it",    "its",  "oru",  "me",
            "my",   "of",   "on",   "or",   "our",   "so",    "that", "the",  "this",  "to",   "was",  "we",
            "what", "when", "where", "which", "who", "will", "with", "you",  "your",
        };
        QSet<QString> set;
        set.reserve(std::size(kWords));
        for (const char *word : kWords)
            set.insert(QString::fromLatin1(word));
        return set;
    }();
    return words;
}

QStringList words(QStringView text)
{
    return SearchWords::words(text);
}

QSet<QString> terms(QStringView question)
{
    return termsOf(words(question));
}

QSet<QString> keys(QStringView question)
{
    const QStringList questionWords = words(question);
    QSet<QString> result = termsOf(questionWords);
    addRuns(questionWords, 2, 3, result);
    return result;
}

std::optional<Hit> score(const Document &document, const QSet<QString> &terms, const QSet<QString> &keys)
{
    return scoreComposed(document, composedSet(terms), composedSet(keys));
}

QList<std::pair<qsizetype, Hit>> hits(QStringView question, const QList<Document> &documents)
{
    const QStringList questionWords = words(question);
    const QSet<QString> queryTerms = termsOf(questionWords);
    QSet<QString> queryKeys;
    addRuns(questionWords, 1, 0, queryKeys);

    QList<std::pair<qsizetype, Hit>> result;
    for (qsizetype at = 0; at < documents.size(); ++at) {
        if (std::optional<Hit> hit = scoreComposed(documents.at(at), queryTerms, queryKeys))
            result.append({at, std::move(*hit)});
    }
    // Stable: equal scores and equal dates keep their input order.
    std::stable_sort(result.begin(), result.end(), [&](const auto &left, const auto &right) {
        if (left.second.score != right.second.score)
            return left.second.score > right.second.score;
        return documents.at(left.first).modified > documents.at(right.first).modified;
    });
    return result;
}

QList<Hit> search(QStringView question, const QList<Document> &documents)
{
    QList<Hit> result;
    for (auto &[position, hit] : hits(question, documents))
        result.append(std::move(hit));
    return result;
}

QList<MemoryNote> notesForHits(const QList<Hit> &hits, const QList<MemoryNote> &notes)
{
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

    QList<MemoryNote> picked;
    qsizetype pickedSize = 0;
    for (const MemoryNote &note : ordered) {
        const qsizetype size = note.text.size();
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
            if (victim == copy.rend())
                break;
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
    return total <= budget && eligible <= kAllFitCountLimit;
}

} // namespace MemorySearch
