#include "platform/LastError.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <thread>

TEST(LastError, MapsErrnoToTheCodesCallersTest)
{
    struct Case {
        int err;
        bool pathMissing;
        std::uint32_t code;
    } cases[] = {
        {ENOENT, false, platform::ERROR_FILE_NOT_FOUND},
        {ENOENT, true, platform::ERROR_PATH_NOT_FOUND},
        {ENOTDIR, false, platform::ERROR_PATH_NOT_FOUND},
        {EACCES, false, platform::ERROR_ACCESS_DENIED},
        {EPERM, false, platform::ERROR_ACCESS_DENIED},
        {EEXIST, false, platform::ERROR_ALREADY_EXISTS},
        {ENOSPC, false, platform::ERROR_DISK_FULL},
        {EROFS, false, platform::ERROR_WRITE_PROTECT},
        {ENOTEMPTY, false, platform::ERROR_DIR_NOT_EMPTY},
    };
    for (const auto& c : cases) {
        platform::SetLastErrorFromErrno(c.err, c.pathMissing);
        EXPECT_EQ(platform::GetLastError(), c.code) << c.err;
        // The text is the system's description of the original error.
        EXPECT_EQ(platform::GetLastErrorText(), std::strerror(c.err));
    }
}

TEST(LastError, IsPerThreadAndKeepsAGivenText)
{
    platform::SetLastError(platform::ERROR_INTERNET_TIMEOUT, "timed out after 5000 ms");
    std::thread([] {
        EXPECT_EQ(platform::GetLastError(), platform::ERROR_SUCCESS);
        platform::SetLastError(platform::ERROR_NO_MORE_FILES);
    }).join();
    EXPECT_EQ(platform::GetLastError(), platform::ERROR_INTERNET_TIMEOUT);
    EXPECT_EQ(platform::GetLastErrorText(), "timed out after 5000 ms");
    platform::SetLastError(platform::ERROR_NO_MORE_FILES);
    EXPECT_EQ(platform::GetLastErrorText(), platform::ErrorText(platform::ERROR_NO_MORE_FILES));
    EXPECT_FALSE(platform::ErrorText(987654).empty());
}
