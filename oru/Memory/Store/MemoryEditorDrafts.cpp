#include "oru/Memory/Store/MemoryEditorDrafts.h"

#include "oru/Platform/Async.h"

#include <QHash>

namespace {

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
    table().insert(canonicalKey(key), draft);
}

void MemoryEditorDrafts::removeDraft(const QString &key)
{
    assertMainThread("MemoryEditorDrafts::removeDraft");
    table().remove(canonicalKey(key));
}

void MemoryEditorDrafts::clear()
{
    assertMainThread("MemoryEditorDrafts::clear");
    table() = {};
}
