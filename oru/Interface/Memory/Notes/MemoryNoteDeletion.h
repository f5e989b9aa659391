#pragma once
// Deleting a note from a Memory screen: the note waiting for the person's
// confirmation, the dialog's words, and the delete itself, which removes the
// file only while its text is the one the person saw and no wash came since
// the click.
#include "oru/Memory/Store/MemoryNote.h"

#include <QString>

#include <QCoroTask>

#include <exception>
#include <optional>

class MemoryStore;

class PendingNoteDelete
{
public:
    static inline const QString kMessage = QStringLiteral("It leaves Memory for good. This cannot be undone.");
    // "Delete “title”?"
    static QString dialogTitle(const QString &title);

    bool asking() const { return m_note.has_value(); }
    const std::optional<MemoryNote> &note() const { return m_note; }
    void ask(MemoryNote note) { m_note = std::move(note); }
    // True when a note was waiting.
    bool cancel();
    // The waiting note, which no longer waits.
    std::optional<MemoryNote> take();

private:
    std::optional<MemoryNote> m_note;
};

// Deletes the note after the store's recovery, off the interface thread;
// resumes on the caller's thread with the failure, or none.
struct NoteDeleted
{
    std::exception_ptr failure;
};
QCoro::Task<NoteDeleted> deleteNoteIfUnchanged(MemoryStore *store, MemoryNote note, qint64 washGeneration);
