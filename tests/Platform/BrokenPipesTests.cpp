#include "oru/Platform/BrokenPipes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <unistd.h>

namespace BrokenPipesTests {

namespace {
void countSignal(int) {}

// Writes to a pipe nobody reads any more; true when the write failed with
// EPIPE (the program still running to tell).
bool writeToClosedPipeFailsQuietly()
{
    int ends[2];
    if (::pipe(ends) != 0)
        return false;
    ::close(ends[0]);
    const char byte = 'x';
    const ssize_t written = ::write(ends[1], &byte, 1);
    const int error = errno;
    ::close(ends[1]);
    return written == -1 && error == EPIPE;
}
} // namespace

// A write to a peer that has gone is an error to report, not the end of the program.
TEST(BrokenPipes, AWriteToAGonePeerFailsInsteadOfEndingTheProgram)
{
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            ignoreBrokenPipes();
            std::exit(writeToClosedPipeFailsQuietly() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Without it, the same write ends the program by the signal.
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            std::exit(writeToClosedPipeFailsQuietly() ? 0 : 1);
        },
        ::testing::KilledBySignal(SIGPIPE), "");
}

// A handler installed on purpose is kept.
TEST(BrokenPipes, AHandlerAlreadyInstalledIsKept)
{
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, countSignal);
            ignoreBrokenPipes();
            struct sigaction now = {};
            ::sigaction(SIGPIPE, nullptr, &now);
            std::exit(now.sa_handler == countSignal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace BrokenPipesTests
