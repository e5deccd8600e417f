#include "platform/Path.h"

#include "platform/CodePage.h"
#include "platform/win32/Handles.h"
#include "platform/win32/Names.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <vector>

namespace platform {

namespace {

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

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The path's root, in '/' form: "//server/share" (UNC), "C:/" (a drive's
// root), "C:" (a drive's current folder), "/" (the current drive's root) or
// nothing for a relative path; pos is set past it.
std::string Root(std::string_view path, std::size_t& pos)
{
    pos = 0;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        pos = 2;
        std::string root(path.substr(0, 2));
        if (path.size() > 2 && IsSeparator(path[2])) {
            root += '/';
            pos = 3;
        }
        return root;
    }
    if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
        // "\\server\share": both names belong to the root, as they stand.
        std::string root = "/";
        std::size_t at = 2;
        for (int part = 0; part < 2 && at <= path.size(); ++part) {
            std::size_t end = at;
            while (end < path.size() && !IsSeparator(path[end]))
                end += CharLengthMb(path, end);
            root += '/';
            root.append(path.substr(at, end - at));
            at = end + 1;
        }
        pos = at;
        return root;
    }
    if (!path.empty() && IsSeparator(path[0])) {
        pos = 1;
        return "/";
    }
    return {};
}

void Append(std::string& path, std::string_view component)
{
    const bool bareDrive = path.size() == 2 && path[1] == ':';
    if (!path.empty() && path.back() != '/' && !bareDrive)
        path += '/';
    path += component;
}

bool HasWildcard(std::string_view name) { return name.find_first_of("*?") != std::string_view::npos; }

// The name under which the entry `candidate` is stored, or false when there
// is none. The file system matches without regard to case by itself; the
// search gives the stored letters back.
bool StoredName(const std::string& candidate, std::string_view component, std::string& stored)
{
    if (HasWildcard(component))
        return false;
    WIN32_FIND_DATAW data{};
    const CSearchHandle search(
        ::FindFirstFileExW(ToWide(candidate).c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    if (!search.IsValid())
        return false;
    // A stored name that the process code page cannot hold stays as the
    // caller gave it: that name reaches the same file.
    if (!NameFromWide(data.cFileName, stored))
        stored.assign(component);
    return true;
}

} // namespace

std::string ResolvePath(std::string_view path)
{
    std::size_t pos = 0;
    std::string result = Root(path, pos);
    bool parentExists = true;
    std::vector<std::size_t> bounds;
    for (const std::size_t at : Separators(path))
        if (at >= pos)
            bounds.push_back(at);
    bounds.push_back(path.size());
    for (const std::size_t end : bounds) {
        if (pos > path.size())
            break;
        const std::size_t begin = pos;
        pos = end + 1;
        if (end <= begin)
            continue;
        const std::string_view component = path.substr(begin, end - begin);
        std::string candidate = result;
        Append(candidate, component);
        if (parentExists && component != "." && component != "..") {
            std::string stored;
            if (StoredName(candidate, component, stored)) {
                candidate.resize(candidate.size() - component.size());
                candidate += stored;
            } else {
                parentExists = false;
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
    if (path.size() >= 2 && path[1] == ':' && IsDriveLetter(path[0])) {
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
