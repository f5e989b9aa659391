#pragma once
// The small pieces the Memory screens share around the notes list: what the
// list holds (loading, the notes, or the folder could not be read), the
// phrases that count notes, the choice of notes a search shows, the date a
// note row shows, and the reads of the notes folder the screens start.
#include "oru/Memory/Store/MemoryCatalog.h"
#include "oru/Memory/Store/MemoryNote.h"

#include <QDateTime>
#include <QList>
#include <QLocale>
#include <QString>

#include <QCoroTask>

#include <optional>
#include <variant>

class MemoryLock;
class MemoryStore;
struct DisplayCalendar;

struct MemoryListing
{
    struct Loading
    {
        bool operator==(const Loading &) const = default;
    };
    struct Unavailable
    {
        bool operator==(const Unavailable &) const = default;
    };
    using Notes = QList<MemoryNote>;

    std::variant<Notes, Loading, Unavailable> state = Loading{};

    static MemoryListing loading() { return {}; }
    static MemoryListing unavailable() { return {Unavailable{}}; }
    static MemoryListing notes(Notes notes) { return {std::move(notes)}; }

    bool isLoading() const { return std::holds_alternative<Loading>(state); }
    bool isUnavailable() const { return std::holds_alternative<Unavailable>(state); }
    // The notes read; nothing while loading or when the read failed.
    const Notes *notesRead() const { return std::get_if<Notes>(&state); }

    bool operator==(const MemoryListing &) const = default;

    // "3 notes, kept until you delete them"; the count in plain digits.
    static QString keptLine(qsizetype count);
    // "Added 12 notes to Memory."
    static QString addedLine(qsizetype count);
    // "Copied 1 note."
    static QString copiedLine(qsizetype count);

    // The notes a search shows, best first. A query of white space alone
    // shows every note as it came; otherwise the note search decides what
    // matches and in what order, and of two notes with one title the first
    // stands for both.
    static QList<MemoryNote> matching(const QList<MemoryNote> &notes, const QString &query);
};

namespace MemoryRowDate {
// The label of a note's modified date seen at `now`: "Yesterday" for a date
// in yesterday's calendar day; otherwise the relative phrase with full units
// ("now", "5 minutes ago", "in 2 hours", "last week", "3 years ago").
QString dateText(const QDateTime &modified, const QDateTime &now, const DisplayCalendar &calendar);
// The relative phrase alone, in full units with named phrases for the
// nearest of each unit ("now", "yesterday", "tomorrow", "last week", "next
// month", …).
QString relativePhrase(const QDateTime &date, const QDateTime &now, const DisplayCalendar &calendar);
} // namespace MemoryRowDate

// Reads of the notes folder the Memory screens start; each runs off the
// interface thread inside MemoryStore::runAfterRecovery and throws what the
// store throws.
namespace MemoryReads {
// The catalog of the notes folder under the location's lock, for the store
// identity current when the lock was taken.
MemoryCatalog readCatalog(MemoryStore &store);
// The titles alone (no note text read, the location's lock not taken) when
// `titlesOnly`, else readCatalog.
MemoryCatalog readCatalogOrTitles(MemoryStore &store, bool titlesOnly);
} // namespace MemoryReads

// What a catalog leaves out, as the lines the Memory settings show under the
// notes folder.
struct MemoryLeftOut
{
    MemoryCatalog catalog;

    // The lines in display order; `named` allows note titles in them.
    QStringList lines(bool named, const QLocale &locale = QLocale()) const;
    // "Only the first 5,000 items in your notes folder are read. 1,234 more were left unread."
    static QString beyondListingLine(qsizetype count, const QLocale &locale = QLocale());
    // Reads the catalog for the lines: titles only while Memory is locked.
    // Nothing when the folder could not be read.
    static QCoro::Task<std::optional<MemoryLeftOut>> load(MemoryStore &store, MemoryLock &lock);
};
