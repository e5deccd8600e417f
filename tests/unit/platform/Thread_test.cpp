#include "platform/Thread.h"

#include "platform/Kernel.h"

#include <gtest/gtest.h>

#include <atomic>

TEST(BeginThread, PublishesTheHandleBeforeTheThreadRuns)
{
    for (int i = 0; i < 50; ++i) {
        std::atomic<std::intptr_t> handle{-1};
        std::atomic<std::intptr_t> seen{0};
        std::atomic<bool> done{false};
        const std::intptr_t result = platform::BeginThread(
            [&] {
                seen = handle.load();
                handle = -1;
                done = true;
            },
            &handle);
        ASSERT_NE(result, platform::INVALID_THREAD_HANDLE);
        while (!done)
            platform::Sleep(0);
        EXPECT_EQ(seen.load(), result);
        EXPECT_EQ(handle.load(), -1);
    }
}

TEST(SuspendGate, ParksThePollingThreadUntilResumed)
{
    platform::CSuspendGate gate;
    std::atomic<int> polls{0};
    std::atomic<bool> stop{false};
    std::atomic<bool> ended{false};
    platform::BeginThread([&] {
        while (!stop) {
            gate.Poll();
            ++polls;
            platform::Sleep(1);
        }
        ended = true;
    });
    while (polls < 3)
        platform::Sleep(1);
    EXPECT_TRUE(gate.Suspend());
    EXPECT_TRUE(gate.Suspend());
    EXPECT_TRUE(gate.IsSuspended());
    platform::Sleep(20);
    const int parked = polls;
    platform::Sleep(50);
    // At most the one poll that was under way when Suspend came.
    EXPECT_LE(polls - parked, 1);
    EXPECT_TRUE(gate.Resume());
    EXPECT_TRUE(gate.IsSuspended());
    EXPECT_TRUE(gate.Resume());
    EXPECT_FALSE(gate.IsSuspended());
    EXPECT_TRUE(gate.Resume()); // not suspended: nothing to do
    const int resumed = polls;
    while (polls < resumed + 3)
        platform::Sleep(1);
    stop = true;
    while (!ended)
        platform::Sleep(1);
}
