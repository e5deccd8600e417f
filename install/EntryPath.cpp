/*
 * Checks an entry name for unsafe traits, refusing it at the first one found, then joins the kept
 * components with '/'. The platform's multibyte helpers do every search and comparison.
 */
#include "install/EntryPath.h"

#include "platform/CodePage.h"

#include <vector>

namespace {

// No file system the installation may live on holds a longer name.
constexpr std::size_t kMaxComponent = 255;

} // namespace

std::optional<std::string> EntryRelativePath(std::string_view entryName, std::string_view archiveFolder,
                                             bool isDirectory)
{
    if (entryName.empty())
        return std::string();
    if (entryName.find('\0') != std::string_view::npos)
        return std::nullopt;
    // Position 0 is a leading separator, which makes the name absolute.
    if (platform::FindAnyOfMb(entryName, "/\\") == 0)
        return std::nullopt;
    // A drive letter, or a stream name on the platform the system was made for.
    if (platform::FindCharMb(entryName, ':') != std::string_view::npos)
        return std::nullopt;
    // Wildcards would make the existence test match other files.
    if (platform::FindAnyOfMb(entryName, "*?") != std::string_view::npos)
        return std::nullopt;

    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    // The <= bound also examines the piece after the last separator: "a/b/" gives "a", "b" and an
    // empty piece, and the empty piece is dropped.
    while (from <= entryName.size()) {
        std::size_t end = platform::FindAnyOfMb(entryName, "/\\", from);
        if (end == std::string_view::npos)
            end = entryName.size();
        const std::string_view piece = entryName.substr(from, end - from);
        // A ".." anywhere is refused, not only at the start: "a/../b" has no path.
        if (piece == ".." || piece.size() > kMaxComponent)
            return std::nullopt;
        if (!piece.empty() && piece != ".")
            pieces.push_back(piece);
        from = end + 1;
    }

    // The revision folder is dropped only when something follows it or the entry is a folder:
    // "R/x" becomes "x", a file "R" stays "R", and a folder "R/" becomes empty.
    if (!pieces.empty() && platform::EqualNoCaseMb(pieces.front(), archiveFolder) &&
        (pieces.size() > 1 || isDirectory))
        pieces.erase(pieces.begin());

    std::string path;
    for (const std::string_view piece : pieces) {
        if (!path.empty())
            path.push_back('/');
        path.append(piece);
    }
    return path;
}

bool IsPackagePath(std::string_view path)
{
    const std::size_t slash = platform::FindAnyOfMb(path, "/\\");
    std::size_t last = std::string_view::npos;
    // The loop ends at the last separator, so name is the final component.
    for (std::size_t at = slash; at != std::string_view::npos; at = platform::FindAnyOfMb(path, "/\\", at + 1))
        last = at;
    const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
    if (name.size() < 4)
        return false;
    return platform::EqualNoCaseMb(name.substr(name.size() - 4), ".ipf");
}
