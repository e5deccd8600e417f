#include "platform/Path.h"

#include "platform/CodePage.h"
#include "platform/posix/FolderNames.h"
#include "platform/posix/Names.h"

#include <cerrno>
#include <optional>
#include <sys/stat.h>
#include <vector>

namespace platform {

namespace {

// The entry of folder that matches name without regard to case; empty when
// none does. Several matches: the first in byte order, so that the choice
// does not depend on the order of the folder.
std::string FindNoCase(const std::string& folder, std::string_view name)
{
    const std::string where = folder.empty() ? std::string(".") : folder;
    return MatchNoCase(-1, where, StampFolder(-1, where), name);
}

// The path with repeated '/' collapsed and no trailing '/' (except "/").
std::string Collapsed(std::string_view path)
{
    std::string result;
    result.reserve(path.size());
    for (const char c : path) {
        if (c == '/' && !result.empty() && result.back() == '/')
            continue;
        result += c;
    }
    if (result.size() > 1 && result.back() == '/')
        result.pop_back();
    return result;
}

// The common case, in two system calls: a name without backslashes that
// exists as given, or whose folder does and only the last component may
// differ in case. Nothing when the component-wise walk is needed.
std::optional<std::string> ResolveQuickly(std::string_view path)
{
    if (path.empty() || path.find('\\') != std::string_view::npos)
        return std::nullopt;
    std::string whole = Collapsed(path);
    struct stat info{};
    if (lstat(whole.c_str(), &info) == 0)
        return whole;
    if (errno != ENOENT)
        return std::nullopt;
    const std::size_t slash = whole.rfind('/');
    const std::string_view last = slash == std::string::npos ? std::string_view(whole)
                                                             : std::string_view(whole).substr(slash + 1);
    if (last.empty() || last == "." || last == "..")
        return std::nullopt;
    const std::string parent = slash == std::string::npos ? std::string() : whole.substr(0, slash == 0 ? 1 : slash);
    const std::string folder = parent.empty() ? std::string(".") : parent;
    if (stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return std::nullopt;
    const std::string match = MatchNoCase(-1, folder, StampOf(info), last);
    if (match.empty())
        return whole;
    std::string result = parent;
    if (!result.empty() && result.back() != '/')
        result += '/';
    return result + match;
}

// Positions of the separators, stepping over double-byte characters (whose
// second byte may be a '\' in some code pages).
std::vector<std::size_t> Separators(std::string_view path)
{
    std::vector<std::size_t> positions;
    for (std::size_t i = 0; i < path.size(); i += CharLengthMb(path, i))
        if (IsSeparator(path[i]))
            positions.push_back(i);
    return positions;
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
    if (std::optional<std::string> quick = ResolveQuickly(path))
        return std::move(*quick);
    std::string result;
    if (!path.empty() && IsSeparator(path.front()))
        result = "/";
    bool parentExists = true;
    std::vector<std::size_t> bounds = Separators(path);
    bounds.push_back(path.size());
    std::size_t pos = 0;
    for (std::size_t b = 0; b < bounds.size(); ++b) {
        const std::size_t begin = pos;
        std::size_t end = bounds[b];
        if (end == begin) {
            pos = end + 1;
            continue;
        }
        // A POSIX folder's name may hold a backslash (an installation under
        // "/home/p/My\Games"): pieces joined by '\' that name an existing
        // entry as they stand are that one entry, the longest such run first.
        if (parentExists) {
            std::size_t last = b;
            while (last + 1 < bounds.size() && path[bounds[last]] == '\\')
                ++last;
            for (std::size_t k = last; k > b; --k) {
                std::string literal = result;
                Append(literal, path.substr(begin, bounds[k] - begin));
                struct stat info{};
                if (lstat(literal.c_str(), &info) == 0) {
                    end = bounds[k];
                    b = k;
                    break;
                }
            }
        }
        pos = end + 1;
        const std::string_view component = path.substr(begin, end - begin);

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
    for (const std::size_t at : Separators(path))
        result[at] = '/';
    return result;
}

std::string JoinPath(std::string_view a, std::string_view b)
{
    std::string result(a);
    const auto separators = Separators(a);
    if (!a.empty() && (separators.empty() || separators.back() != a.size() - 1))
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
    const auto separators = Separators(path);
    const std::size_t lastSeparator = separators.empty() ? std::string_view::npos : separators.back();
    std::string_view file = path;
    if (lastSeparator != std::string_view::npos) {
        parts.dir = std::string(path.substr(0, lastSeparator + 1));
        file = path.substr(lastSeparator + 1);
    }
    std::size_t dot = std::string_view::npos;
    for (std::size_t i = 0; i < file.size(); i += CharLengthMb(file, i))
        if (file[i] == '.')
            dot = i;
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
    const auto separators = Separators(path);
    return separators.empty() ? path : path.substr(separators.back() + 1);
}

} // namespace platform
