/*
 * Provides POSIX versions of process-level calls: the executable's path, the working folder, local
 * time, sleeping, a millisecond tick, ignoring SIGPIPE and a prompt exit. Failures record an
 * errno-derived last error for GetLastError.
 */
#include "platform/Kernel.h"

#include "platform/LastError.h"
#include "platform/Path.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <sched.h>
#include <unistd.h>
#include <vector>

namespace platform {

std::string GetModuleFileName()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        // readlink adds no terminating NUL and truncates silently, so a result that fills the
        // buffer may be cut short. The buffer doubles until n is smaller than its size.
        const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) {
            SetLastErrorFromErrno(errno);
            return {};
        }
        if (static_cast<std::size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(n));
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetCurrentDirectory()
{
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        if (getcwd(buffer.data(), buffer.size()))
            return std::string(buffer.data());
        // Only ERANGE, a buffer too small for the path, grows the buffer; any other errno ends
        // with an empty string.
        if (errno != ERANGE) {
            SetLastErrorFromErrno(errno);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool SetCurrentDirectory(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    if (chdir(resolved.c_str()) != 0) {
        const int err = errno;
        // A missing folder is "path not found" whether or not it is the
        // last component.
        SetLastErrorFromErrno(err, err == ENOENT);
        return false;
    }
    return true;
}

bool LocalTime(std::time_t when, std::tm& local)
{
    return localtime_r(&when, &local) != nullptr;
}

void Sleep(std::uint32_t ms)
{
    // Zero yields the processor instead of sleeping.
    if (ms == 0) {
        sched_yield();
        return;
    }
    // 2500 ms becomes {2, 500000000}. nanosleep writes the time still left back into left, so
    // after a signal the loop sleeps only the remainder.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    while (nanosleep(&left, &left) != 0 && errno == EINTR) {
    }
}

std::uint32_t GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const std::uint64_t ms = static_cast<std::uint64_t>(now.tv_sec) * 1000u +
                             static_cast<std::uint64_t>(now.tv_nsec) / 1000000u;
    // Truncated to 32 bits, the count wraps to zero about every 49.7 days, so intervals must be
    // taken as unsigned differences.
    return static_cast<std::uint32_t>(ms);
}

void IgnoreBrokenPipes()
{
    struct sigaction action {};
    // With SIGPIPE ignored, a write to a closed pipe or socket fails with EPIPE instead of ending
    // the process.
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGPIPE, &action, nullptr);
}

void ExitProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no atexit handlers or static destructors and flushes no stdio buffers, hence the
    // explicit flushes above.
    std::_Exit(status);
}

} // namespace platform
