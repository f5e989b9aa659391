#pragma once
// A helper program a test starts that never ends by itself (a sound or
// speech server, a message bus, an X server) ends with the test program
// however that one ends: a crash, a signal a test sends its own fresh run, a
// time limit. The kernel sends it SIGTERM when the thread that started it
// goes, so it is started from the thread that lives as long as the program.
#include <QProcess>

#include <csignal>

#include <sys/prctl.h>

namespace OruTest {

inline void endWithThisProgram(QProcess &process)
{
    process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
}

} // namespace OruTest
