/*
 * Runs a program on a fresh pseudo-terminal, as a player's terminal would. The constructor forks a
 * child that starts a new session, takes the slave end as its controlling terminal and as stdin,
 * stdout and stderr, then execs the program; the parent keeps only the master. Typing goes into
 * the master, and what the program prints is gathered into m_output, but only while WaitFor or
 * Wait is running. Both give up after kLimit (60 s), and the destructor kills and reaps a program
 * still running.
 */
#include "Process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace startup {

namespace {

constexpr auto kLimit = std::chrono::seconds(60);

// Builds the child's environment from the test's own. DISPLAY and WAYLAND_DISPLAY are always
// dropped, and so is any variable that extra defines again, and then extra is appended. For
// example, extra {"HOME=/x"} replaces the inherited HOME rather than adding a second entry.
std::vector<std::string> Environment(const std::vector<std::string>& extra)
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool replaced = name == "DISPLAY" || name == "WAYLAND_DISPLAY";
        for (const auto& x : extra)
            replaced = replaced || x.substr(0, x.find('=')) == name;
        if (!replaced)
            env.push_back(entry);
    }
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
}

// The pointers point into the strings, so the vector must outlive them and must not change. The
// trailing nullptr ends the list, as execve requires.
std::vector<char*> Pointers(std::vector<std::string>& strings)
{
    std::vector<char*> pointers;
    for (auto& s : strings)
        pointers.push_back(s.data());
    pointers.push_back(nullptr);
    return pointers;
}

// Death by a signal maps to -1, so callers can tell it apart from any exit code.
int StatusOf(int waitStatus) { return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1; }

} // namespace

CTerminalProcess::CTerminalProcess(const std::string& program, const RunOptions& options)
{
    // With O_CLOEXEC the master closes in the child at execve, so the program holds only the slave
    // end.
    m_master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_master < 0 || grantpt(m_master) != 0 || unlockpt(m_master) != 0)
        throw std::runtime_error("no pseudo-terminal");
    const std::string slave = ptsname(m_master);

    std::vector<std::string> argvStrings{program};
    argvStrings.insert(argvStrings.end(), options.args.begin(), options.args.end());
    std::vector<std::string> envStrings = Environment(options.env);
    // Both arrays are built before fork, so the child needs no allocation.
    auto argv = Pointers(argvStrings);
    auto envp = Pointers(envStrings);

    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork");
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        setsid();
        const int fd = open(slave.c_str(), O_RDWR); // becomes the controlling terminal
        if (fd < 0)
            _exit(126);
        // Makes the slave the controlling terminal of the new session. Job control and a hangup
        // when the terminal closes then apply to the program.
        ioctl(fd, TIOCSCTTY, 0);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(fd, 2);
        if (fd > 2)
            close(fd);
        // Setup failures exit with 126, and a failed execve exits with 127.
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    m_pid = pid;
}

CTerminalProcess::~CTerminalProcess()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0)
        close(m_master);
}

// Polls the master in 100 ms steps until the text appears anywhere in the output gathered so far.
// Text already collected by an earlier call matches at once. A read of 0 or an error returns
// false, and so does passing the 60 s deadline.
bool CTerminalProcess::WaitFor(const std::string& text)
{
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    char buffer[4096];
    while (m_output.find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n <= 0)
                return false; // the program has ended
            m_output.append(buffer, static_cast<std::size_t>(n));
        }
    }
    return true;
}

void CTerminalProcess::Type(const std::string& keys)
{
    // A short write counts as a failure, so a test never goes on with keys only partly typed.
    if (write(m_master, keys.data(), keys.size()) != static_cast<ssize_t>(keys.size()))
        throw std::runtime_error("cannot type");
}

// After the deadline the program is killed, and the loop keeps going until the next waitpid reaps
// it. Output is still appended meanwhile.
int CTerminalProcess::Wait()
{
    // Keep reading so the program never blocks on a full terminal.
    char buffer[4096];
    const auto deadline = std::chrono::steady_clock::now() + kLimit;
    for (;;) {
        int status = 0;
        const pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            m_pid = -1;
            return StatusOf(status);
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(m_pid, SIGKILL);
        }
        pollfd p{m_master, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            const ssize_t n = read(m_master, buffer, sizeof buffer);
            if (n > 0)
                m_output.append(buffer, static_cast<std::size_t>(n));
        }
    }
}

} // namespace startup
