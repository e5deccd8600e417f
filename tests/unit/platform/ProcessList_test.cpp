#include "platform/ProcessList.h"

#include "platform/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

TEST(ProcessList, NamesRunningExecutablesByTheirFileName)
{
    testsupport::TempDir dir;
    // A name of this test's own: other tests' updaters refuse to run
    // beside a "msnshell.exe".
    const std::string name = "SNAPSHOT" + std::to_string(getpid()) + ".EXE";
    const std::string program = dir / name;
    std::filesystem::copy_file("/bin/sleep", program);
    std::string arg0 = name, arg1 = "30";
    char* argv[] = {arg0.data(), arg1.data(), nullptr};
    pid_t pid = 0;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, environ), 0);

    const auto names = platform::SnapshotProcessNames();
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);

    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end());
    const std::string self(platform::BaseName(std::filesystem::read_symlink("/proc/self/exe").string()));
    EXPECT_NE(std::find(names->begin(), names->end(), self), names->end());
}
