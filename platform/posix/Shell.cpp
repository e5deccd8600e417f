#include "platform/Shell.h"

#include "platform/Path.h"
#include "platform/posix/Spawn.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace platform {

namespace {

bool IsAddress(const std::string& file)
{
    const std::size_t colon = file.find("://");
    if (colon == std::string::npos || colon == 0)
        return false;
    for (std::size_t i = 0; i < colon; ++i) {
        const char c = file[i];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'))
            return false;
    }
    return true;
}

std::intptr_t ErrorResult(int err)
{
    switch (err) {
    case ENOENT:
        return 2;
    case ENOTDIR:
        return 3;
    case EACCES:
    case EPERM:
        return 5;
    case ENOMEM:
        return 8;
    case ENOEXEC:
        return 11;
    default:
        return 5;
    }
}

// Starts program with args in directory, in a session of its own (the
// game outlives the terminal the updater was started from); the child is
// reaped in the background so that it never lingers as a zombie.
std::intptr_t Spawn(const std::vector<std::string>& args, const std::string& directory)
{
    SpawnOptions options;
    options.directory = directory;
    options.ownSession = true;
    int error = 0;
    const int pid = SpawnProgram(args, options, &error);
    if (pid < 0)
        return ErrorResult(error);
    std::thread([pid] {
        int status = 0;
        ::waitpid(pid, &status, 0);
    }).detach();
    return 42;
}

} // namespace

std::vector<std::string> SplitCommandLine(const std::string& line)
{
    std::vector<std::string> out;
    std::size_t i = 0;
    const std::size_t n = line.size();
    for (;;) {
        while (i < n && (line[i] == ' ' || line[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string arg;
        bool quoted = false;
        while (i < n) {
            const char c = line[i];
            if (!quoted && (c == ' ' || c == '\t'))
                break;
            if (c == '\\') {
                std::size_t slashes = 0;
                while (i < n && line[i] == '\\') {
                    ++slashes;
                    ++i;
                }
                if (i < n && line[i] == '"') {
                    arg.append(slashes / 2, '\\');
                    if (slashes % 2) {
                        arg += '"';
                        ++i;
                    }
                } else
                    arg.append(slashes, '\\');
                continue;
            }
            if (c == '"') {
                if (quoted && i + 1 < n && line[i + 1] == '"') {
                    arg += '"';
                    i += 2;
                    continue;
                }
                quoted = !quoted;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        out.push_back(arg);
    }
    return out;
}

std::intptr_t ShellExecute(const std::string& operation, const std::string& file, const std::string& parameters,
                           const std::string& directory, int)
{
    if (!operation.empty() && operation != "open")
        return 31;
    if (file.empty())
        return 2;
    if (IsAddress(file)) {
        const std::string opener = FindProgram("xdg-open");
        if (opener.empty())
            return 31;
        return Spawn({opener, file}, {});
    }
    const std::string program = ResolvePath(file);
    struct stat st{};
    if (::stat(program.c_str(), &st) != 0)
        return ErrorResult(errno);
    if (S_ISDIR(st.st_mode))
        return 5;
    std::string dir;
    if (!directory.empty()) {
        dir = ResolvePath(directory);
        struct stat ds{};
        if (::stat(dir.c_str(), &ds) != 0 || !S_ISDIR(ds.st_mode))
            return 3;
    }
    std::vector<std::string> args{program};
    for (auto& a : SplitCommandLine(parameters))
        args.push_back(a);
    return Spawn(args, dir);
}

} // namespace platform
