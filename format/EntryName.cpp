#include "format/EntryName.h"

#include "platform/CodePage.h"

#include <vector>

namespace {

// No file system the installation may live on holds a longer name.
constexpr std::size_t kMaxComponent = 255;

// The fault of the name; without one, path is the entry's relative path.
EntryFault RelativePath(std::string_view entryName, std::string_view archiveFolder, bool isDirectory,
                        std::string& path)
{
    path.clear();
    if (entryName.empty())
        return EntryFault::none;
    if (entryName.find('\0') != std::string_view::npos)
        return EntryFault::zeroByte;
    if (platform::FindAnyOfMb(entryName, "/\\") == 0)
        return EntryFault::leadingSeparator;
    // A drive letter, or a stream name on the platform the system was made for.
    if (platform::FindCharMb(entryName, ':') != std::string_view::npos)
        return EntryFault::colon;
    // Wildcards would make the existence test match other files.
    if (platform::FindAnyOfMb(entryName, "*?") != std::string_view::npos)
        return EntryFault::wildcard;

    std::vector<std::string_view> pieces;
    std::size_t from = 0;
    while (from <= entryName.size()) {
        std::size_t end = platform::FindAnyOfMb(entryName, "/\\", from);
        if (end == std::string_view::npos)
            end = entryName.size();
        const std::string_view piece = entryName.substr(from, end - from);
        if (piece == "..")
            return EntryFault::parentStep;
        if (piece.size() > kMaxComponent)
            return EntryFault::longComponent;
        if (!piece.empty() && piece != ".")
            pieces.push_back(piece);
        from = end + 1;
    }

    if (!pieces.empty() && platform::EqualNoCaseMb(pieces.front(), archiveFolder) &&
        (pieces.size() > 1 || isDirectory))
        pieces.erase(pieces.begin());

    for (const std::string_view piece : pieces) {
        if (!path.empty())
            path.push_back('/');
        path.append(piece);
    }
    return EntryFault::none;
}

} // namespace

const char* EntryFaultText(EntryFault fault)
{
    switch (fault) {
    case EntryFault::none: return "is sound";
    case EntryFault::zeroByte: return "holds a zero byte";
    case EntryFault::leadingSeparator: return "starts with a separator ('/' or '\\')";
    case EntryFault::colon: return "holds ':' (a drive letter or a stream name)";
    case EntryFault::wildcard: return "holds a wildcard ('*' or '?')";
    case EntryFault::parentStep: return "holds a \"..\" component";
    case EntryFault::longComponent: return "has a component longer than 255 bytes";
    case EntryFault::beneathFile: return "lies at or beneath the path of an earlier file entry";
    case EntryFault::fileOverFolder: return "is a file where an earlier entry made a folder";
    }
    return "is refused";
}

std::optional<std::string> EntryRelativePath(std::string_view entryName, std::string_view archiveFolder,
                                             bool isDirectory)
{
    std::string path;
    if (RelativePath(entryName, archiveFolder, isDirectory, path) != EntryFault::none)
        return std::nullopt;
    return path;
}

bool IsPackagePath(std::string_view path)
{
    const std::size_t slash = platform::FindAnyOfMb(path, "/\\");
    std::size_t last = std::string_view::npos;
    for (std::size_t at = slash; at != std::string_view::npos; at = platform::FindAnyOfMb(path, "/\\", at + 1))
        last = at;
    const std::string_view name = last == std::string_view::npos ? path : path.substr(last + 1);
    if (name.size() < 4)
        return false;
    return platform::EqualNoCaseMb(name.substr(name.size() - 4), ".ipf");
}

bool CEntryPlan::Add(std::string_view entryName, bool isDirectory, std::string& path)
{
    m_fault = RelativePath(entryName, m_archiveFolder, isDirectory, path);
    if (m_fault != EntryFault::none)
        return false;
    if (path.empty())
        return true; // the archive's own folder: nothing is written

    const std::string folded = platform::ToLowerMb(path);
    // The folders on the way, deepest first, up to the first one known: a
    // known folder's own folders are known, and none of them is a file.
    std::vector<std::size_t> slashes;
    for (std::size_t at = platform::FindCharMb(folded, '/'); at != std::string::npos;
         at = platform::FindCharMb(folded, '/', at + 1))
        slashes.push_back(at);
    std::vector<std::string> fresh;
    for (auto slash = slashes.rbegin(); slash != slashes.rend(); ++slash) {
        std::string folder = folded.substr(0, *slash);
        if (m_folders.count(folder) != 0)
            break;
        if (m_files.count(folder) != 0) {
            m_fault = EntryFault::beneathFile;
            return false;
        }
        fresh.push_back(std::move(folder));
    }
    if (isDirectory && m_files.count(folded) != 0) {
        m_fault = EntryFault::beneathFile;
        return false;
    }
    if (!isDirectory && m_folders.count(folded) != 0) {
        m_fault = EntryFault::fileOverFolder;
        return false;
    }
    for (std::string& folder : fresh)
        m_folders.insert(std::move(folder));
    (isDirectory ? m_folders : m_files).insert(folded);
    return true;
}
