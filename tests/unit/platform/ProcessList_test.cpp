#include "platform/ProcessList.h"

#include "platform/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

TEST(ProcessList, NamesRunningExecutablesByTheirFileName)
{
    testsupport::TempDir dir;
    const std::string program = dir / "MSNSHELL.EXE";
    std::filesystem::copy_file("/bin/sleep", program);
    char arg0[] = "MSNSHELL.EXE";
    char arg1[] = "30";
    char* argv[] = {arg0, arg1, nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto names = platform::SnapshotProcessNames();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), "MSNSHELL.EXE"), names->end());
    const std::string self(platform::BaseName(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_NE(std::find(names->begin(), names->end(), self), names->end());
}
