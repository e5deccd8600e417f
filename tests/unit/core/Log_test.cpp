#include "core/Installation.h"
#include "core/Log.h"
#include "platform/MessageBox.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

TEST(SupportLog, AppendsLinesAndDropsTheOldestPartWhenTooLarge)
{
    testsupport::TempDir dir;
    SetInstallFolder(dir.Path());
    std::string old;
    for (int i = 0; i < 1000; ++i)
        old += "old line " + std::to_string(i) + "\n";
    testsupport::WriteFile(dir / "updater.log", old);
    SetLogLimits(5000, 2000);
    LogPrintf("request GET %s Range: bytes=%d-", "/patch/1.zip", 0);
    LogLine("end: complete");
    SetLogLimits(4u << 20, 1u << 20);

    const std::string log = testsupport::ReadFile(dir / "updater.log");
    EXPECT_LT(log.size(), 2200u);
    EXPECT_EQ(log.find("old line 0\n"), std::string::npos);
    EXPECT_NE(log.find("old line 999\n"), std::string::npos);
    EXPECT_EQ(log.rfind("(older lines dropped)\nold line ", 0), 0u); // whole lines only
    EXPECT_NE(log.find(" request GET /patch/1.zip Range: bytes=0-\n"), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 14), "end: complete\n");
}

TEST(SupportLog, EveryBoxIsLoggedWithItsCodeBeforeItIsShown)
{
    testsupport::TempDir dir;
    SetInstallFolder(dir.Path());
    LogEveryBox();
    std::string logAtShowing;
    platform::SetMessageBoxRouter([&](const std::string&, const std::string&, unsigned) {
        logAtShowing = testsupport::ReadFile(dir / "updater.log");
        return platform::IDOK;
    });
    testing::internal::CaptureStderr();
    platform::MessageBox("The list cannot be read.\n\nrevisions_v2.txt (699)", "", platform::MB_OK);
    platform::MessageBox("Do you want to cancel the update?", "", platform::MB_YESNO);
    testing::internal::GetCapturedStderr();
    platform::SetMessageBoxRouter({});
    platform::SetMessageBoxObserver({});

    EXPECT_NE(logAtShowing.find(" box: Do you want to cancel the update?\n"), std::string::npos) << logAtShowing;
    const std::string log = testsupport::ReadFile(dir / "updater.log");
    EXPECT_NE(log.find(" box: The list cannot be read. / revisions_v2.txt (699)\n"), std::string::npos) << log;
}
