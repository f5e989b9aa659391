/*
 * Checks which processes have a start time: the test's own does, the same on each call, while pids
 * -1 and 0 do not. A forked child that has exited has none either, both as a zombie and once
 * reaped.
 */
#include "oru/Shell/Process/ProcessStartTime.h"

#include <gtest/gtest.h>

#include <csignal>
#include <sys/wait.h>
#include <unistd.h>

namespace ProcessStartTimeTests {

TEST(ProcessStartTimeTest, LiveProcessesHaveOneAndZombiesOrStrangersNone)
{
    const std::optional<std::int64_t> ours = processStartTime(::getpid());
    ASSERT_TRUE(ours.has_value());
    EXPECT_EQ(processStartTime(::getpid()), ours) << "the same process gives the same time";
    EXPECT_FALSE(processStartTime(-1).has_value());
    EXPECT_FALSE(processStartTime(0).has_value());

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0)
        ::_exit(0);
    // Left unreaped, the child stays a zombie until waited for.
    siginfo_t info{};
    // WNOWAIT waits for the exit without reaping, so the next check surely meets a zombie.
    ASSERT_EQ(::waitid(P_PID, id_t(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(processStartTime(child).has_value());
    ::waitpid(child, nullptr, 0);
    EXPECT_FALSE(processStartTime(child).has_value());
}

}  // namespace ProcessStartTimeTests
