// Black-box runs of the updater with its console skin: the built program in
// a temporary installation folder, the lists and volumes served by nginx.
#include "tests/support/FreePort.h"
#include "tests/support/NginxServer.h"
#include "tests/support/RunProgram.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <regex>
#include <thread>

using namespace testsupport;

namespace {

// Reads the updater's own configuration, so expectations use the exact texts the program shows.
// Returns the Value of the first element whose Key matches, or an empty string. The key goes into
// the regex as it stands, so it must hold no regex metacharacters.
std::string Configured(const std::string& key)
{
    const std::string xml = ReadFile(std::string(VH_SOURCE_DIR) + "/res/updater.config.xml");
    const std::regex pattern("Key=\"" + key + "\"\\s+Value=\"([^\"]*)\"");
    std::smatch m;
    return std::regex_search(xml, m, pattern) ? m[1].str() : std::string();
}

// Polls every 10 ms for at most 500 tries, about 5 s. The check after the loop catches a file that
// appears during the last sleep.
bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 500 && !PathExists(path); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return PathExists(path);
}

// Each test gets a new served root, installation folder and runtime folder. The copied updater is
// pointed at this test's nginx.
class ConsoleRun : public ::testing::Test {
protected:
    // The server must be up before its URL is written into the configuration. The empty lists make
    // a plain run find nothing to download.
    void SetUp() override
    {
        ASSERT_TRUE(nginx.Started());
        ASSERT_TRUE(CopyExecutable(VH_UPDATER, inst / "vhupdater"));
        UseAddress(nginx.Url("patch/"));
        std::filesystem::create_directories(root / "patch");
        std::filesystem::create_directories(inst / "release");
        WriteFile(root / "patch/revisions_v2.txt", "");
        WriteFile(root / "patch/prepare_revision_v2.txt", "");
        // The game: records its arguments and working folder.
        WriteFile(inst / "release/vh.exe", "#!/bin/sh\nprintf '%s\\n' \"$*\" > ../started.tmp\npwd >> ../started.tmp\nmv ../started.tmp ../started.txt\n");
        ::chmod((inst / "release/vh.exe").c_str(), 0755);
    }

    // Copies the shipped configuration with only the Revisions value replaced, so every other key
    // still matches what Configured reads. A later call overwrites the earlier copy.
    void UseAddress(const std::string& address)
    {
        std::string xml = ReadFile(std::string(VH_SOURCE_DIR) + "/res/updater.config.xml");
        xml = std::regex_replace(xml, std::regex("(Key=\"Revisions\"\\s+Value=\")[^\"]*\""), "$1" + address + "\"");
        WriteFile(inst / "updater.config.xml", xml);
    }

    // DirectlyRun makes the updater start the game after a complete run. WindowMode reaches the
    // game as its -WINDOWMODE argument.
    void SetOptions(bool directlyRun, bool windowMode)
    {
        WriteFile(inst / "updater.option.xml", std::string("\r\r\n<Option DirectlyRun=\"") + (directlyRun ? "1" : "0")
                                                   + "\" WindowMode=\"" + (windowMode ? "1" : "0") + "\" />");
    }

    // Runs the updater from another folder, as a player's shortcut would.
    ProgramResult Run(std::vector<std::string> extra = {})
    {
        // The path must be absolute because the run starts in "/". Any extra arguments follow
        // --console.
        std::vector<std::string> argv{inst / "vhupdater", "--console"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        // A runtime folder of its own: the single-instance lock of this
        // installation does not meet those of other tests running beside it.
        return RunProgram(argv, "/", 60000, "/dev/null", {"XDG_RUNTIME_DIR=" + runtime.Path()});
    }

    // A revision archive with entries under the revision's folder, made by
    // Info-ZIP's zip.
    void MakeRevision(int revision, const std::vector<std::pair<std::string, std::string>>& files)
    {
        // The archive is built in a scratch tree, and zip is run there with the revision number as
        // its argument. Entries are therefore stored as, for example, 3/data/a.txt. The scratch
        // tree is removed along with this TempDir.
        TempDir tree;
        const std::string top = std::to_string(revision);
        for (const auto& [name, bytes] : files) {
            const std::string path = tree / (top + "/" + name);
            std::filesystem::create_directories(std::filesystem::path(path).parent_path());
            WriteFile(path, bytes);
        }
        const auto zip = RunProgram({"/usr/bin/zip", "-q", "-r", root / ("patch/" + top + ".zip"), top}, tree.Path(), 30000);
        ASSERT_EQ(zip.exitCode, 0) << zip.err;
    }

    // nginx is declared after root, so it is built after root (it uses root.Path()) and destroyed
    // before it. root is the served folder, inst the installation, runtime the updater's runtime
    // folder.
    TempDir root, inst, runtime;
    NginxServer nginx{root.Path()};
};

} // namespace

TEST_F(ConsoleRun, EmptyListsEndCompleteWithStartButton)
{
    const auto r = Run();
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    // A run with nothing to fetch goes from Checking, with a Cancel button, to Complete with full
    // progress.
    EXPECT_NE(r.out.find("status: " + Configured("Checking") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("button: " + Configured("Cancel") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status: " + Configured("Complete") + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("p1: 100%\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("frame: pm1 100\n"), std::string::npos) << r.out;
    // rfind takes the last button shown. It must be Start and must come after the Complete status.
    const auto start = r.out.rfind("button: " + Configured("Start") + "\n");
    EXPECT_NE(start, std::string::npos) << r.out;
    EXPECT_GT(start, r.out.find("status: " + Configured("Complete")));
    // Without an options file, the game is not started.
    EXPECT_FALSE(PathExists(inst / "started.txt"));

    const auto log = nginx.AccessLog(2);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].request, "GET /patch/revisions_v2.txt HTTP/1.1");
    EXPECT_EQ(log[1].request, "GET /patch/prepare_revision_v2.txt HTTP/1.1");
    EXPECT_EQ(log[0].range, "-"); // lists are never resumed
    // Both lists travel over one connection, so the second request reuses the first one's
    // connection.
    EXPECT_EQ(log[0].connection, log[1].connection);

    const std::string supportLog = ReadFile(inst / "updater.log");
    EXPECT_NE(supportLog.find("request GET /patch/revisions_v2.txt"), std::string::npos) << supportLog;
    EXPECT_NE(supportLog.find("status: " + Configured("Complete")), std::string::npos);
}

TEST_F(ConsoleRun, DirectlyRunStartsTheGameInItsFolder)
{
    SetOptions(true, true);
    const auto r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(WaitForFile(inst / "started.txt"));
    const std::string started = ReadFile(inst / "started.txt");
    std::string release = inst / "release";
    // The script writes "$*" and then pwd. The expected folder is put in canonical form to match
    // the path pwd prints.
    EXPECT_EQ(started, "-SERVICE -WINDOWMODE 1\n" + std::filesystem::canonical(release).string() + "\n");
    EXPECT_NE(r.out.find("status: " + Configured("Complete")), std::string::npos) << r.out;
}

TEST_F(ConsoleRun, MissingGameIsFatal314)
{
    // DirectlyRun with no game executable must report the CannotRunVh_exe text with code 314.
    SetOptions(true, false);
    std::filesystem::remove(inst / "release/vh.exe");
    const auto r = Run();
    EXPECT_NE(r.err.find(Configured("CannotRunVh_exe") + " (314)"), std::string::npos) << r.err;
}

TEST_F(ConsoleRun, ManualModeSendsNoRequest)
{
    // Both lists are given locally, and the "manualy" argument still leads to Complete.
    WriteFile(inst / "revisions_v2.txt", "");
    WriteFile(inst / "prepare_revision_v2.txt", "");
    const auto r = Run({"manualy"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("status: " + Configured("Complete")), std::string::npos) << r.out;
    // The pause lets any late request reach nginx's log before the log is checked for being empty.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(nginx.AccessLog().empty());
}

TEST_F(ConsoleRun, ListFailuresEndWithTheirBoxAndCode)
{
    struct Case {
        const char* revisions;    // nullptr: not on the server
        const char* prepare;
        const char* key;
        const char* file;
        int code;
    };
    // The cases are: revisions list absent, prepare list absent, a revisions list naming a .rar,
    // and a prepare list with a line that is no archive name. Each must show its own configured
    // text, the list's name and its code, then a Fail status, and put the code in updater.log.
    const Case cases[] = {
        {nullptr, "", "FailedDownLoadList", "revisions_v2.txt", 669},
        {"", nullptr, "FailedDownLoadPrepareList", "prepare_revision_v2.txt", 684},
        {"1.rar\n", "", "FailedAnalysisDownLoadList", "revisions_v2.txt", 699},
        {"", "5.zip\nnot a list\n", "FailedAnalyDnLoadPrepareList", "prepare_revision_v2.txt", 714},
    };
    // Both lists are reset on each pass, so a case never inherits the previous case's files.
    for (const auto& c : cases) {
        std::filesystem::remove(root / "patch/revisions_v2.txt");
        std::filesystem::remove(root / "patch/prepare_revision_v2.txt");
        if (c.revisions)
            WriteFile(root / "patch/revisions_v2.txt", c.revisions);
        if (c.prepare)
            WriteFile(root / "patch/prepare_revision_v2.txt", c.prepare);
        const auto r = Run();
        EXPECT_FALSE(r.timedOut);
        EXPECT_NE(r.err.find(Configured(c.key) + "\n\n" + c.file + " (" + std::to_string(c.code) + ")"), std::string::npos)
            << c.code << "\n" << r.err;
        EXPECT_NE(r.out.find("status: " + Configured("Prepairing") + " '" + Configured("Fail") + "'"), std::string::npos)
            << c.code << "\n" << r.out;
        EXPECT_NE(ReadFile(inst / "updater.log").find("(" + std::to_string(c.code) + ")"), std::string::npos);
    }
}

TEST_F(ConsoleRun, UnreachableServerShowsTheNetworkErrorThen669)
{
    // A free loopback port has nothing listening. The connection error text must therefore come
    // before the 669 box.
    UseAddress("http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/patch/");
    const auto r = Run();
    const auto network = r.err.find("could not be established");
    const auto box = r.err.find(Configured("FailedDownLoadList") + "\n\nrevisions_v2.txt (669)");
    EXPECT_NE(network, std::string::npos) << r.err;
    EXPECT_NE(box, std::string::npos) << r.err;
    EXPECT_LT(network, box);
}

TEST_F(ConsoleRun, RevisionIsDownloadedAppliedRecordedAndCleanedUp)
{
    // Entries sit under "3/" in the archive, yet the files are expected at the installation root.
    MakeRevision(3, {{"data/a.txt", "alpha"}, {"readme.txt", "hello"}});
    WriteFile(root / "patch/revisions_v2.txt", "3.zip\n");
    const auto r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(ReadFile(inst / "data/a.txt"), "alpha");
    EXPECT_EQ(ReadFile(inst / "readme.txt"), "hello");
    // After the run, the revision is recorded, the archive is deleted and its files are in place.
    EXPECT_NE(ReadFile(inst / "updater.revision.txt").find('3'), std::string::npos);
    EXPECT_FALSE(PathExists(inst / "3.zip"));
    EXPECT_NE(r.out.find("status: " + Configured("Downloading") + " '3.zip'"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status: " + Configured("Complete")), std::string::npos) << r.out;
    const auto log = nginx.AccessLog(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[2].request, "GET /patch/3.zip HTTP/1.1");
    // The archive request carries a Range header from byte 0, whereas the lists carry none.
    EXPECT_EQ(log[2].range, "bytes=0-");
}

TEST_F(ConsoleRun, SelfPatchHandsOverAfterItsRevision)
{
    // Revision 1 carries a patch.ini with [SelfPatch] Run=1. Although the list names 2 first, only
    // 1 is applied, 2.zip is never requested, and the game is started even without an options
    // file.
    MakeRevision(1, {{"release/patch/patch.ini", "[SelfPatch]\r\nRun=1\r\n"}});
    MakeRevision(2, {{"two.txt", "2"}});
    WriteFile(root / "patch/revisions_v2.txt", "2.zip\n1.zip\n");
    const auto r = Run();
    EXPECT_EQ(r.exitCode, 0) << r.err;
    ASSERT_TRUE(WaitForFile(inst / "started.txt"));
    EXPECT_NE(ReadFile(inst / "updater.revision.txt").find('1'), std::string::npos);
    EXPECT_FALSE(PathExists(inst / "two.txt"));
    EXPECT_FALSE(PathExists(inst / "1.zip"));
    // Every logged request is checked, not only a fixed count.
    for (const auto& entry : nginx.AccessLog())
        EXPECT_EQ(entry.request.find("2.zip"), std::string::npos);
}

TEST_F(ConsoleRun, AddressThatNamesNoServerIsTheLastErrorReport)
{
    // An ftp address must end in the error report with code 12005 and a nonzero exit, and no
    // request may reach nginx.
    UseAddress("ftp://127.0.0.1/patch/");
    const auto r = Run();
    EXPECT_NE(r.err.find("CUpdaterDlg::Run() failed with error 12005: "), std::string::npos) << r.err;
    EXPECT_NE(r.exitCode, 0);
    EXPECT_TRUE(nginx.AccessLog().empty());
}

namespace {

// The updater on a pseudo-terminal, as a player at a terminal runs it.
class TerminalSession {
public:
    // leader: the program leads a session of its own whose controlling
    // terminal is this one, as a terminal window runs the program it was
    // started for (its end hangs the terminal up).
    TerminalSession(const std::vector<std::string>& argv, const std::vector<std::string>& env, bool leader = false)
    {
        // O_NOCTTY keeps the master from becoming the test's own controlling terminal.
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        // On failure the constructor returns early. m_pid then stays -1 and no reader is started,
        // which the destructor allows for.
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const std::string slave = ::ptsname(m_master);
        const CStringArray raw(argv);
        const CStringArray envp(EnvironmentWith(env));
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The slave is opened once for each of stdin, stdout and stderr.
        for (int fd = 0; fd < 3; ++fd)
            posix_spawn_file_actions_addopen(&actions, fd, slave.c_str(), O_RDWR, 0);
        // The child keeps only the slave end of the terminal.
        posix_spawn_file_actions_addclose(&actions, m_master);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (leader)
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID); // the slave opened next becomes its terminal
        posix_spawn(&m_pid, raw.data()[0], &actions, &attributes, raw.data(), envp.data());
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        // Drains the master for as long as it yields data, so the program never blocks on a full
        // terminal. A read of 0 or an error ends the thread. m_mutex guards m_output against
        // WaitFor and Output.
        m_reader = std::thread([this] {
            char buffer[4096];
            for (;;) {
                const ssize_t n = ::read(m_master, buffer, sizeof buffer);
                if (n <= 0)
                    return;
                std::lock_guard<std::mutex> lock(m_mutex);
                m_output.append(buffer, static_cast<std::size_t>(n));
            }
        });
    }

    ~TerminalSession()
    {
        // Wait(0) returns -2 while the program still runs, and only -2 is below -1. A program
        // still running is killed and reaped, while one already reaped has m_pid -1 and is
        // skipped. The reader is joined last.
        if (m_pid > 0 && Wait(0) < -1) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
        if (m_reader.joinable())
            m_reader.join();
    }

    // The bytes reach the program as keystrokes. The (void)! discards write's result on purpose.
    void Type(const std::string& text) { (void)!::write(m_master, text.data(), text.size()); }

    // Waits until the output after `from` holds text; its position or npos.
    std::size_t WaitFor(const std::string& text, std::size_t from = 0, int ms = 20000)
    {
        for (int i = 0; i < ms / 20; ++i) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                const auto at = m_output.find(text, from);
                if (at != std::string::npos)
                    return at;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::string::npos;
    }

    // Exit status, or -2 while it still runs after ms.
    int Wait(int ms)
    {
        for (int i = 0;; ++i) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_pid = -1;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (i * 20 >= ms)
                return -2;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    pid_t Pid() const { return m_pid; }

    std::string Output()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_output;
    }

private:
    int m_master = -1;
    pid_t m_pid = -1;
    std::thread m_reader;
    std::mutex m_mutex;
    std::string m_output;
};

} // namespace

TEST_F(ConsoleRun, KeysCancelTheRunQuietlyAndStartItAgain)
{
    TerminalSession terminal({inst / "vhupdater", "--console"}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "TERM=dumb"});
    // "< text >" is how the console draws the main button.
    ASSERT_NE(terminal.WaitFor("< " + Configured("Cancel") + " >"), std::string::npos) << terminal.Output();
    terminal.Type("\n"); // the main button while it reads Cancel
    const auto question = terminal.WaitFor(Configured("CancelQuestion"));
    ASSERT_NE(question, std::string::npos) << terminal.Output();
    ASSERT_NE(terminal.WaitFor("[y/n]", question), std::string::npos);
    terminal.Type("y\n");
    // The search starts after the question, so an Update drawn earlier cannot match.
    const auto update = terminal.WaitFor("< " + Configured("Update") + " >", question);
    ASSERT_NE(update, std::string::npos) << terminal.Output();
    // Give the cancelled run its moment to end before pressing Update.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    terminal.Type("\n");
    ASSERT_NE(terminal.WaitFor("< " + Configured("Start") + " >", update), std::string::npos) << terminal.Output();
    // "q" on a line ends the updater at the Start button.
    terminal.Type("q\n");
    EXPECT_EQ(terminal.Wait(10000), 0);

    const std::string log = ReadFile(inst / "updater.log");
    EXPECT_NE(log.find("run stopped by the player"), std::string::npos) << log;
    // Two requests in all means the cancelled first run made none.
    EXPECT_EQ(nginx.AccessLog(2).size(), 2u); // only the second run asked the server
}

TEST_F(ConsoleRun, ALineTypedBeforeTheQuestionDoesNotAnswerIt)
{
    TerminalSession terminal({inst / "vhupdater", "--console"}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "TERM=dumb"});
    ASSERT_NE(terminal.WaitFor("< " + Configured("Cancel") + " >"), std::string::npos) << terminal.Output();
    // Enter pressed twice: the first opens the question, the second is spare.
    terminal.Type("\n\n");
    const auto question = terminal.WaitFor(Configured("CancelQuestion"));
    ASSERT_NE(question, std::string::npos) << terminal.Output();
    const auto prompt = terminal.WaitFor("[y/n]", question);
    ASSERT_NE(prompt, std::string::npos) << terminal.Output();
    terminal.Type("y\n");
    const auto update = terminal.WaitFor("< " + Configured("Update") + " >", prompt);
    ASSERT_NE(update, std::string::npos) << terminal.Output();
    terminal.Type("q\n");
    EXPECT_EQ(terminal.Wait(10000), 0);

    // One question, answered by the line typed after it opened.
    const std::string output = terminal.Output();
    // Searching from question + 1 finds only a second question, which must not exist.
    EXPECT_EQ(output.find(Configured("CancelQuestion"), question + 1), std::string::npos) << output;
    EXPECT_NE(ReadFile(inst / "updater.log").find("run stopped by the player"), std::string::npos);
}

TEST_F(ConsoleRun, TheGameOutlivesTheTerminalItWasStartedFrom)
{
    SetOptions(true, false);
    // The game waits until the updater is gone (its terminal hung up then),
    // then tells that it still runs. It learns the updater's process from
    // the test: its own parent may already be gone when it asks, and it
    // gives up after 30 s so that nothing outlives the test.
    WriteFile(inst / "release/vh.exe", "#!/bin/sh\nupdater=$(cat ../updater.pid)\ni=0\n"
                                        "while kill -0 \"$updater\" 2>/dev/null && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                                        "sleep 0.2\necho alive > ../started.tmp\nmv ../started.tmp ../started.txt\n");
    ::chmod((inst / "release/vh.exe").c_str(), 0755);
    // leader is set: the updater leads a session on this terminal, so its end hangs the terminal
    // up before the game reports.
    TerminalSession terminal({inst / "vhupdater", "--console"}, {"XDG_RUNTIME_DIR=" + runtime.Path(), "TERM=dumb"}, true);
    // The game starts after the run's first pause, long after this.
    WriteFile(inst / "updater.pid", std::to_string(terminal.Pid()) + "\n");
    // Up to 30 s is allowed, matching the game script's 600 steps of 0.05 s.
    EXPECT_EQ(terminal.Wait(30000), 0) << terminal.Output();
    EXPECT_TRUE(WaitForFile(inst / "started.txt")) << terminal.Output();
}

TEST_F(ConsoleRun, AClosedOutputEndsTheLinesNotTheRun)
{
    // The read end is closed at once, so every write to stdout fails.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ::close(fds[0]); // nobody reads what the updater writes
    const std::string program = inst / "vhupdater";
    const CStringArray argv({program, "--console"});
    const CStringArray envp(EnvironmentWith({"XDG_RUNTIME_DIR=" + runtime.Path()}));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    // SIGPIPE is set to its default, so a write to the closed pipe would end the updater by that
    // signal unless the updater deals with it. The test expects a normal exit 0.
    posix_spawnattr_setsigdefault(&attributes, &pipeSignal); // as a shell's pipeline starts it
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    ASSERT_EQ(posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data()), 0);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);

    int status = 0;
    // Polls every 20 ms, up to 3000 times, about 60 s.
    for (int i = 0; i < 3000 && ::waitpid(pid, &status, WNOHANG) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A second check catches an exit during the last sleep before killing the updater.
    if (::waitpid(pid, &status, WNOHANG) == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        FAIL() << "the updater did not end";
    }
    // An exit by signal is reported with the signal's number.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The run went to its end.
    EXPECT_NE(ReadFile(inst / "updater.log").find("status: " + Configured("Complete")), std::string::npos);
}
