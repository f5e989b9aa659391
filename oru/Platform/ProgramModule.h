#pragma once
// Parts of the program built as shared modules of their own, loaded the first
// time a feature needs them.
//
// A Qt library only a rare feature uses (Bluetooth, positions, ...) cannot be
// bound on first call the way C libraries are (LazyLibrary.h): its classes
// carry data (virtual tables, meta-objects) that the program would need at
// start. The code that uses such a library is built as a module instead
// (cmake/OruProgramModule.cmake) behind a small interface of the area that
// needs it, and the area asks for the module's entry here when the feature is
// first used. A launch then loads neither the module nor its libraries.
//
// Modules are looked for in one place only: lib/oru beside the folder of the
// running program's own file (bin/oru -> lib/oru/<name>.so), in the build
// tree as in an installed tree. No environment variable or setting moves it,
// so nothing from outside can have the program load code of its choosing.
#include <QString>

namespace ProgramModule {

// The folder the program's modules are in (absolute; empty when the
// program's own file cannot be found).
QString folder();

// The address of `symbol` in the module `name` (a plain name: letters,
// digits, '-' and '_'), loading the module on the first call. nullptr, with
// a warning saying why, when the module is missing, cannot be loaded or does
// not define it. A loaded module stays loaded. Any thread.
void *entry(const char *name, const char *symbol);

} // namespace ProgramModule
