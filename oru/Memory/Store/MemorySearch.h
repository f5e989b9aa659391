#pragma once
// Note search: the order and choice of the notes that ride with a chat
// request, on the app's one text search (oru/Platform/TextSearch.h: the
// tokenizer and the score, named here too).
//
// Everything here is a pure function of its arguments, may run on any thread
// and never throws. Strings that compare, key a map or sit in a set are
// compared by their canonical composition (NFC), so two spellings a person
// cannot tell apart match; "folded" comparisons also lower-case
// (MemoryTitle::key). Sizes count UTF-16 units (QString::size()); word lengths
// count Unicode scalars.
#include "oru/Memory/Store/MemoryNote.h"
#include "oru/Platform/TextSearch.h"

#include <QDateTime>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <optional>
#include <utility>

namespace MemorySearch {

// The text search below Memory (oru/Platform/TextSearch.h): one tokenizer
// and one score for notes and chat recall alike.
using TextSearch::Document;
using TextSearch::hits;
using TextSearch::Hit;
using TextSearch::keys;
using TextSearch::score;
using TextSearch::search;
using TextSearch::stopWords;
using TextSearch::terms;
using TextSearch::words;

// The notes the hits name, in hit order; the first note of a title stands for
// it, a title is used once, and hits no note bears are skipped.
QList<MemoryNote> notesForHits(const QList<Hit> &hits, const QList<MemoryNote> &notes);

// The position of the note a title names: the first exact match, else the
// first folded match. Nothing when none matches or when the match is flagged
// `sameName` (which of the same-named files is meant cannot be told).
std::optional<qsizetype> indexOfNote(const QString &title, const QList<MemoryNote> &notes);

// A note list with the focused note moved to the front, and that note's own
// title (nothing when no note was focused).
struct Focused
{
    QList<MemoryNote> notes;
    std::optional<QString> title;
};

// `notes` led by the note `focused` names (looked up in `lookIn` when given,
// else in `notes`); the other notes bearing that exact title are left out.
// Without a focused title, or when it names no note, `notes` unchanged.
Focused focusFirst(const std::optional<QString> &focused, const QList<MemoryNote> &notes,
                   const QList<MemoryNote> *lookIn = nullptr);

// Every note in request order: the notes the question hits, best first, then
// the rest newest first, the focused note leading.
QList<MemoryNote> ordered(QStringView question, const QList<MemoryNote> &notes,
                          const std::optional<QString> &focused);

// Only the notes the question hits.
struct Ranked
{
    QList<MemoryNote> notes;      // named hits, strong hits, the rest; the focused note first
    QSet<QString> named;          // titles of the named hits
    std::optional<QString> focused; // the focused note's own title, when found
};

// The hit notes in request order; the focused note leads even when the
// question does not hit it.
Ranked ranked(QStringView question, const QList<MemoryNote> &notes, const std::optional<QString> &focused);

// The notes of `ordered` taken within `budget` UTF-16 units of text and at
// most `limit` notes, in the order taken. A required note that does not fit
// evicts ordinary notes from the end, then the focused note; a focused note
// evicts only ordinary ones. A note that fits is never evicted by a later
// ordinary note, and a note larger than the budget is never taken.
QList<MemoryNote> pick(const QList<MemoryNote> &ordered, const QSet<QString> &required,
                       const std::optional<QString> &focused, qsizetype budget, qsizetype limit);

// The most notes that may ride with a request whole.
inline constexpr qsizetype kAllFitCountLimit = 64;

// True when every eligible note (text at most MemoryMarkers::kNoteTextLimit units, not
// flagged `sameName`, no reserved marker in it) fits `budget` together and
// there are at most kAllFitCountLimit of them. With no eligible note: whether
// the budget is 0 or more.
bool allFit(const QList<MemoryNote> &notes, qsizetype budget);

} // namespace MemorySearch
