#include "OruMac/Privacy/WashSteps.h"

#include "OruMac/Memory/Store/MemoryEditorDrafts.h"
#include "OruMac/Memory/Store/MemoryStore.h"

void WashSteps::useMemory(MemoryStore &store)
{
    washMemory = [&store] { return store.wash(); };
    clearMemoryEditorDrafts = [] { MemoryEditorDrafts::clear(); };
}
