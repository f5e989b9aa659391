#pragma once
// Where Memory lived when the person picked a skill to import: the store
// identity and the wash generation of that moment. The import, which runs
// later and off the interface thread, checks the stamp first so that a skill
// picked for one folder never lands in another, nor in notes washed away
// meanwhile.
#include <QString>

class MemoryStore;

struct SkillImportStamp
{
    QString folder;
    qint64 generation = 0;

    bool operator==(const SkillImportStamp &other) const = default;

    // The store's identity and wash generation now.
    static SkillImportStamp take(const MemoryStore &store);

    // Refuses with MemoryStoreError `washed` when the wash generation has
    // changed since, then with SkillLibrary::Refusal `moved` when the store
    // identity has. The caller holds the notes location's lock, so nothing
    // changes between this check and the import.
    void check(const MemoryStore &store) const;
};
