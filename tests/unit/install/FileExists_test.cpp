#include "install/FileExists.h"

#include "tests/support/AppTest.h"

#include <filesystem>

namespace {

using FileExistsTest = apptest::AppTest;

} // namespace

TEST_F(FileExistsTest, FileExistsMatchesWithoutRegardToCase)
{
    std::filesystem::create_directories(File("Data/Sub"));
    Write("Data/Sub/File.IPF", "x");
    struct Case {
        std::string path;
        bool exists;
    } cases[] = {
        {File("data/sub/file.ipf"), true},
        {File("DATA\\SUB\\FILE.IPF"), true},
        {File("data/SUB"), true},
        {File("data/sub/other.ipf"), false},
        {File("nodir/file.ipf"), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FileExists(c.path), c.exists) << c.path;
}

TEST_F(FileExistsTest, FileExistsEndsTheProcessOnOtherFailures)
{
#ifdef _WIN32
    // A folder name Windows refuses (error 123). An overlong name is only
    // missing under wine, and so is a bad name in the last part, which the
    // search takes for a pattern.
    const std::string bad = File("a|b/c");
#else
    const std::string bad = File(std::string(5000, 'n')); // ENAMETOOLONG
#endif
    EXPECT_EXIT(FileExists(bad), testing::ExitedWithCode(1), "\n \\(155\\)\n");
}
