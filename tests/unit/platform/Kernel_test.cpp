#include "platform/Kernel.h"

#include "platform/LastError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>

TEST(Kernel, ModuleFileNameIsThisProgram)
{
    const std::string path = platform::GetModuleFileName();
    ASSERT_FALSE(path.empty());
#ifdef _WIN32
    // "C:\...\unit_platform.exe": absolute, with its drive.
    ASSERT_GE(path.size(), 3u);
    EXPECT_EQ(path[1], ':');
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::path(path).extension(), ".exe");
#else
    EXPECT_EQ(path.front(), '/');
    EXPECT_TRUE(std::filesystem::equivalent(path, "/proc/self/exe"));
#endif
}

TEST(Kernel, CurrentDirectoryResolvesCaseAndBackslashes)
{
    testsupport::TempDir dir;
    std::filesystem::create_directories(dir / "Game/Data");
    const std::string before = platform::GetCurrentDirectory();
    ASSERT_TRUE(platform::SetCurrentDirectory(dir / "game\\DATA\\"));
    EXPECT_TRUE(std::filesystem::equivalent(platform::GetCurrentDirectory(), dir / "Game/Data"));
    EXPECT_FALSE(platform::SetCurrentDirectory(dir / "none"));
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_PATH_NOT_FOUND);
    ASSERT_TRUE(platform::SetCurrentDirectory(before));
}

TEST(Kernel, TickCountAdvancesAcrossASleep)
{
    const std::uint32_t start = platform::GetTickCount();
    platform::Sleep(20);
    platform::Sleep(0);
    // Unsigned difference: correct across the 32-bit wrap too.
    EXPECT_GE(static_cast<std::uint32_t>(platform::GetTickCount() - start), 20u);
}

TEST(KernelDeathTest, ExitProcessEndsWithTheStatusAndFlushesStandardError)
{
    EXPECT_EXIT(
        {
            std::fputs("last words", stderr);
            platform::ExitProcess(7);
        },
        testing::ExitedWithCode(7), "last words");
}
