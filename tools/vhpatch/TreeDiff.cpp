#include "tools/vhpatch/TreeDiff.h"

#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/ZipErrors.h"

#include "format/EntryName.h"
#include "platform/BigFile.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>

namespace vhpatch {

namespace {

// The folders above a '/'-separated name, folded: "a/b/c" gives a, a/b.
std::vector<std::string> FoldedParents(const std::string& relative)
{
    std::vector<std::string> parents;
    const std::string folded = FoldCase(relative);
    for (std::size_t slash = folded.find('/'); slash != std::string::npos; slash = folded.find('/', slash + 1))
        parents.push_back(folded.substr(0, slash));
    return parents;
}

// An archive can create files and folders but not remove them, so a name
// that is a file on one side and a folder on the other cannot be updated.
void CheckKinds(const std::vector<TreeFile>& oldFiles, const std::vector<std::string>& oldFolderNames,
                const std::vector<TreeFile>& newFiles, const std::vector<std::string>& newFolderNames)
{
    std::set<std::string> oldFolders;
    for (const std::string& folder : oldFolderNames)
        oldFolders.insert(FoldCase(folder));
    std::set<std::string> oldNames;
    for (const TreeFile& file : oldFiles)
        oldNames.insert(FoldCase(file.relative));
    for (const TreeFile& file : newFiles) {
        if (oldFolders.count(FoldCase(file.relative)))
            Fail(file.path, "is a file where the old tree has a folder; the updater cannot replace a folder");
    }
    auto checkParents = [&](const std::string& relative, const std::string& path) {
        for (const std::string& parent : FoldedParents(relative))
            if (oldNames.count(parent))
                Fail(path, "lies in a folder where the old tree has a file (" + parent +
                               "); the updater cannot replace a file with a folder");
    };
    for (const TreeFile& file : newFiles)
        checkParents(file.relative, file.path);
    for (const std::string& folder : newFolderNames) {
        if (oldNames.count(FoldCase(folder)))
            Fail(folder, "is a folder where the old tree has a file; the updater cannot replace a file");
        checkParents(folder, folder);
    }
}

// The folders of the new tree that the old one lacks and that nothing
// below them creates: these need entries of their own.
std::vector<std::string> NewEmptyFolders(const std::vector<std::string>& oldFolderNames,
                                         const std::vector<TreeFile>& newFiles,
                                         const std::vector<std::string>& newFolderNames)
{
    std::set<std::string> old;
    for (const std::string& folder : oldFolderNames)
        old.insert(FoldCase(folder));
    std::set<std::string> created; // folders that files or deeper folders create
    for (const TreeFile& file : newFiles)
        for (std::string& parent : FoldedParents(file.relative))
            created.insert(std::move(parent));
    for (const std::string& folder : newFolderNames)
        for (std::string& parent : FoldedParents(folder))
            created.insert(std::move(parent));
    std::vector<std::string> folders;
    for (const std::string& folder : newFolderNames) {
        const std::string folded = FoldCase(folder);
        if (!old.count(folded) && !created.count(folded))
            folders.push_back(folder);
    }
    std::sort(folders.begin(), folders.end(),
              [](const std::string& a, const std::string& b) { return FoldCase(a) < FoldCase(b); });
    return folders;
}

} // namespace

bool SameFileData(const std::string& a, const std::string& b)
{
    std::string current = a;
    try {
        platform::CZipBigFile fileA, fileB;
        fileA.Open(a, platform::CZipBigFile::modeRead);
        current = b;
        fileB.Open(b, platform::CZipBigFile::modeRead);
        if (fileA.Size() != fileB.Size())
            return false;
        std::vector<char> bufferA(1 << 20), bufferB(1 << 20);
        for (;;) {
            current = a;
            const std::size_t gotA = fileA.Read(bufferA.data(), bufferA.size());
            current = b;
            const std::size_t gotB = fileB.Read(bufferB.data(), bufferB.size());
            if (gotA != gotB || std::memcmp(bufferA.data(), bufferB.data(), gotA) != 0)
                return false;
            if (gotA < bufferA.size())
                return true;
        }
    } catch (...) {
        RethrowAsToolError(current);
    }
}

TreeDifference CompareTrees(const std::string& oldRoot, const std::string& newRoot)
{
    std::vector<std::string> oldFolders, newFolders;
    const std::vector<TreeFile> oldFiles = ListTree(oldRoot, &oldFolders);
    const std::vector<TreeFile> newFiles = ListTree(newRoot, &newFolders);
    CheckKinds(oldFiles, oldFolders, newFiles, newFolders);
    std::map<std::string, const TreeFile*> oldByName;
    for (const TreeFile& file : oldFiles)
        oldByName.emplace(FoldCase(file.relative), &file);

    std::uint64_t toCompare = 0;
    for (const TreeFile& file : newFiles)
        if (oldByName.count(FoldCase(file.relative)))
            toCompare += file.size;

    TreeDifference difference;
    CProgress progress("comparing", toCompare, true);
    for (const TreeFile& file : newFiles) {
        const auto old = oldByName.find(FoldCase(file.relative));
        if (old == oldByName.end()) {
            difference.changes.push_back({TreeChange::added, file, {}, {}});
            continue;
        }
        const TreeFile& oldFile = *old->second;
        oldByName.erase(old);
        if (oldFile.relative != file.relative)
            difference.notes.push_back(file.relative + " was " + oldFile.relative +
                                       "; installations keep the old spelling");
        const bool same = oldFile.size == file.size && SameFileData(oldFile.path, file.path);
        progress.Advance(file.size);
        if (same)
            continue;
        if (!IsPackagePath(file.relative)) {
            difference.changes.push_back({TreeChange::changed, file, oldFile.path, {}});
            continue;
        }
        TreeChange change{TreeChange::packageEntries, file, oldFile.path, ComparePackages(oldFile.path, file.path)};
        for (const std::string& name : change.delta.removed)
            difference.removedEntries.push_back(file.relative + ": " + name);
        for (const std::string& name : change.delta.duplicates)
            difference.notes.push_back(file.relative + " holds \"" + name +
                                       "\" more than once; only the last one is delivered");
        if (!change.delta.entries.empty())
            difference.changes.push_back(std::move(change));
    }
    progress.Finish();
    for (const std::string& folder : NewEmptyFolders(oldFolders, newFiles, newFolders))
        difference.changes.push_back({TreeChange::folder, {folder, newRoot + "/" + folder, 0}, {}, {}});
    for (const auto& [folded, file] : oldByName)
        difference.removedFiles.push_back(file->relative);
    return difference;
}

} // namespace vhpatch
