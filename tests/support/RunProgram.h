// Runs a program to its end (or kills it after a time-out), with standard
// input from a file and standard output and error captured.
#pragma once

#include <string>
#include <vector>

namespace testsupport {

struct ProgramResult {
    int exitCode = -1;     // -1 when it did not end normally
    bool timedOut = false;
    std::string out;
    std::string err;
};

// env: "NAME=value" entries added to (or replacing those of) this
// process's environment.
ProgramResult RunProgram(const std::vector<std::string>& argv, const std::string& workingFolder, int timeoutMs,
                         const std::string& stdinPath = "/dev/null", const std::vector<std::string>& env = {});

// This process's environment with env's "NAME=value" entries added to it
// (or replacing those of the same name).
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

// Copies a file and keeps it executable.
bool CopyExecutable(const std::string& from, const std::string& to);

} // namespace testsupport
