/*
 * Fills two wash steps; one holds the store by reference, the other holds nothing.
 */
#include "oru/Privacy/WashSteps.h"

#include "oru/Memory/Store/MemoryEditorDrafts.h"
#include "oru/Memory/Store/MemoryStore.h"

void WashSteps::useMemory(MemoryStore &store)
{
    washMemory = [&store] { return store.wash(); };
    clearMemoryEditorDrafts = [] { MemoryEditorDrafts::clear(); };
}
