#include "tools/vhpatch/TreeWalk.h"

#include "tools/vhpatch/FsName.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/ToolError.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace fs = std::filesystem;

namespace vhpatch {

std::string FoldCase(std::string_view text)
{
    std::string folded(text);
    for (char& c : folded)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return folded;
}

namespace {

void CheckName(const std::string& root, const std::string& relative, const std::string& name)
{
    for (unsigned char c : name) {
        if (c == '\\' || c == ':' || c < 0x20 || c == 0x7F)
            Fail(root + "/" + relative,
                 "the name holds a character the updater cannot write (a '\\', ':' or control character)");
    }
}

} // namespace

std::vector<TreeFile> ListTree(const std::string& root, std::vector<std::string>* folders)
{
    std::error_code error;
    if (!fs::is_directory(FsPath(root), error))
        Fail(root, error ? error.message() : "is not a folder");

    std::vector<TreeFile> files;
    std::map<std::string, std::string> byFolded; // folded name -> name, also for folders
    auto remember = [&](const std::string& relative) {
        const auto [it, added] = byFolded.emplace(FoldCase(relative), relative);
        if (!added && it->second != relative)
            Fail(root, "\"" + it->second + "\" and \"" + relative +
                           "\" differ only in case; the updater cannot keep both");
    };

    fs::recursive_directory_iterator it(FsPath(root), fs::directory_options::none, error);
    if (error)
        Fail(root, "cannot be read: " + error.message());
    for (const fs::recursive_directory_iterator end; it != end; it.increment(error)) {
        if (error)
            Fail(root, "cannot be read: " + error.message());
        const fs::path& path = it->path();
        // Lexical, so that a link keeps its own name rather than its target's.
        const std::string relative = FsGenericName(path.lexically_relative(FsPath(root)));
        CheckName(root, relative, FsName(path.filename()));

        const fs::file_status linkStatus = it->symlink_status(error);
        const fs::file_status status = it->status(error);
        if (fs::is_symlink(linkStatus) && !fs::is_regular_file(status)) {
            Warn(FsName(path) + ": a symbolic link to a folder or to nothing; passed over");
            it.disable_recursion_pending();
            continue;
        }
        if (fs::is_directory(status)) {
            remember(relative);
            if (folders)
                folders->push_back(relative);
            continue;
        }
        if (!fs::is_regular_file(status)) {
            Warn(FsName(path) + ": not a plain file; passed over");
            continue;
        }
        remember(relative);
        const std::uintmax_t size = fs::file_size(path, error);
        if (error)
            Fail(FsName(path), error.message());
        files.push_back({relative, FsName(path), static_cast<std::uint64_t>(size)});
    }
    std::sort(files.begin(), files.end(), [](const TreeFile& a, const TreeFile& b) {
        return FoldCase(a.relative) < FoldCase(b.relative);
    });
    return files;
}

} // namespace vhpatch
