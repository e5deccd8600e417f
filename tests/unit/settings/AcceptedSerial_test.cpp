#include "settings/AcceptedSerial.h"

#include "core/Installation.h"
#include "tests/support/AppTest.h"

#include <filesystem>

namespace {

using AcceptedSerialTest = apptest::AppTest;

} // namespace

TEST_F(AcceptedSerialTest, ReadsOnlyADecimalNumberAndElseStartsFromZero)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::uint64_t serial;
    } cases[] = {
        {"as written", "42", 42},
        {"the largest", "18446744073709551615", UINT64_MAX},
        {"past the largest", "18446744073709551616", 0},
        {"empty", "", 0},
        {"letters after", "42abc", 0},
        {"signed", "-1", 0},
        {"a line end", "42\n", 42},
    };
    EXPECT_EQ(ReadAcceptedSerial(), 0u) << "missing";
    for (const auto& c : cases) {
        Write("updater.serial.txt", c.bytes);
        EXPECT_EQ(ReadAcceptedSerial(), c.serial) << c.name;
    }
}

TEST_F(AcceptedSerialTest, WriteReplacesTheRecordAndLeavesNothingBeside)
{
    Write("updater.serial.txt", "garbage of another day\r\n");
    ASSERT_TRUE(WriteAcceptedSerial(7));
    EXPECT_EQ(Read("updater.serial.txt"), "7");
    EXPECT_EQ(ReadAcceptedSerial(), 7u);
    ASSERT_TRUE(WriteAcceptedSerial(UINT64_MAX));
    EXPECT_EQ(ReadAcceptedSerial(), UINT64_MAX);
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(InstallFolder()) / "updater.serial.txt.new"));
}
