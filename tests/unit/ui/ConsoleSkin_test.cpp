/*
 * Tests CConsoleSkin writing one text line per visible change to a FILE, plus how typed keys map
 * to skin commands. Variables print as "name: value", the button text once as "button:", and
 * frames as "frame: clip n", each only when the value differs from the last one shown. Progress
 * texts are thinned, and Flush forces out the last value held back. The LineMode fixture hands the
 * skin a FILE on out.txt in a temporary folder, and Output flushes that FILE before reading the
 * file back.
 */
#include "platform/MessageQueue.h"
#include "tests/support/TempDir.h"
#include "ui/ConsoleSkin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>

namespace {

class LineMode : public ::testing::Test {
protected:
    std::string Output()
    {
        // The skin writes through the FILE's buffer, so the bytes reach the file only after a
        // flush.
        std::fflush(file);
        return testsupport::ReadFile(dir / "out.txt");
    }
    testsupport::TempDir dir;
    std::FILE* file = std::fopen((dir / "out.txt").c_str(), "wb"); // the bytes written, on Windows too
    platform::CMessageQueue queue;
    // Members are built in declaration order, so the folder, the FILE and the queue exist before
    // the skin that uses them.
    CConsoleSkin skin{queue, file, true, false};
    void TearDown() override { std::fclose(file); }
};

} // namespace

TEST_F(LineMode, OneLinePerChange)
{
    // An empty status, repeated values, Btn_Over_Text and OptionText_Up print nothing; Btn_Up_Text
    // prints as "button:".
    skin.SetVariable("status", "");
    skin.SetVariable("status", "Checking");
    skin.SetVariable("status", "Checking");
    skin.SetVariable("Btn_Up_Text", "Cancel");
    skin.SetVariable("Btn_Over_Text", "Cancel");
    skin.SetVariable("OptionText_Up", "Option");
    skin.TGotoFrame("pm1", 0);
    skin.TGotoFrame("pm1", 0);
    skin.TGotoFrame("pm1", 3);
    EXPECT_EQ(Output(), "status: Checking\nbutton: Cancel\nframe: pm1 0\nframe: pm1 3\n");
    EXPECT_EQ(skin.GetVariable("Btn_Up_Text"), "Cancel");
    EXPECT_TRUE(skin.CloseWhenIdle());
}

TEST_F(LineMode, BarTextsAreThinnedButTheLastValueComesOut)
{
    // 101 updates of p2 must give fewer than 10 lines, but the first and last values still appear.
    for (int i = 0; i <= 100; ++i)
        skin.SetVariable("p2", std::to_string(i) + "%");
    skin.SetVariable("p1", "50%");
    // Without Flush the thinned last values would still be held back.
    skin.Flush();
    const std::string out = Output();
    EXPECT_LT(std::count(out.begin(), out.end(), '\n'), 10);
    EXPECT_NE(out.find("p2: 0%\n"), std::string::npos);
    EXPECT_NE(out.find("p2: 100%\n"), std::string::npos);
    EXPECT_NE(out.find("p1: 50%\n"), std::string::npos);
}

TEST_F(LineMode, TypedKeysMapToCommands)
{
    EXPECT_EQ(skin.CommandForInput(""), "Btn");
    EXPECT_EQ(skin.CommandForInput("q"), "close");
    EXPECT_EQ(skin.CommandForInput("o"), "option");
    EXPECT_EQ(skin.CommandForInput("h"), "home");
    EXPECT_EQ(skin.CommandForInput("d"), "startdirect");
    // Once the startdirect clip shows frame 1, "d" switches the option off instead.
    skin.TGotoFrame("startdirect", 1);
    EXPECT_EQ(skin.CommandForInput("d"), "donotstartdirect");
    EXPECT_EQ(skin.CommandForInput("w"), "startwindow");
    EXPECT_EQ(skin.CommandForInput("x"), "");
}
