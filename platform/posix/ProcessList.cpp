#include "platform/ProcessList.h"

#include "platform/LastError.h"

#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <unistd.h>

namespace platform {

namespace {

bool IsPid(const char* name)
{
    if (!*name)
        return false;
    for (; *name; ++name)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

std::string ReadFirstLine(const std::string& path, char end)
{
    std::FILE* file = std::fopen(path.c_str(), "re");
    if (!file)
        return {};
    std::string text;
    int c;
    while ((c = std::fgetc(file)) != EOF && c != end && text.size() < 4096)
        text += static_cast<char>(c);
    std::fclose(file);
    return text;
}

std::string Base(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ProcessName(const std::string& folder)
{
    char target[4096];
    const ssize_t n = readlink((folder + "/exe").c_str(), target, sizeof target - 1);
    if (n > 0) {
        std::string path(target, static_cast<std::size_t>(n));
        // An executable replaced while running reads "path (deleted)".
        constexpr std::string_view deleted = " (deleted)";
        if (path.size() > deleted.size() && path.ends_with(deleted))
            path.resize(path.size() - deleted.size());
        return Base(path);
    }
    // Other users' processes: the command line's first word, else the
    // kernel's short name.
    std::string name = Base(ReadFirstLine(folder + "/cmdline", '\0'));
    if (name.empty())
        name = ReadFirstLine(folder + "/comm", '\n');
    return name;
}

} // namespace

std::optional<std::vector<std::string>> SnapshotProcessNames()
{
    DIR* proc = opendir("/proc");
    if (!proc) {
        SetLastErrorFromErrno(errno);
        return std::nullopt;
    }
    std::vector<std::string> names;
    while (const dirent* entry = readdir(proc)) {
        if (!IsPid(entry->d_name))
            continue;
        std::string name = ProcessName(std::string("/proc/") + entry->d_name);
        if (!name.empty())
            names.push_back(std::move(name));
    }
    closedir(proc);
    return names;
}

} // namespace platform
