// The window side of CUpdaterDlg: the posting operations with their
// last-value filters, the six handlers, and the skin commands that need no
// running update.
#include "core/Installation.h"
#include "platform/MessageQueue.h"
#include "settings/Config.h"
#include "settings/Option.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/TempDir.h"
#include "ui/UpdaterDlg.h"

#include <gtest/gtest.h>

using testsupport::RecordingSkin;

namespace {

class Window : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The install folder is where the option file in the check-box test is read and written.
        SetInstallFolder(dir.Path());
        SetConfigText("Cancel", "Cancel");
        SetConfigText("Update", "Update");
        SetConfigText("Start", "Start");
    }

    // Every queued message, handled in order; their numbers.
    std::vector<unsigned> Pump()
    {
        std::vector<unsigned> numbers;
        platform::MSG msg;
        while (queue.PeekMessage(msg, 0)) {
            // Queued tasks are run but not counted; only window messages go into the returned
            // numbers.
            if (msg.task) {
                msg.task();
                continue;
            }
            numbers.push_back(msg.message);
            // OnMessage must accept every message the dialog posts.
            EXPECT_TRUE(dlg.OnMessage(msg.message, msg.wParam, msg.lParam));
        }
        return numbers;
    }

    testsupport::TempDir dir;
    platform::CMessageQueue queue;
    RecordingSkin skin;
    // Declared after skin and queue, which the dialog refers to, so both exist first.
    CUpdaterDlg dlg{skin, queue};
};

} // namespace

// The filter compares against the last posted value only: 5, 5, 7, 5 posts three messages, and the
// skin ends on 5.
TEST_F(Window, EqualConsecutiveValuesArePostedOnce)
{
    dlg.PostFilePercent(5);
    dlg.PostFilePercent(5);
    dlg.PostFilePercent(7);
    dlg.PostFilePercent(5);
    EXPECT_EQ(Pump().size(), 3u);
    EXPECT_EQ(skin.variables["p2"], "5%");
    EXPECT_EQ(skin.frames["pm2"], 5);

    dlg.PostTotalPercent(40);
    dlg.PostTotalPercent(40);
    EXPECT_EQ(Pump(), std::vector<unsigned>{WM_UPDATER_TOTAL_PERCENT});
    EXPECT_EQ(skin.variables["p1"], "40%");
    EXPECT_EQ(skin.frames["pm1"], 40);
}

// Trace: (0,500,0) posts bytes. (0,10,1) has the same last value 0 and posts nothing. (3,10,1) is
// held in the queue, (4,10,2) is remembered but not posted, and (4,10,1) equals that 4. So one
// count message shows 3/10.
TEST_F(Window, BytesAndCountShareOneLastValue)
{
    dlg.PostFileProgress(0, 500, 0);
    dlg.PostFileProgress(0, 10, 1);
    EXPECT_EQ(Pump(), std::vector<unsigned>{WM_UPDATER_FILE_BYTES});
    dlg.PostFileProgress(3, 10, 1);
    dlg.PostFileProgress(4, 10, 2); // no such mode: remembered, nothing posted
    dlg.PostFileProgress(4, 10, 1);
    EXPECT_EQ(Pump(), std::vector<unsigned>{WM_UPDATER_FILE_COUNT});
    EXPECT_EQ(skin.variables["p2"], "3/10");
}

// Total 0 shows 0, and 1/3 shows the truncated 33. 0xFFFFFFFF done times 100 does not fit 32 bits,
// so the result must still be 100.
TEST_F(Window, PercentOfIsZeroForZeroAndUsesSixtyFourBits)
{
    const struct {
        std::uint64_t done, total;
        std::int32_t shown;
    } cases[] = {{0, 100, 0}, {50, 0, 0}, {50, 200, 25}, {0xFFFFFFFFull, 0xFFFFFFFFull, 100}, {1, 3, 33}};
    for (const auto& c : cases) {
        // -1 resets the last value, so the percent that follows always differs from it and is
        // posted.
        dlg.PostFilePercent(-1);
        Pump();
        dlg.PostFilePercentOf(c.done, c.total);
        Pump();
        EXPECT_EQ(skin.frames["pm2"], c.shown) << c.done << "/" << c.total;
    }
}

// Bytes are divided by 1000 and shown with three decimals; the cast passes a negative count's bit
// pattern through the unsigned argument.
TEST_F(Window, ByteTextsInKilobytesOfThousand)
{
    const struct {
        std::int32_t done, total;
        const char* text;
    } cases[] = {
        {0, 0, "0.000KB/0.000KB"},
        {1200000, 2400000, "1200.000KB/2400.000KB"},
        {-2147483647 - 1, 100, "-2147483.750KB/0.100KB"},
    };
    for (const auto& c : cases) {
        dlg.OnFileBytes(static_cast<std::uint32_t>(c.done), c.total);
        EXPECT_EQ(skin.variables["p2"], c.text);
    }
}

TEST_F(Window, StatusWithAndWithoutDetail)
{
    // A detail is quoted after the status text.
    dlg.SetStatus("Downloading", "12.z01");
    Pump();
    EXPECT_EQ(skin.variables["status"], "Downloading '12.z01'");
    // An empty detail equals none, so the second call is filtered and only one message reaches the
    // skin.
    dlg.SetStatus("Complete");
    dlg.SetStatus("Complete", "");
    EXPECT_EQ(Pump().size(), 1u);
    EXPECT_EQ(skin.variables["status"], "Complete");
}

TEST_F(Window, StatusMessageShowsTheLatestText)
{
    // Both messages are delivered, and the skin keeps the text of the last one.
    dlg.PostStatus("first");
    dlg.PostStatus("second");
    const auto numbers = Pump();
    EXPECT_EQ(numbers.size(), 2u);
    EXPECT_EQ(skin.variables["status"], "second");
}

TEST_F(Window, ButtonTextGoesToAllThreeStatesAndIsAlwaysPosted)
{
    std::string text = "Cancel";
    // Button texts are not filtered, and each post carries its own copy: changing text afterwards
    // does not change what is shown.
    dlg.PostButtonText(text);
    dlg.PostButtonText(text);
    text = "changed after posting";
    EXPECT_EQ(Pump().size(), 2u);
    EXPECT_EQ(skin.variables["Btn_Up_Text"], "Cancel");
    EXPECT_EQ(skin.variables["Btn_Over_Text"], "Cancel");
    EXPECT_EQ(skin.variables["Btn_Down_Text"], "Cancel");
}

TEST_F(Window, CheckBoxCommandsSaveAndMoveTheirClips)
{
    // Both options start off in the saved file.
    testsupport::WriteFile(dir / "updater.option.xml", "\r\r\n<Option DirectlyRun=\"0\" WindowMode=\"0\" />");
    dlg.OnFSCommand("startdirect", {});
    // A repeated command keeps the option on rather than toggling it.
    dlg.OnFSCommand("startdirect", {});
    EXPECT_TRUE(Options().DirectlyRun);
    EXPECT_EQ(skin.frames["startdirect"], 1);
    // The command moves the windowmode clip and saves WindowMode="1" in the file.
    dlg.OnFSCommand("startwindow", {});
    EXPECT_EQ(skin.frames["windowmode"], 1);
    EXPECT_NE(testsupport::ReadFile(dir / "updater.option.xml").find("WindowMode=\"1\""), std::string::npos);
    dlg.OnFSCommand("donotstartwindow", {});
    dlg.OnFSCommand("donotstartdirect", {});
    EXPECT_FALSE(Options().DirectlyRun);
    EXPECT_FALSE(Options().WindowMode);
    EXPECT_EQ(skin.frames["windowmode"], 0);
    dlg.OnFSCommand("STARTDIRECT", {}); // commands are case-sensitive
    EXPECT_FALSE(Options().DirectlyRun);
}

TEST_F(Window, MainButtonDoesNothingForOtherTextsOrAnIdleCancel)
{
    skin.variables["Btn_Up_Text"] = "Cancel";
    // Cancel with no run active posts nothing; a text that is not a known button text does nothing
    // either.
    dlg.OnFSCommand("Btn", {}); // no run active: nothing
    skin.variables["Btn_Up_Text"] = "something else";
    dlg.OnFSCommand("Btn", {});
    EXPECT_TRUE(Pump().empty());
    EXPECT_FALSE(dlg.IsRunning());
}
