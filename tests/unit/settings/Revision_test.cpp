#include "settings/Revision.h"

#include "tests/support/AppTest.h"

#include <filesystem>
#include <limits>

using apptest::BoxPattern;

namespace {

class RevisionTest : public apptest::AppTest {
protected:
    void SetUp() override
    {
        AppTest::SetUp();
        SetConfigText("UpdaterRevisionTxtNotExist", "Revision record unusable");
    }
};

} // namespace

TEST_F(RevisionTest, ReadsTheLeadingNumberOfTheFirstLine)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::int32_t revision;
        std::string after; // the file afterwards
    } cases[] = {
        {"empty", "", 0, "0"},
        {"number with line end", "1234\r\n", 1234, "1234\r\n"},
        {"blanks and letters", "  42abc", 42, "  42abc"},
        {"only letters", "abc", 0, "abc"},
        {"empty first line", "\n57", 0, "\n57"},
        {"negative", "-17", -17, "-17"},
        {"plus sign", "+8", 8, "+8"},
        {"too large", "99999999999", std::numeric_limits<std::int32_t>::max(), "99999999999"},
        {"too small", "-99999999999", std::numeric_limits<std::int32_t>::min(), "-99999999999"},
        {"long first line", std::string(10000, '7'), std::numeric_limits<std::int32_t>::max(), std::string(10000, '7')},
    };
    for (const auto& c : cases) {
        Write("updater.revision.txt", c.bytes);
        EXPECT_EQ(ReadRevision(), c.revision) << c.name;
        EXPECT_EQ(Read("updater.revision.txt"), c.after) << c.name;
    }
}

TEST_F(RevisionTest, AMissingRecordIsCreatedWithZero)
{
    EXPECT_EQ(ReadRevision(), 0);
    EXPECT_EQ(Read("updater.revision.txt"), "0");
}

TEST_F(RevisionTest, WriteReplacesTheRecordWithoutALineEnd)
{
    Write("updater.revision.txt", "123456789\r\n");
    WriteRevision(57);
    EXPECT_EQ(Read("updater.revision.txt"), "57");
    EXPECT_EQ(ReadRevision(), 57);
    WriteRevision(-3);
    EXPECT_EQ(Read("updater.revision.txt"), "-3");
}

TEST_F(RevisionTest, WriteNeverLeavesAnEmptyRecordOrAFileBeside)
{
    Write("updater.revision.txt", "11");
    // What a process killed before its rename left behind.
    Write("updater.revision.txt.new", "");
    WriteRevision(12);
    EXPECT_EQ(Read("updater.revision.txt"), "12");
    EXPECT_FALSE(std::filesystem::exists(File("updater.revision.txt.new")));
    EXPECT_EQ(ReadRevision(), 12);
}

TEST_F(RevisionTest, FileErrorsEndTheProcessWithTheirCodes)
{
    Write("updater.revision.txt", "5");
    std::filesystem::permissions(File("updater.revision.txt"), std::filesystem::perms::owner_read);
    EXPECT_EXIT(ReadRevision(), testing::ExitedWithCode(1), BoxPattern("Revision record unusable", 14));
    EXPECT_EXIT(WriteRevision(6), testing::ExitedWithCode(1), BoxPattern("Revision record unusable", 33));
    EXPECT_EQ(Read("updater.revision.txt"), "5");
}

TEST_F(RevisionTest, AFolderInItsPlaceCannotBeOpened)
{
    std::filesystem::create_directory(File("updater.revision.txt"));
    EXPECT_EXIT(ReadRevision(), testing::ExitedWithCode(1), BoxPattern("Revision record unusable", 14));
    EXPECT_EXIT(WriteRevision(1), testing::ExitedWithCode(1), BoxPattern("Revision record unusable", 33));
}

TEST_F(RevisionTest, ReadAndWriteErrorsShowTheFileErrorFirst)
{
    // Reading this process's memory at offset 0 fails with an I/O error.
    if (!testsupport::MakeSymlink("/proc/self/mem", File("updater.revision.txt")))
        GTEST_SKIP() << "no symbolic links here";
    EXPECT_EXIT(ReadRevision(), testing::ExitedWithCode(1),
                "updater\\.revision\\.txt.*\n(.*\n)*Revision record unusable \\(23\\)");
    std::filesystem::remove(File("updater.revision.txt"));
    if (std::filesystem::exists("/dev/full")) {
        Write("updater.revision.txt", "5");
        // The new record is written beside the old one first.
        ASSERT_TRUE(testsupport::MakeSymlink("/dev/full", File("updater.revision.txt.new")));
        EXPECT_EXIT(WriteRevision(1), testing::ExitedWithCode(1),
                    "disk is full.*\n(.*\n)*Revision record unusable \\(41\\)");
    }
}
