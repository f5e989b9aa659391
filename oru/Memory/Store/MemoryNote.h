#pragma once
// One note as the store hands it out: a value, read once and not kept in
// step with the file. The folder it was read under travels with it, so a
// later write can insist on landing in that same folder.
#include <QDateTime>
#include <QString>

#include <optional>

struct MemoryNote
{
    QString title;                 // the file name without ".md", as on disk
    QString text;                  // the whole file text
    QDateTime modified;            // the file's modification date
    bool sameName = false;         // another file of the folder has the same title key
    std::optional<QString> folder; // store identity the note was read under

    bool operator==(const MemoryNote &other) const = default;

    // The first line that is not empty once horizontal white space is
    // trimmed; "" when there is none. Lines end at LF, VT, FF, CR, NEL, LS
    // and PS. Used for list rows and short summaries.
    QString summaryLines() const;

    // The note's key across folders: its folder ("" without one), "/", its
    // title. No note gives "". Per-note state of the editor is kept under it.
    QString folderQualifiedTitle() const;
    static QString folderQualifiedTitle(const std::optional<MemoryNote> &note);
};

size_t qHash(const MemoryNote &note, size_t seed = 0) noexcept;
