#include "oru/App/OpenMemoryHub.h"

OpenMemoryHub &OpenMemoryHub::shared()
{
    // Made on first use and kept for the life of the process: the menu and
    // the windows that answer may come and go in any order.
    static auto *hub = [] {
        auto *made = new OpenMemoryHub;
        connect(&MemoryNotices::shared(), &MemoryNotices::openMemory, made, &OpenMemoryHub::openMemory);
        return made;
    }();
    return *hub;
}
