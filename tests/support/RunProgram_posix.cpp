/*
 * Runs child programs with posix_spawn. RunProgram sends standard output and error to files in its
 * own temporary folder, polls the child until it ends or a deadline passes, then reads both files
 * back. BackgroundProgram keeps only a process id, which Stop kills and reaps. EnvironmentWith
 * builds the child's environment, and CStringArray turns it and argv into the arrays posix_spawn
 * takes.
 */
#include "tests/support/RunProgram.h"

#include "tests/support/TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

extern char** environ;

namespace testsupport {

std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env)
{
    // The given entries come first, and each inherited entry follows unless one of them starts
    // with its "NAME=". The '=' keeps PATHX=1 from replacing PATH. Example: env {"LANG=C"} with
    // LANG=en and HOME=/h inherited gives {"LANG=C", "HOME=/h"}.
    std::vector<std::string> environment = env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('=') + 1);
        bool replaced = false;
        for (const auto& own : env)
            replaced = replaced || own.rfind(name, 0) == 0;
        if (!replaced)
            environment.push_back(entry);
    }
    return environment;
}

ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, int timeoutMs,
                         const std::string& stdinPath, const std::vector<std::string>& env)
{
    const CStringArray envp(EnvironmentWith(env));
    ProgramResult result;
    TempDir capture;
    const std::string outPath = capture / "out";
    const std::string errPath = capture / "err";
    const CStringArray raw(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child opens its three standard streams before the program starts; out and err are
    // created or emptied.
    posix_spawn_file_actions_addopen(&actions, 0, stdinPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!workingFolder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingFolder.c_str());
    pid_t pid = -1;
    // argv[0] is taken as the path itself, with no PATH search.
    const int rc = posix_spawn(&pid, raw.data()[0], &actions, nullptr, raw.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // A failed spawn leaves exitCode -1, timedOut false and both outputs empty.
    if (rc != 0)
        return result;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    int status = 0;
    // Polls every 10 ms without blocking. Past the deadline the child is killed and reaped, so no
    // child outlives the call.
    for (;;) {
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            result.timedOut = true;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Only a normal exit gives a code; a child ended by a signal or by the time-out keeps -1.
    if (!result.timedOut && WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    result.out = ReadFile(outPath);
    result.err = ReadFile(errPath);
    return result;
}

BackgroundProgram::BackgroundProgram(const std::vector<std::string>& argv)
{
    const CStringArray raw(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // The child gets this process's environment unchanged. m_handle stays 0 when the spawn fails,
    // which Started() reports.
    if (posix_spawn(&pid, raw.data()[0], &actions, nullptr, raw.data(), environ) == 0)
        m_handle = pid;
    posix_spawn_file_actions_destroy(&actions);
}

BackgroundProgram::~BackgroundProgram()
{
    Stop();
}

void BackgroundProgram::Stop()
{
    if (m_handle == 0)
        return;
    ::kill(static_cast<pid_t>(m_handle), SIGKILL);
    ::waitpid(static_cast<pid_t>(m_handle), nullptr, 0);
    // Cleared after the reap, so a later Stop or the destructor returns at once.
    m_handle = 0;
}

bool CopyExecutable(const std::string& from, const std::string& to)
{
    std::error_code ec;
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, ec);
    if (ec)
        return false;
    return ::chmod(to.c_str(), 0755) == 0;
}

} // namespace testsupport
