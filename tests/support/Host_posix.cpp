/*
 * POSIX versions of the test host helpers: tools are always available and paths pass to them
 * unchanged, commands run through the shell, and environment changes go through setenv and
 * unsetenv.
 */
#include "tests/support/Host.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

namespace testsupport {

bool UnderWine()
{
    return false;
}

std::string TempBase()
{
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. Trailing slashes are cut, but a lone "/" is
    // kept, so "/tmp//" gives "/tmp".
    std::string folder = base && *base ? base : "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

bool ToolsAvailable()
{
    return true;
}

std::string ToolPath(const std::string& path)
{
    return path;
}

int RunTool(const std::string& command)
{
    const int status = std::system(command.c_str());
    // -1 when the shell could not be run or the command ended by a signal; otherwise the command's
    // own exit code.
    if (status == -1 || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

int CurrentProcessId()
{
    return static_cast<int>(::getpid());
}

void SetEnvironment(const std::string& name, const char* value)
{
    if (value)
        ::setenv(name.c_str(), value, 1);
    else
        ::unsetenv(name.c_str());
}

} // namespace testsupport
