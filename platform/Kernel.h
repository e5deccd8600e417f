// Process-level kernel services: the executable's path, the current
// directory, sleeping, the millisecond tick and ending the process.
//
// Threads: every function may be called from any thread. The current
// directory is process-wide: only the worker moves it (the directory walker);
// every other thread uses absolute paths.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace platform {

// Full path of the running executable (symbolic links resolved). Empty when
// it cannot be determined (last error set).
std::string GetModuleFileName();

// The process's current directory, absolute, without a trailing separator
// (except for the root). Empty on failure (last error set).
std::string GetCurrentDirectory();

// Changes the current directory. The path is resolved without regard to
// case and may use '/' or '\'. False on failure (last error 2, 3 or 5).
bool SetCurrentDirectory(const std::string& path);

// The local time of a moment, thread-safe. False when it cannot be given.
bool LocalTime(std::time_t when, std::tm& local);

// Blocks the calling thread for ms milliseconds; 0 gives up the time slice.
void Sleep(std::uint32_t ms);

// Milliseconds since an arbitrary start, as a 32-bit count that wraps.
std::uint32_t GetTickCount();

// From now on a write to a pipe or socket whose reader has gone fails with
// an error (EPIPE) instead of ending the process. Programs started later
// get the default back (see the shell's start of programs).
void IgnoreBrokenPipes();

// Ends the process at once with the given exit status: standard error is
// flushed, no destructors or exit handlers run.
[[noreturn]] void ExitProcess(int status);

} // namespace platform
