// The handover switch: release/patch/patch.ini read as the INI reader of the
// platform reads integers.
#include "platform/Ini.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

// Each row writes patch.ini, or no file for a null row, and reads Run from section SelfPatch with
// default 0. Section and key match in any case, and blanks around names and values are passed
// over. Leading digits are read, so '  12abc' gives 12, and -1 wraps to the largest unsigned
// value. A key before the section or commented out gives the default. 'Running' is a different
// key, and the first Run in the section wins.
TEST(SelfPatchSwitch, IniIntegerTable)
{
    const struct {
        const char* content; // nullptr: no file
        std::uint32_t value;
    } cases[] = {
        {nullptr, 0},
        {"", 0},
        {"[SelfPatch]\r\nRun=1\r\n", 1},
        {"[selfpatch]\nRUN = 1\n", 1},
        {"[SelfPatch]\nRun=0\n", 0},
        {"[SelfPatch]\nRun=yes\n", 0},
        {"[SelfPatch]\nRun=\n", 0},
        {"[SelfPatch]\nRun=  12abc\n", 12},
        {"[SelfPatch]\nRun=-1\n", 0xFFFFFFFFu},
        {"[Other]\nRun=1\n", 0},
        {"Run=1\n[SelfPatch]\n", 0},
        {"[SelfPatch]\n; Run=1\n", 0},
        {"[Other]\nRun=1\n[ SelfPatch ]\nRunning=3\nRun=4\nRun=5\n", 4},
    };
    for (const auto& c : cases) {
        testsupport::TempDir dir;
        if (c.content)
            testsupport::WriteFile(dir / "patch.ini", c.content);
        EXPECT_EQ(platform::GetPrivateProfileInt("SelfPatch", "Run", 0, dir / "patch.ini"), c.value)
            << (c.content ? c.content : "(no file)");
    }
}

// A missing file yields the caller's default 7. A file written as PATCH.INI is still found through
// the lower-case path.
TEST(SelfPatchSwitch, DefaultWhenMissingAndCaseInsensitivePath)
{
    testsupport::TempDir dir;
    EXPECT_EQ(platform::GetPrivateProfileInt("SelfPatch", "Run", 7, dir / "patch.ini"), 7u);
    testsupport::WriteFile(dir / "PATCH.INI", "[SelfPatch]\nRun=2\n");
    EXPECT_EQ(platform::GetPrivateProfileInt("SelfPatch", "Run", 7, dir / "patch.ini"), 2u);
}
