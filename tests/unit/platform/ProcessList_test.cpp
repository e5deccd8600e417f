#include "platform/ProcessList.h"

#include "platform/Path.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#ifdef _WIN32
#include <chrono>
#include <cstdlib>
#include <process.h>
#include <thread>
#else
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

#ifndef _WIN32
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
#else
namespace {

constexpr const char* kWaitVariable = "VH_SNAPSHOT_WAIT_FOR";

// A copy of this test program started with kWaitVariable set is the
// program to be found: it waits for that file (at most 30 s) and ends.
const bool g_waiter = [] {
    const char* file = std::getenv(kWaitVariable);
    if (!file || !*file)
        return false;
    for (int i = 0; i < 3000 && !std::filesystem::exists(file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::_Exit(0);
}();

} // namespace

TEST(ProcessList, NamesRunningExecutablesByTheirFileName)
{
    testsupport::TempDir dir;
    // A name of this test's own: other tests' updaters refuse to run
    // beside a "msnshell.exe".
    const std::string name = "SNAPSHOT" + std::to_string(_getpid()) + ".EXE";
    const std::string program = dir / name;
    const std::string self(_pgmptr);
    std::filesystem::copy_file(self, program);
    const std::string release = dir / "release";
    _putenv_s(kWaitVariable, release.c_str());
    const char* argv[] = {name.c_str(), nullptr};
    const intptr_t child = _spawnv(_P_NOWAIT, program.c_str(), argv);
    _putenv_s(kWaitVariable, "");
    ASSERT_NE(child, -1);

    const auto names = platform::SnapshotProcessNames();
    testsupport::WriteFile(release, "");
    int status = -1;
    _cwait(&status, child, 0);

    ASSERT_TRUE(names.has_value());
    EXPECT_NE(std::find(names->begin(), names->end(), name), names->end());
    const std::string selfName(platform::BaseName(self));
    EXPECT_NE(std::find_if(names->begin(), names->end(),
                           [&](const std::string& n) { return _stricmp(n.c_str(), selfName.c_str()) == 0; }),
              names->end());
    EXPECT_EQ(status, 0);
}
#endif
