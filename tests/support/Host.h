// What the tests need of the machine they run on: its temporary folder, and
// the Linux programs they check the updater against (zip, unzip, 7z,
// python3, openssl, nginx).
//
// On Linux these are the test's own. A Windows test under wine reaches the
// same Linux programs: wine starts a Linux program for CreateProcessW, but
// hands back no process to wait for and none of the standard handles given,
// so RunTool runs the command through /bin/sh and learns its end from a
// status file. Such a program takes Linux paths: ToolPath turns a path of
// the test ("Z:/tmp/vhtest.x/a.zip") into the one it means
// ("/tmp/vhtest.x/a.zip"). On Windows without wine there are no Linux
// programs: ToolsAvailable() is false and the tests that need them skip.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// True for a Windows test under wine; false on Linux and on Windows.
bool UnderWine();

// The folder below which TempDir makes its folders, without a trailing
// separator: $TMPDIR or /tmp on Linux; under wine the same Linux folder seen
// through drive Z: ("Z:/tmp"), so that Linux programs started by the test
// find what it writes there; on Windows the user's temporary folder.
std::string TempBase();

// Whether RunTool can run shell commands of the Linux programs.
bool ToolsAvailable();

// A path of the test as the Linux programs take it (unchanged on Linux).
// Under wine a path with a drive ("Z:/tmp/a.zip", "C:\\x") becomes its Linux
// name; any other text stays as it is.
std::string ToolPath(const std::string& path);

// One word of a shell command: text (a path through ToolPath) in single
// quotes.
std::string ToolArgument(const std::string& text);

// Runs a command line of the POSIX shell to its end (std::system on Linux);
// its exit status (0..255), or -1 when it could not be run.
int RunTool(const std::string& command);

// This process's id.
int CurrentProcessId();

// Sets (value) or removes (nullptr) a variable of this process's
// environment, where both std::getenv and the programs it starts see it.
void SetEnvironment(const std::string& name, const char* value);

// Sets variables for a test and puts the earlier values back.
class EnvironmentScope {
public:
    EnvironmentScope() = default;
    ~EnvironmentScope();
    EnvironmentScope(const EnvironmentScope&) = delete;
    EnvironmentScope& operator=(const EnvironmentScope&) = delete;

    // value nullptr removes the variable.
    void Set(const std::string& name, const char* value);

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

} // namespace testsupport
