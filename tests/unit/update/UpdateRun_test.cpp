// The update run as a whole, in-process: a cancelled run ends quietly (a box
// would end this test program) and the next run starts from empty lists.
#include "core/Installation.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "tests/support/FaultServer.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/TempDir.h"
#include "ui/UpdaterDlg.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace testsupport;

namespace {

bool WaitUntil(const std::function<bool()>& condition, int ms)
{
    for (int i = 0; i < ms / 10 && !condition(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return condition();
}

} // namespace

TEST(UpdateRun, CancelEndsQuietlyAndTheNextRunStartsAfresh)
{
    TempDir inst;
    SetInstallFolder(inst.Path());
    SetManualMode(false);
    WriteFile(inst / "updater.revision.txt", "0");
    std::atomic<int> stall{800};
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Make(200, r.path.find("prepare") != std::string::npos ? "" : "4.zip\n");
        reply.stallBeforeMs = stall;
        return reply;
    });
    SetConfigText("Revisions", server.Url("patch/"));
    platform::CMessageQueue queue;
    RecordingSkin skin;
    CUpdaterDlg dlg(skin, queue);
    dlg.Engine().m_revisions = {{true, 99, 0}}; // left over from an earlier run

    ASSERT_TRUE(dlg.Start());
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 10000));
    dlg.Stop(0xFFFFFFFFu);
    EXPECT_TRUE(dlg.m_stopRequested);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsRunning(); }, 10000));
    EXPECT_FALSE(dlg.m_stopRequested);
    EXPECT_TRUE(dlg.Engine().m_revisions.empty());
    EXPECT_EQ(server.Requests().size(), 1u); // nothing after the stop
    EXPECT_EQ(dlg.m_merging, 0);

    // A stop during the first wait ends the run before any request.
    ASSERT_TRUE(dlg.Start());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    dlg.Stop(0xFFFFFFFFu);
    ASSERT_TRUE(WaitUntil([&] { return !dlg.IsRunning(); }, 2000));
    EXPECT_EQ(server.Requests().size(), 1u);
}
