/*
 * Checks what a CProgress task writes on standard error when the log gets plain lines, when a
 * terminal gets its line redrawn, and when quiet. The quiet and redraw switches are static, so
 * TearDown resets both after each test.
 */
#include "tools/vhpatch/Progress.h"

#include <gtest/gtest.h>

#include <string>

using namespace vhpatch;

namespace {

// What one task writes on standard error, advanced in many steps.
std::string Shown(bool redraw, bool finish)
{
    CProgress::SetRedraw(redraw);
    testing::internal::CaptureStderr();
    {
        // Fifty steps of 5000 cover only half of 500000 bytes (244.1 of 488.3 KiB, 50%). Finish is
        // what brings the line to 100%, and a task destroyed without it is reported as not
        // finished.
        CProgress progress("packing", 500000, true);
        for (int i = 0; i < 50; ++i)
            progress.Advance(5000);
        if (finish)
            progress.Finish();
    }
    return testing::internal::GetCapturedStderr();
}

class ProgressTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        CProgress::SetQuiet(false);
        CProgress::SetRedraw(false);
    }
};

} // namespace

TEST_F(ProgressTest, ALogGetsOneLinePerTaskAndNoCarriageReturn)
{
    EXPECT_EQ(Shown(false, true), "packing: 488.3 KiB of 488.3 KiB (100%)\n");
    EXPECT_EQ(Shown(false, false), "packing: 244.1 KiB of 488.3 KiB (50%), not finished\n");
}

TEST_F(ProgressTest, ATerminalGetsItsLineRewrittenAndEnded)
{
    const std::string shown = Shown(true, true);
    // Each redraw begins with a carriage return, and the first shows 0 B done.
    EXPECT_EQ(shown.rfind("\rpacking: 0 B of 488.3 KiB (0%)", 0), 0u) << shown;
    EXPECT_NE(shown.find("\rpacking: 488.3 KiB of 488.3 KiB (100%)\n"), std::string::npos) << shown;
    // The only newline is the one that ends the finished line.
    EXPECT_EQ(shown.find('\n'), shown.size() - 1) << shown;
}

TEST_F(ProgressTest, QuietShowsNothing)
{
    CProgress::SetQuiet(true);
    for (const bool redraw : {false, true}) {
        EXPECT_EQ(Shown(redraw, true), "");
        EXPECT_EQ(Shown(redraw, false), "");
    }
}
