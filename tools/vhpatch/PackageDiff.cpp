#include "tools/vhpatch/PackageDiff.h"

#include "tools/vhpatch/Archive.h"
#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/TreeWalk.h"

#include <map>

namespace vhpatch {

namespace {
// Folded name -> number of the last file entry of that name.
std::map<std::string, int> LastEntryByName(CArchiveReader& package, std::vector<std::string>* duplicates)
{
    std::map<std::string, int> byName;
    for (int i = 0; i < package.Count(); ++i) {
        if (package.IsDirectory(i))
            continue;
        const auto [it, added] = byName.insert_or_assign(FoldCase(package.Header(i).m_name), i);
        if (!added && duplicates)
            duplicates->push_back(package.Header(i).m_name);
    }
    return byName;
}
} // namespace

PackageDelta ComparePackages(const std::string& oldPath, const std::string& newPath, CProgress* progress)
{
    PackageDelta delta;
    CArchiveReader oldPackage(oldPath, true);
    CArchiveReader newPackage(newPath, true);
    const std::map<std::string, int> oldByName = LastEntryByName(oldPackage, nullptr);
    const std::map<std::string, int> newByName = LastEntryByName(newPackage, &delta.duplicates);

    for (int i = 0; i < newPackage.Count(); ++i) {
        if (progress)
            progress->Advance(1);
        if (newPackage.IsDirectory(i))
            continue;
        const std::string folded = FoldCase(newPackage.Header(i).m_name);
        if (newByName.at(folded) != i)
            continue; // an earlier twin: the merge would drop it again
        const auto old = oldByName.find(folded);
        if (old == oldByName.end() || !SameEntryData(oldPackage, old->second, newPackage, i)) {
            const CZipEntryHeader& header = newPackage.Header(i);
            delta.entries.push_back(i);
            delta.bytes += header.m_compressedSize + 2 * (46 + header.m_storedName.size() + header.m_extraField.size()) + 16;
        }
    }
    for (const auto& [folded, index] : oldByName)
        if (!newByName.count(folded))
            delta.removed.push_back(oldPackage.Header(index).m_name);
    if (!delta.entries.empty())
        delta.bytes += 22;
    return delta;
}

void WriteSourcePackage(const std::string& newPath, const std::vector<int>& entries, const std::string& target)
{
    CArchiveReader source(newPath, true);
    CArchiveWriter package(target, true);
    for (int index : entries)
        package.CopyRaw(source, index);
    package.Close();
}

} // namespace vhpatch
