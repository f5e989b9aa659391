/*
 * Builds the error values that the notes store throws and turns each one into two texts: a
 * sentence for the person and a short tag for logs. All construction ends in the private
 * constructor, which keeps only the payload that belongs to the case, so comparison and the texts
 * can rely on the fields without checking them again. The log tag is composed at that moment from
 * the case alone, while the sentence is put together on each request from the case and its
 * payload. A new case therefore needs an entry in both switches, and in the name test too if it
 * carries a name.
 */
#include "oru/Memory/Store/MemoryStoreError.h"

namespace {

// The pieces the name cases are built of: an opening piece, the name as it
// is, and a closing piece. The curly quotation marks are part of the pieces.
const QString kCouldNotRead = QStringLiteral("O.ru could not read “");
// Shared by the copy and the export sentence; the closing piece alone tells them apart.
const QString kTwoShare = QStringLiteral("Two notes share the name “");
const QString kNothingCopied = QStringLiteral("”, so nothing was copied.");
const QString kNothingExported = QStringLiteral("”, so nothing was exported.");

} // namespace

// Delegates with an empty payload, so an error made from `Case::title` alone equals one made by
// `title(MemoryTitle::Problem::empty)`.
MemoryStoreError::MemoryStoreError(Case kind) : MemoryStoreError(kind, MemoryTitle::Problem::empty, QString()) {}

// A payload that does not fit the case is dropped here: `washed` given a name stores an empty one.
// The tag is stored as a member because `what()` hands out a pointer into it, which stays valid
// only as long as this error is alive and unchanged. For `washed` it reads
// "MemoryStoreError(washed)".
MemoryStoreError::MemoryStoreError(Case kind, MemoryTitle::Problem problem, QString name)
    : m_kind(kind), m_problem(kind == Case::title ? problem : MemoryTitle::Problem::empty),
      m_name(carriesName(kind) ? std::move(name) : QString()),
      m_what(std::string("MemoryStoreError(") + caseName(kind) + ")")
{
}

MemoryStoreError MemoryStoreError::title(MemoryTitle::Problem problem)
{
    return MemoryStoreError(Case::title, problem, QString());
}

MemoryStoreError MemoryStoreError::unreadableNote(const QString &name)
{
    return MemoryStoreError(Case::unreadableNote, MemoryTitle::Problem::empty, name);
}

MemoryStoreError MemoryStoreError::sameNameNote(const QString &name)
{
    return MemoryStoreError(Case::sameNameNote, MemoryTitle::Problem::empty, name);
}

MemoryStoreError MemoryStoreError::sameNameExport(const QString &name)
{
    return MemoryStoreError(Case::sameNameExport, MemoryTitle::Problem::empty, name);
}

// The export code turns a caught `unreadableNote` into this case with the same name, so the
// sentence speaks of exporting instead of copying.
MemoryStoreError MemoryStoreError::unreadableExport(const QString &name)
{
    return MemoryStoreError(Case::unreadableExport, MemoryTitle::Problem::empty, name);
}

// The private constructor asks this before storing a name. A name case left out of the list would
// lose its name silently, and its sentence would show empty quotation marks.
bool MemoryStoreError::carriesName(Case kind) noexcept
{
    return kind == Case::unreadableNote || kind == Case::sameNameNote || kind == Case::sameNameExport
        || kind == Case::unreadableExport;
}

// Comparing all three fields works for every case because unused payloads are always stored empty.
// `m_what` is left out since it follows from `m_kind`.
bool MemoryStoreError::operator==(const MemoryStoreError &other) const noexcept
{
    return m_kind == other.m_kind && m_problem == other.m_problem && m_name == other.m_name;
}

QString MemoryStoreError::description() const
{
    switch (m_kind) {
    case Case::title:
        return MemoryTitle::message(m_problem);
    case Case::unreadableNote:
        // For a note named Tea this gives: O.ru could not read “Tea”, so nothing was copied.
        return kCouldNotRead + m_name + kNothingCopied;
    case Case::sameNameNote:
        return kTwoShare + m_name + kNothingCopied;
    case Case::sameNameExport:
        return kTwoShare + m_name + kNothingExported;
    case Case::unreadableExport:
        return kCouldNotRead + m_name + kNothingExported;
    case Case::unavailable:
        return QStringLiteral("The notes folder is not available right now.");
    case Case::tooLong:
        // The figure is written out in the sentence, so it has to change together with
        // `MemoryCatalog::kLongestText`, which the import checks against.
        return QStringLiteral("A note can be at most 12,000 characters.");
    case Case::reservedMarker:
        return QStringLiteral("A note cannot contain the text <<<ORUMEMORY");
    case Case::symlink:
        return QStringLiteral("O.ru does not open linked aliases in the notes folder.");
    case Case::notFound:
        return QStringLiteral("This note is no longer there.");
    case Case::unreadable:
        return QStringLiteral("O.ru could not read or write this note.");
    case Case::sameName:
        return QStringLiteral("Two notes share this name. Rename one of them in your notes folder first.");
    case Case::changed:
        return QStringLiteral(
            "This note changed since you opened it, so nothing was changed. It is shown as it is now.");
    case Case::washed:
        return QStringLiteral("Memory was washed away, so this was not saved.");
    case Case::appOwnFolder:
        return QStringLiteral("This folder is where O.ru already keeps your notes. Choose a folder of your own.");
    case Case::notANote:
        return QStringLiteral("This file holds text O.ru reserves for itself, so it is not used as a note.");
    case Case::tooLarge:
        return QStringLiteral("This file is larger than a note can be, so it is not used as one.");
    case Case::notAFile:
        return QStringLiteral("This is not a note file, so it is not used as one.");
    case Case::folderUnreadable:
        return QStringLiteral("O.ru could not read everything in the folder, so nothing was copied.");
    case Case::folderUnreadableExport:
        return QStringLiteral("O.ru could not read everything in the folder, so nothing was exported.");
    case Case::cannotRename:
        return QStringLiteral(
            "This folder's app cannot rename files, so O.ru cannot keep notes there safely. Choose another folder.");
    case Case::destinationUnfinished:
        return QStringLiteral("O.ru could not finish tidying an earlier copy in this folder, so nothing was copied.");
    case Case::writeNotConfirmed:
        return QStringLiteral("O.ru could not confirm the note was written.");
    case Case::finishing:
        return QStringLiteral("Oru is finishing this answer's notes; try again in a moment.");
    }
    // Reached only by a value outside the listed cases; the result is then an empty string.
    return {};
}

// Returns string literals, which live for the whole program, so callers may keep the pointer and
// must not free it.
const char *MemoryStoreError::caseName(Case kind) noexcept
{
    switch (kind) {
    case Case::title: return "title";
    case Case::unreadableNote: return "unreadableNote";
    case Case::sameNameNote: return "sameNameNote";
    case Case::sameNameExport: return "sameNameExport";
    case Case::unreadableExport: return "unreadableExport";
    case Case::unavailable: return "unavailable";
    case Case::tooLong: return "tooLong";
    case Case::reservedMarker: return "reservedMarker";
    case Case::symlink: return "symlink";
    case Case::notFound: return "notFound";
    case Case::unreadable: return "unreadable";
    case Case::sameName: return "sameName";
    case Case::changed: return "changed";
    case Case::washed: return "washed";
    case Case::appOwnFolder: return "appOwnFolder";
    case Case::notANote: return "notANote";
    case Case::tooLarge: return "tooLarge";
    case Case::notAFile: return "notAFile";
    case Case::folderUnreadable: return "folderUnreadable";
    case Case::folderUnreadableExport: return "folderUnreadableExport";
    case Case::cannotRename: return "cannotRename";
    case Case::destinationUnfinished: return "destinationUnfinished";
    case Case::writeNotConfirmed: return "writeNotConfirmed";
    case Case::finishing: return "finishing";
    }
    // A real string rather than null, because the constructor appends this result to a
    // `std::string`, which must not be given a null pointer.
    return "unknown";
}
