// The updater's start-up seen from outside: boxes on standard error, exit
// statuses and the files left in the installation folder.
#include "Process.h"

#include "platform/NamedMutex.h"
#include "tests/support/HttpClient.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using startup::RunOptions;
using testsupport::ReadFile;
using testsupport::WriteFile;

namespace {

const std::string kManualText = "\xEC\x88\x98\xEB\x8F\x99\xEC\x9C\xBC\xEB\xA1\x9C \xEA\xB0\xB1\xEC\x8B\xA0"
                                "\xED\x95\xA9\xEB\x8B\x88\xEB\x8B\xA4";
const std::string kOptionsWritten = "\r\r\n<Option DirectlyRun=\"0\" WindowMode=\"0\" />";

std::string Resource(const std::string& name) { return ReadFile(std::string(VH_SOURCE_DIR) + "/res/" + name); }

struct RunResult {
    int status = -1;
    std::string err;
};

// An installation folder with the updater and its configuration, a patch
// server with nothing to install, a separate current directory and a
// runtime folder of the test's own (where the single-instance mutex lives).
class Startup : public testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::create_directories(m_root / "server/patch");
        WriteFile(m_root / "server/patch/revisions_v2.txt", "");
        WriteFile(m_root / "server/patch/prepare_revision_v2.txt", "");
        std::filesystem::create_directories(m_root / "elsewhere");
        std::filesystem::create_directories(m_root / "runtime");
        std::filesystem::permissions(m_root / "runtime", std::filesystem::perms::owner_all);
        ASSERT_TRUE(m_server.Started());
        Install();
    }

    // A fresh installation folder.
    void Install()
    {
        std::filesystem::remove_all(m_root / "Game");
        std::filesystem::create_directories(m_root / "Game");
        ASSERT_TRUE(testsupport::CopyExecutable(VH_UPDATER, Game("vhupdater")));
        WriteConfig(Resource("updater.config.xml"));
        // Manual mode works with the lists already present.
        WriteFile(Game("revisions_v2.txt"), "");
        WriteFile(Game("prepare_revision_v2.txt"), "");
    }

    // The configuration, with the address of our patch server.
    void WriteConfig(std::string xml) const
    {
        const std::string shipped = "http://127.0.0.1:8080/patch/";
        const std::size_t at = xml.find(shipped);
        if (at != std::string::npos)
            xml.replace(at, shipped.size(), m_server.Url("patch/"));
        WriteFile(Game("updater.config.xml"), xml);
    }

    std::string Game(const std::string& name) const { return m_root / ("Game/" + name); }

    std::vector<std::string> Environment() const
    {
        return {"XDG_RUNTIME_DIR=" + (m_root / "runtime"), "LC_ALL=C.UTF-8", "LANG=C.UTF-8", "DISPLAY=",
                "WAYLAND_DISPLAY="};
    }

    RunOptions Options(std::vector<std::string> args) const
    {
        args.push_back("--console");
        return RunOptions{args, m_root / "elsewhere", Environment()};
    }

    RunResult Start(std::vector<std::string> args = {}) const
    {
        std::vector<std::string> argv{Game("vhupdater")};
        argv.insert(argv.end(), args.begin(), args.end());
        argv.push_back("--console");
        const testsupport::ProgramResult result =
            testsupport::RunProgram(argv, m_root / "elsewhere", 60000, "/dev/null", Environment());
        EXPECT_FALSE(result.timedOut) << result.err;
        return RunResult{result.exitCode, result.err};
    }

    testsupport::TempDir m_root;
    testsupport::NginxServer m_server{m_root / "server"};
};

// A copy of sleep under a name of our choosing, ended with the object.
class CNamedSleeper {
public:
    explicit CNamedSleeper(const std::string& path)
    {
        std::filesystem::copy_file("/bin/sleep", path);
        std::string arg0 = path, arg1 = "60";
        char* argv[] = {arg0.data(), arg1.data(), nullptr};
        if (posix_spawn(&m_pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
            m_pid = -1;
    }
    ~CNamedSleeper()
    {
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

std::string BlockedName() { return "msnshell" + std::to_string(getpid()) + ".exe"; }

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

} // namespace

TEST_F(Startup, ANormalStartEndsWithZeroAndCreatesTheOptionsFile)
{
    const RunResult result = Start();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(Game("updater.option.xml")), kOptionsWritten);
    // Its files are those of its own folder, whatever the current directory.
    EXPECT_FALSE(testsupport::PathExists(m_root / "elsewhere/updater.option.xml"));
    EXPECT_EQ(result.err.find("vhupdater:"), std::string::npos) << result.err;
}

TEST_F(Startup, SettingsFilesAreFoundInAnyLetterCase)
{
    std::filesystem::rename(Game("updater.config.xml"), Game("Updater.Config.XML"));
    WriteFile(Game("UPDATER.OPTION.XML"), "<Option DirectlyRun=\"0\" WindowMode=\"1\"/>");
    const RunResult result = Start();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_FALSE(testsupport::PathExists(Game("updater.option.xml")));
}

TEST_F(Startup, ExistingOptionsAreKept)
{
    WriteFile(Game("updater.option.xml"), "<Option WindowMode=\"1\" DirectlyRun=\"0\"/>");
    const RunResult result = Start();
    EXPECT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(ReadFile(Game("updater.option.xml")), "<Option WindowMode=\"1\" DirectlyRun=\"0\"/>");
}

TEST_F(Startup, DamagedSettingsAreRefusedWithTheirTextAndCode)
{
    const std::string config = Resource("updater.config.xml");
    auto without = [&](const std::string& key) {
        std::string xml = config;
        const std::size_t at = xml.find("Key=\"" + key + "\"");
        const std::size_t start = xml.rfind('<', at);
        xml.erase(start, xml.find("/>", at) + 2 - start);
        return xml;
    };
    struct Case {
        const char* name;
        std::function<void()> damage;
        std::string box;
    } cases[] = {
        {"no configuration", [&] { std::filesystem::remove(Game("updater.config.xml")); },
         "There is not a updater.config.xml. Reinstall Varnholt! (78)"},
        {"empty configuration", [&] { WriteFile(Game("updater.config.xml"), ""); },
         "The version of updater.config.xml is not right. Reinstall Varnholt! (147)"},
        {"malformed configuration", [&] { WriteFile(Game("updater.config.xml"), "<Config><a></b></Config>"); },
         "There is not a updater.config.xml. Reinstall Varnholt! (93)"},
        {"truncated configuration",
         [&] { WriteFile(Game("updater.config.xml"), config.substr(0, config.find("<String Key=\"UpdaterConfigXMLError\""))); },
         "The version of updater.config.xml is not right. Reinstall Varnholt! (174)"},
        {"key missing", [&] { WriteConfig(without("Checking")); },
         "updater.config.xml is not complete. Reinstall Varnholt! (151)"},
        {"configuration is a folder", [&] {
             std::filesystem::remove(Game("updater.config.xml"));
             std::filesystem::create_directory(Game("updater.config.xml"));
         },
         "There is not a updater.config.xml. Reinstall Varnholt! (78)"},
        {"malformed options", [&] { WriteFile(Game("updater.option.xml"), "<Option><a></b></Option>"); },
         "updater.option.xml is damaged. Delete it and start again. (34)"},
        {"empty options", [&] { WriteFile(Game("updater.option.xml"), ""); },
         "updater.option.xml is damaged. Delete it and start again. (37)"},
        {"options without WindowMode", [&] { WriteFile(Game("updater.option.xml"), "<Option DirectlyRun=\"1\"/>"); },
         "updater.option.xml is damaged. Delete it and start again. (42)"},
        {"options cannot be written", [&] { std::filesystem::create_directory(Game("updater.option.xml")); },
         "updater.option.xml cannot be written. (65)"},
    };
    for (const auto& c : cases) {
        Install();
        c.damage();
        const RunResult result = Start();
        EXPECT_EQ(result.status, 1) << c.name << "\n" << result.err;
        EXPECT_NE(result.err.find("\n" + c.box), std::string::npos) << c.name << "\n" << result.err;
    }
}

TEST_F(Startup, ASecondCopyIsRefusedWhileTheFirstRuns)
{
    // The first copy waits in its manual-mode box on a terminal.
    startup::CTerminalProcess first(Game("vhupdater"), Options({"manualy"}));
    ASSERT_TRUE(first.WaitFor(kManualText)) << first.Output();

    std::filesystem::remove(Game("updater.option.xml"));
    const RunResult second = Start();
    EXPECT_EQ(second.status, 1) << second.err;
    EXPECT_NE(second.err.find("\nThe updater is already running. (222)\n"), std::string::npos) << second.err;
    // The second copy has read its settings before it refused.
    EXPECT_EQ(ReadFile(Game("updater.option.xml")), kOptionsWritten);

    first.Type("\n");
    // The run works with the lists present, then waits for the player.
    ASSERT_TRUE(first.WaitFor("The game is up to date")) << first.Output();
    first.Type("q\n");
    EXPECT_EQ(first.Wait(), 0) << first.Output();
    // Once the first copy has ended, the next one starts.
    const RunResult third = Start();
    EXPECT_EQ(third.status, 0) << third.err;
}

TEST_F(Startup, AKoreanInstallationShowsItsTextsInItsCodePage)
{
    WriteConfig(Resource("updater.config.ko.xml"));
    setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
    platform::CNamedMutex held;
    ASSERT_TRUE(held.Create("vhUpdater$%&%%^@&^*($#"));
    const RunResult result = Start();
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(result.status, 1) << result.err;
    // "업데이터가 이미 실행 중입니다." (code page 949 on disk, UTF-8 here)
    EXPECT_NE(result.err.find("\n\xEC\x97\x85\xEB\x8D\xB0\xEC\x9D\xB4\xED\x84\xB0\xEA\xB0\x80 \xEC\x9D\xB4\xEB\xAF\xB8 "
                              "\xEC\x8B\xA4\xED\x96\x89 \xEC\xA4\x91\xEC\x9E\x85\xEB\x8B\x88\xEB\x8B\xA4. (222)\n"),
              std::string::npos)
        << result.err;
}

TEST_F(Startup, ABlockedProgramInAnyLetterCaseRefusesTheStart)
{
    std::string config = Resource("updater.config.xml");
    config.replace(config.find("Value=\"msnshell.exe\""), 20, "Value=\"" + BlockedName() + "\"");
    WriteConfig(config);

    {
        // A name that only contains the blocked one does not count.
        CNamedSleeper longer(m_root / ("elsewhere/x" + BlockedName()));
        const RunResult result = Start();
        EXPECT_EQ(result.status, 0) << result.err;
    }
    CNamedSleeper blocked(m_root / ("elsewhere/" + Upper(BlockedName())));
    // The blocked-program test comes before the manual-mode box.
    const RunResult result = Start({"manualy"});
    EXPECT_EQ(result.status, 1) << result.err;
    EXPECT_NE(result.err.find("\nPlease close msnshell.exe before you start Varnholt.\n"), std::string::npos)
        << result.err;
    // The blocked-program box shows no code.
    EXPECT_EQ(result.err.find("Varnholt. ("), std::string::npos) << result.err;
    EXPECT_EQ(result.err.find(kManualText), std::string::npos) << result.err;
}

TEST_F(Startup, TheManualModeBoxHasItsFixedText)
{
    struct Case {
        const char* word;
        bool manual;
    } cases[] = {{"manualy", true}, {"-MANUALY", true}, {"/Manualy", true}, {"manual", false}};
    for (const auto& c : cases) {
        const RunResult result = Start({c.word});
        EXPECT_EQ(result.status, 0) << c.word << "\n" << result.err;
        EXPECT_EQ(result.err.find("\n" + kManualText + "\n") != std::string::npos, c.manual) << c.word << "\n" << result.err;
    }
}

TEST_F(Startup, AFlashOcxIsNotNeeded)
{
    // The skin host stands for the control; a broken flash.ocx is never
    // loaded.
    WriteFile(Game("flash.ocx"), "not a library");
    const RunResult result = Start();
    EXPECT_EQ(result.status, 0) << result.err;
}

namespace {

// A desktop session as a player's icon starts it: a display, no terminal on
// standard input, and on PATH only the stand-ins of the test (so that the
// dialog tools of this machine are not found).
class DesktopStart : public Startup {
protected:
    void SetUp() override
    {
        Startup::SetUp();
        std::filesystem::create_directories(m_root / "bin");
        std::filesystem::create_directories(m_root / "tmp");
    }

    // A stand-in that writes its arguments (one a line) and its standard
    // input to files named after it, then ends. Each file appears whole,
    // and none is left from an earlier start.
    void FakeProgram(const std::string& name) const
    {
        const std::string record = m_root / name;
        for (const char* kind : {".args", ".input"})
            std::filesystem::remove(record + kind);
        WriteFile(m_root / ("bin/" + name), "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"" + record + ".args.tmp\"\n/bin/mv \"" +
                                              record + ".args.tmp\" \"" + record + ".args\"\n/bin/cat > \"" + record +
                                              ".input.tmp\"\n/bin/mv \"" + record + ".input.tmp\" \"" + record +
                                              ".input\"\n");
        std::filesystem::permissions(m_root / ("bin/" + name), std::filesystem::perms::owner_all);
    }
    std::string Recorded(const std::string& name) const { return ReadFile(m_root / name); }
    // What a stand-in the updater does not wait for (a browser) recorded,
    // once it has: the updater may have ended before it ran.
    std::string RecordedSoon(const std::string& name) const
    {
        for (int i = 0; i < 300 && !std::filesystem::exists(m_root / name); ++i)
            usleep(100000);
        return Recorded(name);
    }

    std::vector<std::string> DesktopEnvironment(const std::string& display = ":99") const
    {
        return {"XDG_RUNTIME_DIR=" + (m_root / "runtime"), "LC_ALL=C.UTF-8", "LANG=C.UTF-8", "DISPLAY=" + display,
                "WAYLAND_DISPLAY=", "PATH=" + (m_root / "bin"), "TMPDIR=" + (m_root / "tmp")};
    }

    testsupport::ProgramResult StartFromIcon(const std::vector<std::string>& env, int timeoutMs = 60000) const
    {
        return testsupport::RunProgram({Game("vhupdater")}, m_root / "elsewhere", timeoutMs, "/dev/null", env);
    }
};

} // namespace

TEST_F(DesktopStart, RefusalsReachThePlayerWithoutDialogToolsAndAreLogged)
{
    std::string config = Resource("updater.config.xml");
    config.replace(config.find("Value=\"msnshell.exe\""), 20, "Value=\"" + BlockedName() + "\"");
    struct Case {
        const char* name;
        std::function<std::function<void()>()> arrange; // returns what undoes it
        std::string box;
    } cases[] = {
        {"no configuration", [&] {
             std::filesystem::remove(Game("updater.config.xml"));
             return std::function<void()>([] {});
         },
         "There is not a updater.config.xml. Reinstall Varnholt! (78)"},
        {"second copy", [&] {
             auto held = std::make_shared<platform::CNamedMutex>();
             setenv("XDG_RUNTIME_DIR", (m_root / "runtime").c_str(), 1);
             EXPECT_TRUE(held->Create("vhUpdater$%&%%^@&^*($#"));
             unsetenv("XDG_RUNTIME_DIR");
             return std::function<void()>([held] { held->Close(); });
         },
         "The updater is already running. (222)"},
        {"blocked program", [&] {
             WriteConfig(config);
             auto sleeper = std::make_shared<CNamedSleeper>(m_root / ("elsewhere/" + BlockedName()));
             return std::function<void()>([sleeper]() mutable { sleeper.reset(); });
         },
         "Please close msnshell.exe before you start Varnholt."},
    };
    for (const auto& c : cases) {
        Install();
        std::filesystem::remove_all(m_root / "bin");
        std::filesystem::create_directories(m_root / "bin");
        const auto undo = c.arrange();

        // The last tool a desktop may have: the box is its standard input.
        FakeProgram("xmessage");
        auto result = StartFromIcon(DesktopEnvironment());
        EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.err;
        EXPECT_NE(Recorded("xmessage.input").find(c.box), std::string::npos) << c.name;
        EXPECT_NE(Recorded("xmessage.args").find("-file\n-\n"), std::string::npos) << c.name;
        // The folder is known before any refusal: every box is in the log.
        const std::string log = ReadFile(Game("updater.log"));
        EXPECT_NE(log.find(" box: " + c.box + "\n"), std::string::npos) << c.name << "\n" << log;

        // Not even that: a page in the browser.
        std::filesystem::remove(m_root / "bin/xmessage");
        FakeProgram("xdg-open");
        result = StartFromIcon(DesktopEnvironment());
        EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.err;
        const std::string opened = RecordedSoon("xdg-open.args");
        ASSERT_EQ(opened.rfind("file://" + (m_root / "tmp/vhupdater-box-"), 0), 0u) << c.name << "\n" << opened;
        const std::string page = opened.substr(7, opened.size() - 8);
        EXPECT_NE(ReadFile(page).find(c.box), std::string::npos) << c.name << "\n" << ReadFile(page);
        undo();
    }
}

TEST_F(DesktopStart, ASkinThatCannotBeShownEndsTheUpdaterWithItsBox)
{
    const std::string box = "\nThe window of the updater cannot be shown. (62)\n";
    struct Case {
        const char* name;
        bool skin;
        const char* display;
        bool browser;
    } cases[] = {
        {"no skin page", false, ":99", true},
        {"no desktop", true, "", true},
        {"no browser", true, ":99", false},
    };
    for (const auto& c : cases) {
        Install();
        std::filesystem::remove_all(m_root / "bin");
        std::filesystem::create_directories(m_root / "bin");
        if (c.skin)
            std::filesystem::copy(std::string(VH_SOURCE_DIR) + "/res/skin", Game(""),
                                  std::filesystem::copy_options::recursive);
        if (c.browser)
            FakeProgram("chromium");
        // A run that went on without a face would never end.
        const auto result = StartFromIcon(DesktopEnvironment(c.display), 20000);
        EXPECT_FALSE(result.timedOut) << c.name;
        EXPECT_EQ(result.exitCode, 1) << c.name << "\n" << result.err;
        EXPECT_NE(result.err.find(box), std::string::npos) << c.name << "\n" << result.err;
        EXPECT_NE(ReadFile(Game("updater.log")).find(" box: The window of the updater cannot be shown. (62)\n"),
                  std::string::npos)
            << c.name;
        // The single-instance lock went with the process.
        const RunResult next = Start();
        EXPECT_EQ(next.status, 0) << c.name << "\n" << next.err;
    }
}

TEST_F(Startup, TheSkinHostServesTheSkinAndNothingElseOfTheInstallation)
{
    std::filesystem::copy(std::string(VH_SOURCE_DIR) + "/res/skin", Game(""), std::filesystem::copy_options::recursive);
    std::filesystem::create_directories(Game("release"));
    std::filesystem::create_directories(Game("data"));
    for (const char* name : {"release/vh.exe", "release/vhConfig.exe", "release/manual.html", "release/logo.png",
                             "data/game.ipf", "5.zip", "5.z01", "updater.revision.txt", "updater.log",
                             "data/ui.png.backup", "skin.css.copying"})
        WriteFile(Game(name), "PRIVATE");

    // The player's own browser would be told the address; a test reads it.
    startup::CTerminalProcess updater(Game("vhupdater"), RunOptions{{"--no-browser"}, m_root / "elsewhere", Environment()});
    ASSERT_TRUE(updater.WaitFor("/updater.skin.html")) << updater.Output();
    const std::string output = updater.Output();
    const std::size_t at = output.find("http://127.0.0.1:");
    ASSERT_NE(at, std::string::npos) << output;
    const std::string address = output.substr(at, output.find("/updater.skin.html", at) + 18 - at);
    const std::size_t portEnd = address.find('/', 17);
    const int port = std::stoi(address.substr(17, portEnd - 17));
    const std::string base = address.substr(portEnd, address.rfind('/') + 1 - portEnd); // "/TOKEN/"

    // Another process, with the token: the skin's files, and only those.
    testsupport::HttpClient client("127.0.0.1", port);
    for (const char* served : {"", "updater.skin.html", "skin.css", "skin.js", "images/emblem.svg"}) {
        const auto result = client.Get(base + served);
        EXPECT_EQ(result ? result->status : -1, 200) << served;
    }
    for (const char* refused : {"updater.config.xml", "updater.option.xml", "updater.revision.txt", "updater.log",
                                "vhupdater", "release/vh.exe", "release/vhConfig.exe", "release/manual.html",
                                "RELEASE/logo.png", "release/logo.png", "data/game.ipf", "5.zip", "5.z01",
                                "revisions_v2.txt", "prepare_revision_v2.txt", "data/ui.png.backup",
                                "skin.css.copying"}) {
        const auto result = client.Get(base + refused);
        ASSERT_TRUE(result) << refused;
        EXPECT_EQ(result->status, 404) << refused;
        EXPECT_EQ(result->body.find("PRIVATE"), std::string::npos) << refused;
    }

    // The page reports its clips and the player closes its window: the
    // updater ends.
    ASSERT_TRUE(client.Post(base + "geometry", {{"clips", "/ 0 0 900 560"}}));
    const auto closed = client.Post(base + "command", {{"c", "close"}});
    ASSERT_TRUE(closed);
    EXPECT_EQ(updater.Wait(), 0) << updater.Output();
}
