// Runs a program to its end (or kills it after a time-out), with standard
// input from a file and standard output and error captured (through files,
// not pipes: a program the child starts and leaves running would hold a
// pipe open to the end of its own life).
//
// RunProgram_posix.cpp starts it with posix_spawn, RunProgram_win32.cpp
// with CreateProcessW (a Windows program; the command line quoted as the C
// runtime splits it, the child inheriting its three standard handles and
// nothing else).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The empty input: "/dev/null", "NUL" on Windows.
#ifdef _WIN32
inline constexpr const char* kNullInput = "NUL";
#else
inline constexpr const char* kNullInput = "/dev/null";
#endif

struct ProgramResult {
    int exitCode = -1;     // -1 when it did not end normally (a signal, killed after the time-out)
    bool timedOut = false;
    std::string out;
    std::string err;
};

// env: "NAME=value" entries added to (or replacing those of) this
// process's environment.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, int timeoutMs,
                         const std::string& stdinPath = kNullInput, const std::vector<std::string>& env = {});

// This process's environment with env's "NAME=value" entries added to it
// (or replacing those of the same name; on Windows names match without
// regard to case).
std::vector<std::string> EnvironmentWith(const std::vector<std::string>& env);

// Owned copies of strings and the null-terminated array of pointers to them
// that exec and posix_spawn take.
class CStringArray {
public:
    explicit CStringArray(std::vector<std::string> items);
    CStringArray(const CStringArray&) = delete;
    CStringArray& operator=(const CStringArray&) = delete;

    char* const* data() const { return m_pointers.data(); }

private:
    std::vector<std::string> m_items;
    std::vector<char*> m_pointers;
};

// A program left running in the background (standard streams to the null
// device) until the object goes or Stop() is called, which kill it.
class BackgroundProgram {
public:
    explicit BackgroundProgram(const std::vector<std::string>& argv);
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    bool Started() const { return m_handle != 0; }
    void Stop();

private:
    std::intptr_t m_handle = 0; // a process id, or a process handle on Windows
};

// Copies a file and keeps it executable (on POSIX: mode 0755).
bool CopyExecutable(const std::string& from, const std::string& to);

} // namespace testsupport
