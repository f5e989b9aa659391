#pragma once
// What the person typed in a note editor and neither saved nor cancelled, so
// that an editor opened again on the same note starts from that work. One
// table per process, keyed by the note's folder-qualified title
// (MemoryNote::folderQualifiedTitle); the new-note editor uses "", so there is
// one new-note draft.
//
// Once the program hands the table a settings store (keepIn), every change is
// also written there under kDefaultsKey, so typing that was neither saved nor
// cancelled outlives a crash or a forced quit, and the next launch's editor
// starts from it. The drafts hold the person's own note text, the same as
// the notes and the chat composer's drafts; the wash removes them.
//
// Interface thread only (the editor and the wash live there); no lock.
#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Platform/UserDefaults.h"

#include <QHash>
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
    // The wash of local data: every draft goes, the stored ones too.
    static void clear();

    // Where the drafts are kept across launches: "oru-memory-editor-drafts",
    // a dictionary from draft key to {"title", "text", "replacing"?}, where
    // "replacing" is {"title", "expected", "folder"?}.
    static constexpr const char *kDefaultsKey = "oru-memory-editor-drafts";
    // From now on every change is written to `defaults` (not owned; nullptr
    // stops writing). The drafts stored there join the table; a draft of the
    // table under the same key wins. Entries that are not well-formed are
    // skipped.
    static void keepIn(UserDefaults *defaults);
    // The stored form, both ways (exposed for tests).
    static DefaultsDictionary encode(const QHash<QString, Draft> &drafts);
    static QHash<QString, Draft> decode(const DefaultsDictionary &stored);
};
