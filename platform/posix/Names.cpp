/*
 * Compares file names and matches wildcards on characters of the process's code page. Characters
 * cuts text into one- or two-byte pieces with CharLengthMb, so '?' consumes a whole double-byte
 * character. A trail byte is never compared on its own. Also maps a path errno to the last error
 * with the missing-folder distinction, and turns text into UTF-8 for display.
 */
#include "platform/posix/Names.h"

#include "platform/CodePage.h"

#include <vector>

namespace platform {

namespace {

// Splits a name into characters (one or two bytes).
std::vector<std::string_view> Characters(std::string_view text)
{
    std::vector<std::string_view> chars;
    chars.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t width = CharLengthMb(text, i);
        chars.push_back(text.substr(i, width));
        i += width;
    }
    return chars;
}

char Fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool CharEqualNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    if (a.size() == 1)
        return Fold(a[0]) == Fold(b[0]);
    return a == b;
}

} // namespace

bool NameEqualNoCase(std::string_view a, std::string_view b) { return EqualNoCaseMb(a, b); }

bool NameMatchesPattern(std::string_view name, std::string_view pattern)
{
    // These patterns accept any name, including an empty one and one without a dot.
    if (pattern == "*" || pattern == "*.*")
        return true;
    const auto text = Characters(name);
    const auto pat = Characters(pattern);
    // Iterative wildcard match with one back-tracking point per '*'.
    std::size_t t = 0, p = 0, starP = std::string_view::npos, starT = 0;
    while (t < text.size()) {
        if (p < pat.size() && pat[p] == "*") {
            starP = p++;
            starT = t;
        } else if (p < pat.size() && (pat[p] == "?" || CharEqualNoCase(pat[p], text[t]))) {
            ++p;
            ++t;
        } else if (starP != std::string_view::npos) {
            p = starP + 1;
            t = ++starT;
        } else {
            return false;
        }
    }
    // Trailing stars match an empty remainder, so "abc" matches "abc*".
    while (p < pat.size() && pat[p] == "*")
        ++p;
    return p == pat.size();
}

} // namespace platform

#include "platform/LastError.h"

#include <cerrno>
#include <sys/stat.h>

namespace platform {

void SetLastErrorForPath(int err, const std::string& resolvedPath)
{
    bool pathMissing = err == ENOTDIR;
    if (err == ENOENT) {
        // Built anew rather than cut down in place: GCC 12 at -O3 takes the
        // assignment of a short literal to a copy for an overlapping copy
        // (-Wrestrict).
        const std::size_t slash = resolvedPath.find_last_of('/');
        // For "/a/b" the holding folder is "/a", for "/b" it is "/", and for a bare "b" it is the
        // current folder ".".
        const std::string folder = slash == std::string::npos ? std::string(".")
                                   : slash == 0                ? std::string("/")
                                                               : resolvedPath.substr(0, slash);
        struct stat info{};
        // ENOENT becomes path-not-found when the holding folder is absent or not a folder. ENOTDIR
        // is always path-not-found.
        pathMissing = stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode);
    }
    SetLastErrorFromErrno(err, pathMissing);
}

} // namespace platform

namespace platform {

std::string ShownText(const std::string& text) { return ToUtf8(text); }

} // namespace platform
