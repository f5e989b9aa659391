/*
 * Keeps unsaved editor text in one table for the whole process and mirrors that table to a
 * settings store. keepIn names the store and merges in the drafts it already holds; until then
 * drafts live in memory only. Later changes rewrite the stored table as a whole through encode,
 * and decode reads it back, leaving out entries that are not complete. The table and the store
 * pointer have no lock, so the functions that touch them must run on the main thread.
 */
#include "oru/Memory/Store/MemoryEditorDrafts.h"

#include "oru/Platform/Async.h"

#include <QHash>
#include <QPointer>

namespace {

// Not owned. The QPointer turns null when the settings object is destroyed, so later changes skip
// the write instead of reaching a dead object.
QPointer<UserDefaults> &backing()
{
    static QPointer<UserDefaults> defaults;
    return defaults;
}

// Writes the whole table; the settings store puts it on disk shortly after,
// off this call. An empty table leaves no key behind.
void store(const QHash<QString, MemoryEditorDrafts::Draft> &drafts)
{
    UserDefaults *defaults = backing().data();
    if (!defaults)
        return;
    const QString key = QString::fromLatin1(MemoryEditorDrafts::kDefaultsKey);
    if (drafts.isEmpty())
        defaults->remove(key);
    else
        defaults->set(key, DefaultsValue(MemoryEditorDrafts::encode(drafts)));
}

// None both for a missing key and for a value that is not a string; a caller that must tell these
// apart has to ask `contains` as well.
std::optional<QString> stringIn(const DefaultsDictionary &dictionary, const char *key)
{
    const auto found = dictionary.constFind(QString::fromLatin1(key));
    return found == dictionary.cend() ? std::nullopt : found->toString();
}

// Made on first use, so a run that never opens an editor keeps no table.
QHash<QString, MemoryEditorDrafts::Draft> &table()
{
    static QHash<QString, MemoryEditorDrafts::Draft> drafts;
    return drafts;
}

// One spelling per key: a title typed with a precomposed letter and the same
// title read back decomposed from a file name reach the same draft.
QString canonicalKey(const QString &key)
{
    // For example, "é" as U+00E9 and as "e" followed by U+0301 both become U+00E9. Case is left
    // alone, so "Plan" and "plan" are separate drafts.
    return key.normalized(QString::NormalizationForm_C);
}

} // namespace

std::optional<MemoryEditorDrafts::Draft> MemoryEditorDrafts::draft(const QString &key)
{
    assertMainThread("MemoryEditorDrafts::draft");
    const QHash<QString, Draft> &drafts = table();
    if (drafts.isEmpty())
        return std::nullopt;
    const auto found = drafts.constFind(canonicalKey(key));
    if (found == drafts.cend())
        return std::nullopt;
    return *found;
}

void MemoryEditorDrafts::setDraft(const QString &key, const Draft &draft)
{
    assertMainThread("MemoryEditorDrafts::setDraft");
    // Replaces any earlier draft whose key normalizes to the same spelling.
    table().insert(canonicalKey(key), draft);
    store(table());
}

void MemoryEditorDrafts::removeDraft(const QString &key)
{
    assertMainThread("MemoryEditorDrafts::removeDraft");
    // Writes only when an entry was really removed, so closing an editor that had no draft costs
    // no write.
    if (table().remove(canonicalKey(key)))
        store(table());
}

void MemoryEditorDrafts::clear()
{
    assertMainThread("MemoryEditorDrafts::clear");
    // The table and the stored key must both go: with the key left behind, the next keepIn would
    // bring the old drafts back.
    table() = {};
    if (UserDefaults *defaults = backing().data())
        defaults->remove(QString::fromLatin1(kDefaultsKey));
}

void MemoryEditorDrafts::keepIn(UserDefaults *defaults)
{
    assertMainThread("MemoryEditorDrafts::keepIn");
    // Null detaches the store: drafts stay in memory, and later changes are not written anywhere.
    backing() = defaults;
    if (!defaults)
        return;
    const std::optional<DefaultsDictionary> stored =
        defaults->dictionaryValue(QString::fromLatin1(kDefaultsKey));
    QHash<QString, Draft> &drafts = table();
    if (stored) {
        const QHash<QString, Draft> kept = decode(*stored);
        // A draft already in memory wins over a stored one with its key. With A "new" in memory
        // and A "old" and B "x" stored, the table ends with A "new" and B "x".
        for (auto it = kept.cbegin(); it != kept.cend(); ++it) {
            if (!drafts.contains(it.key()))
                drafts.insert(it.key(), it.value());
        }
    }
    // Written even when nothing was stored: this saves drafts made before the store was known, and
    // clears out stored entries that decode left out.
    store(drafts);
}

DefaultsDictionary MemoryEditorDrafts::encode(const QHash<QString, Draft> &drafts)
{
    DefaultsDictionary encoded;
    for (auto it = drafts.cbegin(); it != drafts.cend(); ++it) {
        DefaultsDictionary entry{{QStringLiteral("title"), it->title}, {QStringLiteral("text"), it->text}};
        if (it->replacing) {
            DefaultsDictionary replacing{{QStringLiteral("title"), it->replacing->title},
                                         {QStringLiteral("expected"), it->replacing->expected}};
            // No folder is written as no key at all, which is how decode tells it from a damaged
            // value.
            if (it->replacing->folder)
                replacing.insert(QStringLiteral("folder"), *it->replacing->folder);
            entry.insert(QStringLiteral("replacing"), replacing);
        }
        encoded.insert(it.key(), entry);
    }
    return encoded;
}

// Judges each entry by itself, so a damaged one is skipped and the others still load.
QHash<QString, MemoryEditorDrafts::Draft> MemoryEditorDrafts::decode(const DefaultsDictionary &stored)
{
    QHash<QString, Draft> drafts;
    for (auto it = stored.cbegin(); it != stored.cend(); ++it) {
        const std::optional<DefaultsDictionary> entry = it->toDictionary();
        if (!entry)
            continue;
        const std::optional<QString> title = stringIn(*entry, "title");
        const std::optional<QString> text = stringIn(*entry, "text");
        // Only a missing or non-string value drops the draft; an empty title or text is still a
        // value and is kept.
        if (!title || !text)
            continue;
        Draft draft{*title, *text, std::nullopt};
        if (const auto found = entry->constFind(QStringLiteral("replacing")); found != entry->cend()) {
            const std::optional<DefaultsDictionary> replacing = found->toDictionary();
            const std::optional<QString> replacedTitle = replacing ? stringIn(*replacing, "title") : std::nullopt;
            const std::optional<QString> expected = replacing ? stringIn(*replacing, "expected") : std::nullopt;
            // A draft that names what it replaces but not whole would save as
            // a new note over nothing: it is left out rather than guessed.
            if (!replacedTitle || !expected)
                continue;
            // An absent folder loads as none, but one that is present and not a string drops the
            // draft, since the note it replaces could no longer be placed.
            const bool hasFolder = replacing->contains(QStringLiteral("folder"));
            const std::optional<QString> folder = stringIn(*replacing, "folder");
            if (hasFolder && !folder)
                continue;
            draft.replacing = MemoryStore::Replacing{*replacedTitle, *expected, folder};
        }
        // Normalized again so that draft() can find the entry. Two stored spellings of one title
        // fall together here, and the one visited last stays.
        drafts.insert(canonicalKey(it.key()), draft);
    }
    return drafts;
}
