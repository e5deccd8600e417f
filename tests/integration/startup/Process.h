// Running the updater on a terminal, as a player at a console would.
#pragma once

#include <string>
#include <vector>

namespace startup {

struct RunOptions {
    std::vector<std::string> args;   // after the program name
    std::string cwd;                 // empty: the test's own
    std::vector<std::string> env;    // NAME=value, added to (or replacing in) the test's environment
};

// A program on a pseudo-terminal (its controlling terminal and its
// standard input, output and error), so that its boxes wait for a key.
class CTerminalProcess {
public:
    CTerminalProcess(const std::string& program, const RunOptions& options);
    ~CTerminalProcess();
    CTerminalProcess(const CTerminalProcess&) = delete;
    CTerminalProcess& operator=(const CTerminalProcess&) = delete;

    // Reads the terminal until text has appeared (or a minute has passed
    // or the program has ended); true when it appeared.
    bool WaitFor(const std::string& text);
    void Type(const std::string& keys);
    // Waits for the end; the exit status.
    int Wait();
    const std::string& Output() const { return m_output; }

private:
    int m_master = -1;
    int m_pid = -1;
    std::string m_output;
};

} // namespace startup
