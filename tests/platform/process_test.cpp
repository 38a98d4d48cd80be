// Whether a process runs: a child that has ended counts as gone as soon as it has ended, also while
// nobody has waited for it yet; a running one, and any id the system cannot tell about, as running.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <limits>

namespace tarvix::platform {
namespace {

// A child that waits until its pipe closes, then ends.
pid_t StartWaitingChild(int* release_fd) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(fds[1]);
        char byte = 0;
        while (read(fds[0], &byte, 1) < 0) {
        }
        _exit(0);
    }
    close(fds[0]);
    *release_fd = fds[1];
    return child;
}

TEST(Processes, AChildThatEndedCountsAsGoneBeforeItIsWaitedFor) {
    int release = -1;
    const pid_t child = StartWaitingChild(&release);
    ASSERT_GT(child, 0);
    EXPECT_TRUE(ProcessRuns(child)) << "a running child";

    close(release);
    // Waits until the child has ended but leaves it unreaped (a zombie).
    siginfo_t info{};
    ASSERT_EQ(waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);
    EXPECT_FALSE(ProcessRuns(child)) << "ended, not yet waited for";

    ASSERT_EQ(waitpid(child, nullptr, 0), child);
    EXPECT_FALSE(ProcessRuns(child)) << "ended and waited for";
}

TEST(Processes, WhatTheSystemCannotTellAboutRuns) {
    EXPECT_TRUE(ProcessRuns(getpid()));
    EXPECT_TRUE(ProcessRuns(1));  // another user's process, perhaps: it runs all the same
    for (const int64_t id : {int64_t{0}, int64_t{-1}, int64_t{std::numeric_limits<int32_t>::max()} + 1}) {
        SCOPED_TRACE(id);
        EXPECT_TRUE(ProcessRuns(id));
    }
}

}  // namespace
}  // namespace tarvix::platform
