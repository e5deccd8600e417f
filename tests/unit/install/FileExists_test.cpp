#include "install/FileExists.h"

#include "tests/support/AppTest.h"
#include "tests/support/Host.h"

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
    // A name Windows refuses (error 123). wine answers every refused name
    // as a missing file (2), so the failure cannot be provoked there.
    if (testsupport::UnderWine())
        GTEST_SKIP() << "wine reports a refused name as a missing file";
    const std::string bad = File("a|b");
#else
    const std::string bad = File(std::string(5000, 'n')); // ENAMETOOLONG
#endif
    EXPECT_EXIT(FileExists(bad), testing::ExitedWithCode(1), "\n \\(155\\)\n");
}
