/*
 * Holds a note until its delete is confirmed or cancelled, then runs the delete through the store
 * and hands a failure back as a value, not a throw.
 */
#include "oru/Interface/Memory/Notes/MemoryNoteDeletion.h"

#include "oru/Memory/Store/MemoryStore.h"

namespace {
struct DeleteStep
{
    MemoryStore *store;
    MemoryNote note;
    qint64 generation;
    bool operator()() const
    {
        store->deleteNoteIfUnchanged(note, generation);
        return true;
    }
};
} // namespace

QString PendingNoteDelete::dialogTitle(const QString &title)
{
    return QStringLiteral("Delete \u201C") + title + QStringLiteral("\u201D?");
}

bool PendingNoteDelete::cancel()
{
    const bool was = m_note.has_value();
    m_note.reset();
    return was;
}

std::optional<MemoryNote> PendingNoteDelete::take()
{
    std::optional<MemoryNote> note = std::move(m_note);
    // A moved-from optional still counts as holding a value, so without the reset asking() would
    // stay true.
    m_note.reset();
    return note;
}

QCoro::Task<NoteDeleted> deleteNoteIfUnchanged(MemoryStore *store, MemoryNote note, qint64 washGeneration)
{
    try {
        // The step owns its note and lives in the coroutine's frame, so it lasts through the wait.
        const DeleteStep step{store, std::move(note), washGeneration};
        co_await store->runAfterRecovery(step);
    } catch (...) {
        co_return NoteDeleted{std::current_exception()};
    }
    co_return NoteDeleted{};
}
