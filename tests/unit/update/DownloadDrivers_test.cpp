// The two download drivers and the prefetch over a real connection: retry
// bounds, results, progress units, and what reaches the server.
#include "core/Installation.h"
#include "format/RevisionList.h"
#include "platform/Http.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "tests/support/FaultServer.h"
#include "tests/support/Host.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/TempDir.h"
#include "ui/UpdaterDlg.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace testsupport;

namespace {

class Drivers : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetInstallFolder(inst.Path());
        SetManualMode(false);
        WriteFile(inst / "updater.revision.txt", "0");
    }

    void Connect(int port, std::uint32_t timeoutMs)
    {
        dlg.Engine().m_server.m_connection = session.GetHttpConnection("127.0.0.1", static_cast<std::uint16_t>(port), false);
        for (int option : {2, 5, 6})
            dlg.Engine().m_server.m_connection->SetOption(option, timeoutMs);
        dlg.Engine().m_server.m_objectPath = "/patch/";
    }

    TempDir inst, root;
    platform::CMessageQueue queue;
    RecordingSkin skin;
    CUpdaterDlg dlg{skin, queue};
    platform::CInternetSession session;
};

} // namespace

TEST_F(Drivers, SixOpeningTimeOutsInARowFail)
{
    FaultServer server([](const FaultRequest& r) {
        FaultReply reply = FaultReply::Make(200, "x");
        (void)r;
        reply.stallBeforeMs = 600;
        return reply;
    });
    Connect(server.Port(), 150);
    VolumeList list{{true, 9, 0}};
    std::vector<int> results;
    for (int i = 0; i < 6; ++i)
        results.push_back(static_cast<int>(dlg.DownloadVolume(list, 0)));
    EXPECT_EQ(results, (std::vector<int>{3, 3, 3, 3, 3, 0}));
    for (const auto& request : server.Requests())
        EXPECT_EQ(request.Header("range"), "bytes=0-");
}

TEST_F(Drivers, CutOffBodiesAreResumedWithinTheBound)
{
    const std::string content = PatternBytes(40000, 5);
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Serve(r, content);
        reply.sendBodyBytes = 9000; // every answer is cut short
        return reply;
    });
    Connect(server.Port(), 2000);
    VolumeList list{{false, 9, 1}};
    dlg.Engine().m_plan.m_totalUnits = 2;
    DownloadResult r;
    int calls = 0;
    while ((r = dlg.DownloadVolume(list, 0)) == DownloadResult::TimedOut)
        ++calls;
    EXPECT_EQ(r, DownloadResult::CompletedWithoutTransfer); // the last call moved the final 4000 bytes: no full buffer
    EXPECT_EQ(calls, 4);
    EXPECT_EQ(ReadFile(inst / "9.z01"), content);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_EQ(requests[1].Header("range"), "bytes=9000-");
    EXPECT_EQ(requests[4].Header("range"), "bytes=36000-");
    EXPECT_EQ(dlg.Engine().m_plan.m_doneUnits, 1);
}

TEST_F(Drivers, ListDownloadHasNoRangeNoRetryAndALimit)
{
    FaultServer server([&](const FaultRequest& r) {
        if (r.path == "/patch/slow.txt") {
            FaultReply reply = FaultReply::Make(200, "1.zip\n");
            reply.stallBeforeMs = 3000;
            return reply;
        }
        if (r.path == "/patch/huge.txt") {
            FaultReply reply;
            reply.head = "HTTP/1.1 200 OK\r\nContent-Length: 17179869184\r\n";
            reply.close = true;
            return reply;
        }
        return FaultReply::Make(200, "1.zip\n");
    });
    Connect(server.Port(), 1000);
    EXPECT_TRUE(dlg.DownloadList("revisions_v2.txt"));
    EXPECT_EQ(ReadFile(inst / "revisions_v2.txt"), "1.zip\n");
    EXPECT_FALSE(dlg.DownloadList("slow.txt"));
    EXPECT_FALSE(dlg.DownloadList("huge.txt"));
    EXPECT_EQ(ReadFile(inst / "huge.txt"), "");
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].Header("range"), "");
    EXPECT_EQ(requests[0].path, "/patch/revisions_v2.txt");
}

TEST_F(Drivers, RefusedHugeListsAreNotReadToTheirEnd)
{
    // 100 MiB of list lines, announced or ended by closing the connection.
    const std::uint64_t huge = 100u << 20;
    for (const bool announced : {true, false}) {
        // wine's WinInet reads an announced body to its end when its request
        // is closed; Windows documents closing the handle as the way to stop.
        if (announced && testsupport::UnderWine())
            continue;
        FaultServer server([&](const FaultRequest&) {
            FaultReply reply = FaultReply::Make(200, "", {}, announced);
            if (announced)
                reply.head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(huge) + "\r\n";
            reply.fillBytes = huge;
            reply.close = true;
            return reply;
        });
        Connect(server.Port(), 5000);
        EXPECT_FALSE(dlg.DownloadList("revisions_v2.txt")) << announced;
        dlg.Engine().m_server.m_connection.reset(); // the client is gone
        EXPECT_LT(server.BodyBytesSent(), kMaxListBytes) << announced;
    }
}

TEST_F(Drivers, AVolumeAnnouncedBeyondAZipFileFailsAtOnce)
{
    // As a missing file does: no retry, the run's failure box follows.
    FaultServer server([](const FaultRequest&) {
        FaultReply reply;
        reply.head = "HTTP/1.1 206 Partial Content\r\nContent-Length: 1099511627776\r\n"
                     "Content-Range: bytes 0-1099511627775/1099511627776\r\n";
        reply.fillBytes = 1u << 20;
        reply.close = true;
        return reply;
    });
    Connect(server.Port(), 5000);
    VolumeList list{{true, 9, 0}};
    EXPECT_EQ(dlg.DownloadVolume(list, 0), DownloadResult::Failed);
    EXPECT_FALSE(PathExists(inst / "9.zip"));
    EXPECT_EQ(server.Requests().size(), 1u);
}

TEST_F(Drivers, DrippingServerEndsWithinTheRetries)
{
    // A byte every 20 ms: each receive returns long before the time-out.
    const std::string content = PatternBytes(600, 6);
    FaultServer server([&](const FaultRequest& r) {
        FaultReply reply = FaultReply::Serve(r, content);
        reply.dripEveryMs = 20;
        return reply;
    });
    Connect(server.Port(), 500);
    VolumeList list{{true, 9, 0}};
    std::vector<int> results;
    for (int i = 0; i < 10; ++i) {
        results.push_back(static_cast<int>(dlg.DownloadVolume(list, 0)));
        if (results.back() != 3)
            break;
    }
    EXPECT_EQ(results, (std::vector<int>{3, 3, 3, 3, 3, 0}));
    // What came is kept, and each try continues after it.
    const std::string kept = ReadFile(inst / "9.zip");
    EXPECT_GT(kept.size(), 0u);
    EXPECT_EQ(kept, content.substr(0, kept.size()));
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 6u);
    for (std::size_t i = 1; i < requests.size(); ++i)
        EXPECT_GT(std::stoul(requests[i].Header("range").substr(6)), std::stoul(requests[i - 1].Header("range").substr(6)));
}

TEST_F(Drivers, ManualModeSendsNothing)
{
    FaultServer server([](const FaultRequest&) { return FaultReply::Make(200, "x"); });
    Connect(server.Port(), 1000);
    SetManualMode(true);
    VolumeList list{{true, 9, 0}};
    EXPECT_TRUE(dlg.DownloadList("revisions_v2.txt"));
    EXPECT_EQ(dlg.DownloadVolume(list, 0), DownloadResult::CompletedWithoutTransfer);
    SetManualMode(false);
    EXPECT_TRUE(server.Requests().empty());
}

TEST_F(Drivers, PrefetchConfirmsOneAndFetchesTheNext)
{
    std::filesystem::create_directories(root / "patch");
    const std::string first = PatternBytes(20000, 1), second = PatternBytes(30000, 2), third = PatternBytes(100, 3);
    WriteFile(root / "patch/5.z01", first);
    WriteFile(root / "patch/5.z02", second);
    WriteFile(root / "patch/5.zip", third);
    WriteFile(inst / "5.z01", first);
    NginxServer nginx(root.Path());
    ASSERT_TRUE(nginx.Started());
    Connect(nginx.Port(), 5000);
    dlg.Engine().m_prepared = {{false, 5, 1}, {false, 5, 2}, {true, 5, 0}};
    dlg.Engine().m_plan.m_totalUnits = 3;
    dlg.PrefetchPrepared();
    EXPECT_EQ(ReadFile(inst / "5.z02"), second);
    EXPECT_FALSE(PathExists(inst / "5.zip"));
    const auto log = nginx.AccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].status, 416);
    EXPECT_EQ(log[1].status, 206);
    EXPECT_EQ(dlg.Engine().m_plan.m_doneUnits, 2);
}

TEST_F(Drivers, OutdatedPrepareListFetchesNothing)
{
    WriteFile(inst / "updater.revision.txt", "7");
    dlg.Engine().m_prepared = {{true, 7, 0}, {true, 8, 0}};
    dlg.Engine().m_plan.m_totalUnits = 9;
    dlg.PrefetchPrepared(); // no connection is touched
    EXPECT_EQ(dlg.Engine().m_plan.m_doneUnits, 9);
}
