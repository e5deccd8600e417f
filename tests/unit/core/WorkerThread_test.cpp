#include "core/WorkerThread.h"

#include "platform/Kernel.h"
#include "tests/support/AppTest.h"

#include <filesystem>

namespace {

// A job that runs until it is released, honouring the stop request only
// when told to.
class CJob : public CWorkerThread {
public:
    void Run() override
    {
        ++runs;
        while (!release) {
            if (StopRequested() && honourStop)
                break;
            ++polls;
            platform::Sleep(1);
        }
    }

    ~CJob() override
    {
        release = true;
    }

    std::atomic<bool> release{false};
    std::atomic<bool> honourStop{true};
    std::atomic<int> runs{0};
    std::atomic<int> polls{0};
};

void WaitIdle(const CWorkerThread& job)
{
    while (job.IsRunning())
        platform::Sleep(1);
}

using WorkerThreadTest = apptest::AppTest;

} // namespace

TEST_F(WorkerThreadTest, AJobThatEndsByItselfLeavesTheObjectIdle)
{
    CJob job;
    job.release = true;
    ASSERT_TRUE(job.Start());
    WaitIdle(job);
    EXPECT_EQ(job.m_threadHandle.load(), -1);
    EXPECT_FALSE(job.m_stopRequested);
    ASSERT_TRUE(job.Start());
    WaitIdle(job);
    EXPECT_EQ(job.runs, 2);
}

TEST_F(WorkerThreadTest, StopWithoutLimitReturnsAtOnce)
{
    CJob job;
    job.honourStop = false;
    ASSERT_TRUE(job.Start());
    job.Stop(0xFFFFFFFFu);
    EXPECT_TRUE(job.m_stopRequested);
    EXPECT_TRUE(job.IsRunning());
    job.release = true;
    WaitIdle(job);
    EXPECT_FALSE(job.m_stopRequested);
}

TEST_F(WorkerThreadTest, StopWithALimitGivesUpOnAJobThatIgnoresIt)
{
    CJob job;
    job.honourStop = false;
    ASSERT_TRUE(job.Start());
    job.Stop(50);
    EXPECT_TRUE(job.IsRunning());
    EXPECT_TRUE(job.m_stopRequested);
    job.release = true;
    WaitIdle(job);
}

TEST_F(WorkerThreadTest, StopWaitsForAJobThatHonoursIt)
{
    CJob job;
    ASSERT_TRUE(job.Start());
    // A limit far beyond any test run: only the job's end ends the wait.
    job.Stop(3600 * 1000);
    // Run has returned; the thread procedure's two stores follow at once.
    WaitIdle(job);
    EXPECT_FALSE(job.m_stopRequested);
}

TEST_F(WorkerThreadTest, SuspendParksTheJobAtItsNextPoll)
{
    CJob job;
    ASSERT_TRUE(job.Start());
    while (job.polls < 2)
        platform::Sleep(1);
    job.Suspend();
    platform::Sleep(20);
    const int parked = job.polls;
    platform::Sleep(50);
    EXPECT_LE(job.polls - parked, 1);
    job.Resume();
    while (job.polls < parked + 3)
        platform::Sleep(1);
    job.Stop(0xFFFFFFFFu);
    WaitIdle(job);
}

TEST_F(WorkerThreadTest, MisuseEndsTheProcessWithAnEmptyText)
{
    CJob idle;
    EXPECT_EXIT(idle.Stop(100), testing::ExitedWithCode(1), "\n \\(93\\)\n");
    EXPECT_EXIT(idle.Suspend(), testing::ExitedWithCode(1), "\n \\(116\\)\n");
    EXPECT_EXIT(idle.Resume(), testing::ExitedWithCode(1), "\n \\(122\\)\n");
    EXPECT_EXIT(
        {
            CJob job;
            job.Start();
            job.Start();
        },
        testing::ExitedWithCode(1), "\n \\(84\\)\n");
}
