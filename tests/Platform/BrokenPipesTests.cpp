#include "oru/Platform/BrokenPipes.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

namespace BrokenPipesTests {

namespace {
void countSignal(int) {}

// Each case runs in a fresh copy of the test program (not a fork of this
// one, whose other threads would be missing in the child with their locks
// held) and ends with _exit, so nothing of the program's own ending runs.
class BrokenPipes : public ::testing::Test
{
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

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
TEST_F(BrokenPipes, AWriteToAGonePeerFailsInsteadOfEndingTheProgram)
{
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            ignoreBrokenPipes();
            _exit(writeToClosedPipeFailsQuietly() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    // Without it, the same write ends the program by the signal.
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, SIG_DFL);
            _exit(writeToClosedPipeFailsQuietly() ? 0 : 1);
        },
        ::testing::KilledBySignal(SIGPIPE), "");
}

// A handler installed on purpose is kept.
TEST_F(BrokenPipes, AHandlerAlreadyInstalledIsKept)
{
    EXPECT_EXIT(
        {
            ::signal(SIGPIPE, countSignal);
            ignoreBrokenPipes();
            struct sigaction now = {};
            ::sigaction(SIGPIPE, nullptr, &now);
            _exit(now.sa_handler == countSignal ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace BrokenPipesTests
