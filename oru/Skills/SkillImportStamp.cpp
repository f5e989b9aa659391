/*
 * Records a store's identity and wash generation and compares them again later; the generation is
 * tested first, so a store that was both washed and moved is reported as `washed`.
 */
#include "oru/Skills/SkillImportStamp.h"

#include "oru/Memory/Store/MemoryStore.h"
#include "oru/Memory/Store/MemoryStoreError.h"
#include "oru/Skills/SkillLibrary.h"

SkillImportStamp SkillImportStamp::take(const MemoryStore &store)
{
    return SkillImportStamp{store.location().storeIdentity(), store.washGeneration()};
}

void SkillImportStamp::check(const MemoryStore &store) const
{
    if (store.washGeneration() != generation)
        throw MemoryStoreError(MemoryStoreError::Case::washed);
    if (store.location().storeIdentity() != folder)
        throw SkillLibrary::Refusal(SkillLibrary::Refusal::Case::moved);
}
