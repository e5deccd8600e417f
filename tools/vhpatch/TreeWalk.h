// The files of one game tree, as the updater will name them.
//
// The updater matches installation names without regard to case and takes
// both '/' and '\' for separators, so a tree is listed by relative names
// with '/' and compared through their case-folded form. Names the updater
// could not write as they stand are refused with CToolError: a '\' or ':'
// inside a name, control characters, and two names that differ only in
// case. Symbolic links to files are followed; links to folders and broken
// links are passed over with a warning (they would loop or vanish).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vhpatch {

struct TreeFile {
    std::string relative; // '/'-separated, as on disk
    std::string path;     // root + relative
    std::uint64_t size = 0;
};

// ASCII letters turned to lower case; other bytes as they are (so that
// multibyte texts keep their trail bytes).
std::string FoldCase(std::string_view text);

// Every plain file below root, ordered by folded relative name; folders
// (when given) receives every folder's relative name. Raises CToolError
// naming the folder or file when the tree cannot be read or holds a name
// the updater cannot use.
std::vector<TreeFile> ListTree(const std::string& root, std::vector<std::string>* folders = nullptr);

} // namespace vhpatch
