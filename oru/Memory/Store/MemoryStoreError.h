#pragma once
// The one error of the notes store. Every failure of the notes folder, of
// reading and writing notes and of moving, copying and exporting them is
// thrown as a MemoryStoreError; each case carries one plain sentence that the
// interface shows as it stands. Callers compare errors by value.
#include "oru/Memory/Store/NoteTitles.h"

#include <QString>

#include <exception>
#include <string>

class MemoryStoreError : public std::exception
{
public:
    // Declaration order: the cases with a payload first. `title` carries a
    // title problem; the four name cases carry a note's name.
    enum class Case {
        title,
        unreadableNote,
        sameNameNote,
        sameNameExport,
        unreadableExport,
        unavailable,
        tooLong,
        reservedMarker,
        symlink,
        notFound,
        unreadable,
        sameName,
        changed,
        washed,
        appOwnFolder,
        notANote,
        tooLarge,
        notAFile,
        folderUnreadable,
        folderUnreadableExport,
        cannotRename,
        destinationUnfinished,
        writeNotConfirmed,
        finishing,
    };
    static constexpr int kCaseCount = int(Case::finishing) + 1;

    // A case without payload. A payload case made this way carries an empty
    // name (or, for `title`, the problem `empty`); use the named makers below.
    explicit MemoryStoreError(Case kind);

    static MemoryStoreError title(MemoryTitle::Problem problem);
    static MemoryStoreError unreadableNote(const QString &name);
    static MemoryStoreError sameNameNote(const QString &name);
    static MemoryStoreError sameNameExport(const QString &name);
    static MemoryStoreError unreadableExport(const QString &name);

    Case kind() const noexcept { return m_kind; }
    // The title problem of a `title` error; `empty` for every other case.
    MemoryTitle::Problem problem() const noexcept { return m_problem; }
    // The name of a name case; empty for every other case.
    const QString &name() const noexcept { return m_name; }

    // The sentence shown to the person (the error's description).
    QString description() const;
    // "MemoryStoreError(<case>)": never the sentence, which may hold a note's
    // name and so must not reach a log unmasked.
    const char *what() const noexcept override { return m_what.c_str(); }

    // The same case and, for a payload case, the same payload.
    bool operator==(const MemoryStoreError &other) const noexcept;

    // "title", "unreadableNote", ... for logs.
    static const char *caseName(Case kind) noexcept;
    // True for the cases that carry a note's name.
    static bool carriesName(Case kind) noexcept;

private:
    MemoryStoreError(Case kind, MemoryTitle::Problem problem, QString name);

    Case m_kind;
    MemoryTitle::Problem m_problem = MemoryTitle::Problem::empty;
    QString m_name;
    std::string m_what;
};
