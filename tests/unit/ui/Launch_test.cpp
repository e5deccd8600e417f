// Starting programs: the command line split as Windows splits it, the
// program started in its working folder, failures as results of 32 or less.
#include "core/Installation.h"
#include "platform/MessageQueue.h"
#include "platform/Shell.h"
#include "settings/Config.h"
#include "settings/Option.h"
#include "tests/support/RecordingSkin.h"
#include "tests/support/TempDir.h"
#include "ui/UpdaterDlg.h"

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <sstream>
#include <filesystem>
#include <thread>

using testsupport::TempDir;

namespace {

bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 500 && !testsupport::PathExists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return testsupport::PathExists(path);
}

#ifdef _WIN32
constexpr const char* kRecordVariable = "VH_LAUNCH_RECORD_TO";

// A copy of this test program started while kRecordVariable names a file
// is the program started: it writes its arguments (one per line) and its
// working folder there, and ends.
const bool g_recorder = [] {
    const char* marker = std::getenv(kRecordVariable);
    if (!marker || !*marker)
        return false;
    std::string text;
    for (int i = 1; i < __argc; ++i)
        text += std::string(__argv[i]) + "\n";
    text += std::filesystem::current_path().string() + "\n";
    testsupport::WriteFile(std::string(marker) + ".tmp", text);
    std::filesystem::rename(std::string(marker) + ".tmp", marker);
    std::_Exit(0);
}();
#endif

// A program that writes its arguments (one per line) and working folder to
// marker, for as long as the object lives.
class CRecorder {
public:
    CRecorder(const std::string& path, const std::string& marker)
    {
#ifdef _WIN32
        std::filesystem::copy_file(_pgmptr, path);
        _putenv_s(kRecordVariable, marker.c_str());
#else
        testsupport::WriteFile(path, "#!/bin/sh\n{ for a in \"$@\"; do printf '%s\\n' \"$a\"; done; pwd; } > " + marker
                                         + ".tmp\nmv " + marker + ".tmp " + marker + "\n");
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
#endif
    }
    ~CRecorder()
    {
#ifdef _WIN32
        _putenv_s(kRecordVariable, "");
#endif
    }
    CRecorder(const CRecorder&) = delete;
    CRecorder& operator=(const CRecorder&) = delete;
};

// The recorded arguments and then the working folder, which must be folder
// (on Windows without regard to letter case, as the system names it).
void ExpectRecorded(const std::string& marker, const std::string& arguments, const std::filesystem::path& folder)
{
    const std::string recorded = testsupport::ReadFile(marker);
    ASSERT_EQ(recorded.substr(0, arguments.size()), arguments) << recorded;
    std::string started = recorded.substr(arguments.size());
    std::string expected = std::filesystem::canonical(folder).string() + "\n";
#ifdef _WIN32
    for (std::string* text : {&started, &expected})
        for (char& c : *text)
            c = c == '/' ? '\\' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
#endif
    EXPECT_EQ(started, expected);
}

} // namespace

TEST(SplitCommandLine, AsWindowsSplitsIt)
{
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"", V{}},
        {"-SERVICE -WINDOWMODE 1", V{"-SERVICE", "-WINDOWMODE", "1"}},
        {"  a\t b  ", V{"a", "b"}},
        {"\"a b\" c", V{"a b", "c"}},
        {"a\\\\\\\"b", V{"a\\\"b"}},
        {"a\\\\\"b c\"", V{"a\\b c"}},
        {"a\\b", V{"a\\b"}},
        {"\"a\"\"b\"", V{"a\"b"}},
        {"\"\"", V{""}},
        {"; rm -rf / $(x)", V{";", "rm", "-rf", "/", "$(x)"}},
    };
    for (const auto& [line, args] : cases)
        EXPECT_EQ(platform::SplitCommandLine(line), args) << line;
}

TEST(ShellExecute, StartsProgramWithArgumentsInItsFolder)
{
    TempDir dir;
    std::filesystem::create_directories(dir / "Release");
    const CRecorder recorder(dir / "Release/tool", dir / "marker");
    // Names are matched without regard to case, as on the game's system.
    const auto r = platform::ShellExecute("open", dir / "release/TOOL", "one \"two three\" $HOME", dir / "release/",
                                          platform::SW_SHOWNORMAL);
    EXPECT_GT(r, 32);
    ASSERT_TRUE(WaitForFile(dir / "marker"));
    ExpectRecorded(dir / "marker", "one\ntwo three\n$HOME\n", dir / "Release");
}

#ifndef _WIN32 // sessions and signal dispositions are POSIX's
TEST(ShellExecute, TheProgramLeadsASessionOfItsOwnWithDefaultSignals)
{
    TempDir dir;
    // Its process id, its session and the dispositions it was given (the
    // fields pid, session and SigIgn of /proc/self/stat and status).
    testsupport::WriteFile(dir / "tool", "#!/bin/sh\nread -r pid comm state ppid pgrp session rest < /proc/$$/stat\n"
                                         "ignored=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/$$/status)\n"
                                         "echo \"$pid $session $ignored\" > " + (dir / "marker.tmp") + "\nmv " +
                                         (dir / "marker.tmp") + " " + (dir / "marker") + "\n");
    std::filesystem::permissions(dir / "tool", std::filesystem::perms::owner_all);
    // The updater ignores SIGPIPE for itself; what it starts must not.
    std::signal(SIGPIPE, SIG_IGN);
    EXPECT_GT(platform::ShellExecute("open", dir / "tool", "", dir.Path(), platform::SW_SHOWNORMAL), 32);
    std::signal(SIGPIPE, SIG_DFL);
    ASSERT_TRUE(WaitForFile(dir / "marker"));
    std::istringstream fields(testsupport::ReadFile(dir / "marker"));
    long pid = 0, session = 0;
    std::string ignored;
    fields >> pid >> session >> ignored;
    EXPECT_EQ(session, pid); // a session leader: a terminal's hangup never reaches it
    const unsigned long long mask = std::stoull(ignored, nullptr, 16);
    EXPECT_EQ(mask & (1ull << (SIGPIPE - 1)), 0u) << ignored;
}
#endif

TEST(ShellExecute, FailuresAreSmallResults)
{
    TempDir dir;
    EXPECT_EQ(platform::ShellExecute("open", dir / "missing.exe", "", dir.Path(), 1), 2);
    testsupport::WriteFile(dir / "data.exe", "MZ not a program here");
    EXPECT_LE(platform::ShellExecute("open", dir / "data.exe", "", dir.Path(), 1), 32);
    EXPECT_LE(platform::ShellExecute("open", dir.Path(), "", dir.Path(), 1), 32);
}

TEST(RunGame, StartsReleaseVhExeWithWindowMode)
{
    TempDir dir;
    SetInstallFolder(dir.Path());
    std::filesystem::create_directories(dir / "release");
    const CRecorder recorder(dir / "release/vh.exe", dir / "marker");
    Options().WindowMode = true;
    platform::CMessageQueue queue;
    testsupport::RecordingSkin skin;
    CUpdaterDlg dlg(skin, queue);
    dlg.RunGame();
    Options().WindowMode = false;
    ASSERT_TRUE(WaitForFile(dir / "marker"));
    ExpectRecorded(dir / "marker", "-SERVICE\n-WINDOWMODE\n1\n", dir / "release");
}

TEST(RunGameDeathTest, MissingGameEndsWith314)
{
    TempDir dir;
    SetInstallFolder(dir.Path());
    SetConfigText("CannotRunVh_exe", "The game cannot be started.");
    platform::CMessageQueue queue;
    testsupport::RecordingSkin skin;
    CUpdaterDlg dlg(skin, queue);
    EXPECT_DEATH(dlg.RunGame(), "The game cannot be started. \\(314\\)");
}
