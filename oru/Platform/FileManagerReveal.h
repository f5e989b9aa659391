#pragma once
// Shows a file selected in the desktop's file manager, through the file
// managers' shared interface on the session bus; where none answers, the
// folder that holds it opens instead. Asked without waiting, so the
// interface thread never blocks on the bus. Interface thread.
#include <QString>

namespace FileManagerReveal {

void show(const QString &path);

} // namespace FileManagerReveal
