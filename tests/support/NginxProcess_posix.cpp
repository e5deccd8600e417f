/*
 * Starts nginx with posix_spawn and tracks it by pid. Its input and output go to /dev/null, and
 * its errors are appended to the folder's error.log. Running reaps the child without blocking and
 * remembers that it ended. The destructor sends SIGTERM, waits up to ten seconds, then sends
 * SIGKILL and reaps the child.
 */
#include "tests/support/NginxProcess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>
#include <vector>

extern char** environ;

namespace testsupport {

struct NginxProcess::State {
    pid_t pid = -1;
    bool ended = false;
};

std::string NginxProcess::Binary()
{
    // Returns the first of three fixed paths that this process may execute, or an empty string
    // when none can be executed.
    for (const char* p : {"/usr/sbin/nginx", "/usr/bin/nginx", "/usr/local/sbin/nginx"})
        if (::access(p, X_OK) == 0)
            return p;
    return {};
}

std::string NginxProcess::PathFor(const std::string& path)
{
    return path;
}

NginxProcess::NginxProcess(const std::string& binary, const std::string& folder) : m_state(std::make_unique<State>())
{
    const std::string errPath = folder + "error.log";
    // folder is concatenated directly, so it must end in '/': "/tmp/x/" gives "/tmp/x/nginx.conf".
    std::vector<std::string> args = {binary, "-p", folder, "-e", errPath, "-c", folder + "nginx.conf"};
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    // On failure the pid is set to -1, so Running reports false and the destructor does nothing.
    if (posix_spawn(&m_state->pid, binary.c_str(), &actions, nullptr, argv.data(), environ) != 0)
        m_state->pid = -1;
    posix_spawn_file_actions_destroy(&actions);
}

NginxProcess::~NginxProcess()
{
    if (!Running())
        return;
    ::kill(m_state->pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Still running after the grace period: SIGKILL cannot be ignored, and the blocking waitpid
    // then reaps the child.
    if (Running()) {
        ::kill(m_state->pid, SIGKILL);
        ::waitpid(m_state->pid, nullptr, 0);
    }
}

bool NginxProcess::Running()
{
    if (m_state->pid < 0 || m_state->ended)
        return false;
    // Once waitpid has reaped the child, its pid can no longer be waited on, so ended records the
    // fact for every later call.
    if (::waitpid(m_state->pid, nullptr, WNOHANG) == m_state->pid)
        m_state->ended = true;
    return !m_state->ended;
}

} // namespace testsupport
