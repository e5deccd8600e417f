// What a package update must carry.
//
// The updater merges a package it already has: every entry of the delivered
// package replaces all entries of the same name (deciphered, without regard
// to case). So the delivered package holds exactly the entries of the new
// package that the old one lacks or holds with other data. Entries the new
// package lacks cannot be removed by a merge; they are reported.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vhpatch {

class CProgress;

struct PackageDelta {
    // Entry numbers of the new package to deliver, in its order.
    std::vector<int> entries;
    // Names the old package holds and the new one lacks.
    std::vector<std::string> removed;
    // Names the new package holds more than once: only the last is
    // compared and delivered, since a merge keeps only the last.
    std::vector<std::string> duplicates;
    // About the size of the delivered package (stored data and headers).
    std::uint64_t bytes = 0;
};

// Compares two packages by deciphered name and data. progress (optional)
// advances by one per entry of the new package.
PackageDelta ComparePackages(const std::string& oldPath, const std::string& newPath, CProgress* progress = nullptr);

// Writes target: a package holding the given entries of the package
// newPath, copied as they are stored (still encrypted, names enciphered).
void WriteSourcePackage(const std::string& newPath, const std::vector<int>& entries, const std::string& target);

} // namespace vhpatch
