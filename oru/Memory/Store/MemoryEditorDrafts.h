#pragma once
// What the person typed in a note editor and neither saved nor cancelled, so
// that an editor opened again on the same note during this run starts from
// that work. One table per process, in memory only: a launch starts with no
// drafts and nothing is ever written to disk. Keyed by the note's
// folder-qualified title (MemoryNote::folderQualifiedTitle); the new-note
// editor uses "", so there is one new-note draft.
//
// Interface thread only (the editor and the wash live there); no lock.
#include "oru/Memory/Store/MemoryStore.h"

#include <QString>

#include <optional>

class MemoryEditorDrafts
{
public:
    struct Draft
    {
        QString title;  // the title field as the person left it
        QString text;   // the note text as the person left it
        // The note that saving the draft replaces; nothing for a new note.
        std::optional<MemoryStore::Replacing> replacing;
        bool operator==(const Draft &other) const = default;
    };

    // A copy of the draft under `key`, or nothing. Keys spelled in
    // canonically equivalent ways are the same key. Never changes the table.
    static std::optional<Draft> draft(const QString &key);

    // The editor's writes: store (replacing any earlier draft) and remove.
    static void setDraft(const QString &key, const Draft &draft);
    static void removeDraft(const QString &key);
    // The wash of local data: every draft goes.
    static void clear();
};
