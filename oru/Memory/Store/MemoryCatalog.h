#pragma once
// The list of notes offered to the model with a question: the notes read in
// full, the titles named but left out because a limit was reached, and counts
// of what was passed over. Built afresh for every request; nothing is kept.
#include "oru/Memory/Store/MemoryFiles.h"
#include "oru/Memory/Store/MemoryNote.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <optional>

struct MemoryCatalog
{
    // The most bytes of file size a note may have to be read at all.
    static constexpr qint64 kLargestNoteFile = MemoryFiles::kNoteByteLimit;
    // The most notes read for one catalog, and their summed file sizes.
    static constexpr qsizetype kMostNotes = 500;
    static constexpr qint64 kMostBytes = 5'242'880;
    // The longest text, in UTF-16 units, that is offered as a note.
    static constexpr qsizetype kLongestText = 12'000;
    // Items a folder walk or probe looks at.
    static constexpr qsizetype kWalkLimit = 5'000;

    QList<MemoryNote> notes;  // read in full, in listing order (newest first)
    QStringList omitted;      // listed but not read: a limit was reached
    qsizetype unlisted = 0;   // neither read nor named
    qsizetype beyondListing = 0;
    qsizetype unread = 0;
    qsizetype omittedUnnamed = 0;

    bool operator==(const MemoryCatalog &other) const = default;

    // Which entries of a listing a catalog takes, in the listing's order.
    // Entries over kLargestNoteFile are counted and left out; the rest are
    // taken while fewer than kMostNotes are taken and their summed sizes stay
    // at most kMostBytes; any other is passed over without growing the sum,
    // so a later, smaller entry can still be taken. Looks at sizes only.
    struct Selection
    {
        QList<MemoryFiles::Entry> taken;
        QList<MemoryFiles::Entry> passedOver;
        qsizetype tooLarge = 0;
    };
    static Selection select(const QList<MemoryFiles::Entry> &entries);

    // The catalog of one folder listing (newest first). Throws `unavailable`
    // when a note cannot be read and the folder cannot be listed either.
    static MemoryCatalog build(const QList<MemoryFiles::Entry> &entries);
    // The title keys that occur two or more times among the entries.
    static QSet<QString> duplicateKeys(const QList<MemoryFiles::Entry> &entries);
    // The note whose title equals `title`; failing that, the first whose title
    // key matches; nothing otherwise.
    static std::optional<MemoryNote> note(const QList<MemoryNote> &notes, const QString &title);
};
