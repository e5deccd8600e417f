// vhpatch build: one revision's archive from two trees of the game.
//
// The archive holds, under a folder named like the revision, every file of
// the new tree that the old one lacks or holds with other bytes, and for
// each package of the old tree that changed, a package of the same kind
// holding only its new and changed entries (the updater merges it into
// the installed one), and a folder entry for each new empty folder. It is written as split volumes R.z01, ..., R.zip
// (or R.zip alone) into the server folder, and the revision's lines are
// appended to revisions_v2.txt (prepare_revision_v2.txt for a coming
// revision); a list that does not exist yet is made, empty if need be,
// since updaters stop when they cannot download either list. Everything is
// made in a staging folder first and checked by reading it back; nothing
// is left behind on failure. With signing options the folder is signed
// again at the end (Signing.h), under the same lock.
#pragma once

#include "tools/vhpatch/Signing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vhpatch {

struct BuildOptions {
    std::string oldTree;
    std::string newTree;
    std::uint32_t revision = 0;
    std::string serverFolder;
    std::uint64_t volumeSize = 0; // 0: one file
    int level = -1;               // deflate level of plain files (-1 zlib's default)
    bool prepare = false;         // list in prepare_revision_v2.txt
    const SigningOptions* signing = nullptr; // sign the folder at the end
};

struct BuildResult {
    std::vector<std::string> volumes;  // file names in the server folder, in list order
    std::vector<std::string> lines;    // the lines appended to the list
    std::size_t files = 0;             // file entries of the archive
    std::size_t folders = 0;           // folder entries (empty folders)
    std::size_t packageEntries = 0;    // package entries delivered in merged packages
    std::vector<std::string> removedFiles;
    std::vector<std::string> removedEntries;
    std::optional<SignResult> signature; // when signed
};

BuildResult BuildRevision(const BuildOptions& options);

int BuildCommand(const std::vector<std::string>& args);

} // namespace vhpatch
