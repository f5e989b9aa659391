#include "oru/Platform/LazyLibrary.h"

#include "oru/Platform/OpenedLibraries.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <dlfcn.h>

namespace LazyLibrary {

namespace {

void *openLibrary(const char *library)
{
    // Global, as if linked: the libraries it loads see each other's names.
    void *handle = dlopen(library, RTLD_NOW | RTLD_GLOBAL);
    if (!handle)
        std::fprintf(stderr, "O.ru: %s could not be loaded: %s\n", library, dlerror());
    return handle;
}

// One handle per library file, opened once. The table is never destroyed:
// threads still working while the process exits (a pool's, the network's)
// bind functions through it after the static objects are gone, and a table
// destroyed at exit was read after it was freed.
void *handleOf(const char *library)
{
    static OpenedLibraries &libraries = *new OpenedLibraries(openLibrary);
    return libraries.handleOf(library);
}

} // namespace

void *resolve(const char *const *libraries, const char *name)
{
    if (!libraries || !name)
        return nullptr;
    for (const char *const *library = libraries; *library; ++library) {
        void *handle = handleOf(*library);
        if (!handle)
            continue;
        if (void *address = dlsym(handle, name))
            return address;
    }
    return nullptr;
}

void *bind(void **slot, const char *name, const char *const *libraries)
{
    void *address = resolve(libraries, name);
    if (!address) {
        std::fprintf(stderr, "O.ru: the function %s is in none of the libraries", name);
        for (const char *const *library = libraries; library && *library; ++library)
            std::fprintf(stderr, " %s", *library);
        std::fprintf(stderr, "; install them to use this feature\n");
        std::abort();
    }
    __atomic_store_n(slot, address, __ATOMIC_RELEASE);
    return address;
}

} // namespace LazyLibrary
