#pragma once
// Loading a shared library the first time one of its functions is called.
//
// The program links stand-ins for the functions of the libraries it rarely
// needs (cmake/OruLazyLibrary.cmake); the first call of a stand-in comes
// here, which loads the libraries, finds the real function and stores it in
// the stand-in's slot, so every later call goes straight to it. A launch
// then loads none of them. Any thread.

namespace LazyLibrary {

// The address of `name` in the first of `libraries` (file names for dlopen,
// ending in nullptr) that defines it, loading them as needed; nullptr when
// none can be loaded or none defines it. Loaded libraries stay loaded.
void *resolve(const char *const *libraries, const char *name);

// resolve(), stored into `slot`. A function the program calls must exist:
// when it does not (the library is not installed), the program says which
// and stops, as it would have at start had the library been linked.
void *bind(void **slot, const char *name, const char *const *libraries);

} // namespace LazyLibrary
