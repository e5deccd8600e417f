// The difference between two game trees, as one revision must carry it.
//
// A revision's archive can add and overwrite files, and merge entries into
// packages the installation already has; it cannot delete anything. So the
// difference is: files the old tree lacks (delivered whole, packages
// included), files whose bytes differ (delivered whole), packages in both
// trees with new or changed entries (delivered as a package of just those
// entries), empty folders the old tree lacks (delivered as folder entries;
// other folders come with their files), and, for the operator's eyes only, the files and package
// entries the new tree no longer has. Names are matched without regard to
// case, as the updater matches them.
#pragma once

#include "tools/vhpatch/PackageDiff.h"
#include "tools/vhpatch/TreeWalk.h"

#include <string>
#include <vector>

namespace vhpatch {

struct TreeChange {
    enum Kind { added, changed, packageEntries, folder };
    Kind kind = added;
    TreeFile file;       // in the new tree (for a folder: its name, size 0)
    std::string oldPath; // the old tree's file (changed, packageEntries)
    PackageDelta delta;  // packageEntries only
};

struct TreeDifference {
    std::vector<TreeChange> changes;       // in the new tree's name order
    std::vector<std::string> removedFiles; // relative names in the old tree
    // "package: entry" for entries a package lost.
    std::vector<std::string> removedEntries;
    std::vector<std::string> notes;        // other remarks for the operator
};

TreeDifference CompareTrees(const std::string& oldRoot, const std::string& newRoot);

// True when the two files hold the same bytes.
bool SameFileData(const std::string& a, const std::string& b);

} // namespace vhpatch
