#include "platform/Path.h"

#include "platform/posix/Names.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

// The entry of folder that matches name without regard to case; empty when
// none does. Several matches: the first in byte order, so that the choice
// does not depend on the order of the folder.
std::string FindNoCase(const std::string& folder, std::string_view name)
{
    DIR* dir = opendir(folder.empty() ? "." : folder.c_str());
    if (!dir)
        return {};
    std::string best;
    while (const dirent* entry = readdir(dir)) {
        const std::string_view candidate(entry->d_name);
        if (candidate == "." || candidate == "..")
            continue;
        if (NameEqualNoCase(candidate, name) && (best.empty() || candidate < best))
            best = candidate;
    }
    closedir(dir);
    return best;
}

void Append(std::string& path, std::string_view component)
{
    if (!path.empty() && path.back() != '/')
        path += '/';
    path += component;
}

} // namespace

std::string ResolvePath(std::string_view path)
{
    std::string result;
    if (!path.empty() && IsSeparator(path.front()))
        result = "/";
    bool parentExists = true;
    std::size_t pos = 0;
    while (pos < path.size()) {
        while (pos < path.size() && IsSeparator(path[pos]))
            ++pos;
        std::size_t end = pos;
        while (end < path.size() && !IsSeparator(path[end]))
            ++end;
        if (end == pos)
            break;
        const std::string_view component = path.substr(pos, end - pos);
        pos = end;

        std::string candidate = result;
        Append(candidate, component);
        if (parentExists && component != "." && component != "..") {
            struct stat info{};
            if (lstat(candidate.c_str(), &info) != 0) {
                const std::string match = errno == ENOENT ? FindNoCase(result, component) : std::string();
                if (match.empty()) {
                    parentExists = false;
                } else {
                    candidate = result;
                    Append(candidate, match);
                }
            }
        }
        result = std::move(candidate);
    }
    return result.empty() ? std::string(".") : result;
}

std::string ToSlashes(std::string_view path)
{
    std::string result(path);
    for (char& c : result)
        if (c == '\\')
            c = '/';
    return result;
}

std::string JoinPath(std::string_view a, std::string_view b)
{
    std::string result(a);
    if (!result.empty() && !IsSeparator(result.back()))
        result += '/';
    result += b;
    return result;
}

PathParts SplitPath(std::string_view path)
{
    PathParts parts;
    if (path.size() >= 2 && path[1] == ':' &&
        ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
        parts.drive = std::string(path.substr(0, 2));
        path.remove_prefix(2);
    }
    std::size_t lastSeparator = std::string_view::npos;
    for (std::size_t i = 0; i < path.size(); ++i)
        if (IsSeparator(path[i]))
            lastSeparator = i;
    std::string_view file = path;
    if (lastSeparator != std::string_view::npos) {
        parts.dir = std::string(path.substr(0, lastSeparator + 1));
        file = path.substr(lastSeparator + 1);
    }
    const std::size_t dot = file.rfind('.');
    if (dot == std::string_view::npos) {
        parts.name = std::string(file);
    } else {
        parts.name = std::string(file.substr(0, dot));
        parts.ext = std::string(file.substr(dot));
    }
    return parts;
}

std::string_view BaseName(std::string_view path)
{
    for (std::size_t i = path.size(); i > 0; --i)
        if (IsSeparator(path[i - 1]))
            return path.substr(i);
    return path;
}

} // namespace platform
