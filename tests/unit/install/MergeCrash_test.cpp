// A merge and the release of its backup, cut off at many points (the process
// killed at the N-th call of a file operation), followed by the recovery of
// the next start: the package is always either the installed one or the
// merged one, whole, and no working copy is left.
#include "install/ApplyResult.h"
#include "install/InstallFiles.h"
#include "install/PackageMerge.h"
#include "InstallFixture.h"
#include "PackageFixture.h"
#include "platform/Kernel.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace {

using installtest::InstallTest;
using installtest::PackageEntries;
namespace fs = std::filesystem;

constexpr const char* kChildVariable = "VH_MERGE_CRASH_FOLDER";

// Run by the test below in a process of its own, under strace.
TEST_F(InstallTest, DISABLED_MergeCrashChild)
{
    const char* folder = std::getenv(kChildVariable);
    ASSERT_NE(folder, nullptr);
    SetInstallFolder(folder);
    ASSERT_TRUE(platform::SetCurrentDirectory(folder));
    ApplyResult result;
    ASSERT_TRUE(MergePackage(m_dlg, std::string(folder) + "pack.ipf", "1.zip ", result)) << result.message;
    // What the application of a volume does next: release the backups.
    ReleaseBackups();
    if (AnyWorkingFile(".arrange"))
        ArrangeWorkingFiles(m_dlg);
}

class MergeCrashTest : public InstallTest {
protected:
    void SetUp() override
    {
        InstallTest::SetUp();
#ifdef _WIN32
        GTEST_SKIP() << "the merge is cut at its Linux system calls (strace)";
#endif
        if (std::system("strace -V > /dev/null 2>&1") != 0)
            GTEST_SKIP() << "strace is not installed";
        PackageEntries installed;
        for (int i = 0; i < 12; ++i)
            installed.push_back({"data/e" + std::to_string(i), testsupport::PatternBytes(20000 + 1000 * i, i), 6});
        PackageEntries source = {{"data/e1", "changed 1"}, {"DATA/E5", testsupport::PatternBytes(30000, 99)},
                                 {"data/e11", ""}, {"new/a", testsupport::PatternBytes(40000, 98)}};
        installtest::MakePackage(m_template / "pack.ipf", installed, 3);
        installtest::MakePackage(m_template / "pack.ipf.source", source, 4);
        m_old = installtest::ReadPackage(m_template / "pack.ipf");

        // The uncut merge, for the new package and the count of each call.
        const std::string folder = Fresh();
        ASSERT_EQ(Child(folder, "-o '" + m_root / "calls.log" + "' -e trace=" + kCalls), 0);
        m_new = installtest::ReadPackage(folder + "pack.ipf");
        ASSERT_NE(m_new, m_old);
        std::ifstream log(m_root / "calls.log");
        for (std::string line; std::getline(log, line);) {
            // "name(args) = result", with "<pid>  " or "[pid <pid>] " in front
            // when the child has threads; "<... name resumed>" lines are not
            // calls of their own.
            const std::size_t open = line.find('(');
            if (open == std::string::npos || line.find("resumed>") != std::string::npos)
                continue;
            const std::size_t blank = line.find_last_of(" ]", open);
            const std::string name = line.substr(blank == std::string::npos ? 0 : blank + 1,
                                                 open - (blank == std::string::npos ? 0 : blank + 1));
            if (!name.empty())
                ++m_calls[name];
        }
    }

    // A copy of the installation before the merge.
    std::string Fresh()
    {
        const std::string folder = m_root / ("run" + std::to_string(m_runs++) + "/");
        fs::create_directories(folder);
        fs::copy_file(m_template / "pack.ipf", folder + "pack.ipf");
        fs::copy_file(m_template / "pack.ipf.source", folder + "pack.ipf.source");
        return folder;
    }

    int Child(const std::string& folder, const std::string& straceOptions)
    {
        // LeakSanitizer cannot run under a tracer.
        const std::string command = std::string(kChildVariable) + "='" + folder +
                                    "' ASAN_OPTIONS=detect_leaks=0 strace -f -qq " + straceOptions +
                                    " '" + platform::GetModuleFileName() +
                                    "' --gtest_also_run_disabled_tests --gtest_filter=InstallTest.DISABLED_MergeCrashChild"
                                    " > /dev/null 2>&1";
        return std::system(command.c_str());
    }

    static constexpr const char* kCalls = "write,pwrite64,rename,renameat,renameat2,link,linkat,unlink,unlinkat,"
                                          "fsync,fdatasync,ftruncate,openat";

    testsupport::TempDir m_template;
    PackageEntries m_old;
    PackageEntries m_new;
    std::map<std::string, int> m_calls;
    int m_runs = 0;
};

TEST_F(MergeCrashTest, EveryCutLeavesTheOldOrTheNewPackage)
{
    int cuts = 0;
    int sawOld = 0;
    int sawNew = 0;
    for (const auto& [call, count] : m_calls) {
        // Every call of the rarer kinds; about 15 points spread over the
        // frequent ones.
        const int step = count <= 15 ? 1 : count / 15;
        for (int n = 1; n <= count; n += step) {
            const std::string folder = Fresh();
            Child(folder, "-o /dev/null -e trace=" + call + " -e inject=" + call + ":signal=KILL:when=" +
                              std::to_string(n));
            ++cuts;
            SetInstallFolder(folder);
            ASSERT_TRUE(platform::SetCurrentDirectory(folder));
            RecoverWorkingFiles(m_dlg);
            const PackageEntries after = installtest::ReadPackage(folder + "pack.ipf");
            ASSERT_TRUE(after == m_old || after == m_new) << call << " #" << n;
            (after == m_old ? sawOld : sawNew) += 1;
            const auto tree = installtest::Tree(folder);
            for (const auto& [name, bytes] : tree)
                EXPECT_TRUE(name == "pack.ipf") << call << " #" << n << " left " << name;
            platform::SetCurrentDirectory(m_root.Path());
            fs::remove_all(folder);
        }
    }
    EXPECT_GT(cuts, 40);
    EXPECT_GT(sawOld, 0);
    EXPECT_GT(sawNew, 0);
    std::string calls;
    for (const auto& [call, count] : m_calls)
        calls += " " + call + "=" + std::to_string(count);
    std::printf("calls:%s; %d cuts: %d old, %d new\n", calls.c_str(), cuts, sawOld, sawNew);
}

} // namespace
