// Where the entries of a revision's archive go in the installation.
//
// Entry names are untrusted data. One relative path is formed per entry and
// used for every step (the existence test, the write, the merge target):
// '/' and '\' both separate, empty and "." components vanish, and the
// archive's own folder (named like the revision) is dropped where it is the
// first component. A name that could reach outside the installation folder
// (a ".." component, a leading separator, a drive letter or any ':', a zero
// byte) has no path, nor has one that no installation can hold (a wildcard,
// a component longer than 255 bytes).
//
// The updater applies an archive only when every entry has a path and the
// entries can stand side by side (CEntryPlan); the operator's tool checks
// the archives it builds and verifies with the same rules, so that it passes
// exactly the archives the updater applies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>

// Why an entry has no place in the installation.
enum class EntryFault {
    none,
    zeroByte,         // a zero byte in the name
    leadingSeparator, // the name starts with '/' or '\'
    colon,            // a drive letter or a stream name
    wildcard,         // '*' or '?'
    parentStep,       // a ".." component
    longComponent,    // a component longer than 255 bytes
    beneathFile,      // at or beneath the path of an earlier file entry
    fileOverFolder,   // a file where an earlier entry made (or implied) a folder
};

// A short description ("holds a wildcard ('*' or '?')"), for messages.
const char* EntryFaultText(EntryFault fault);

// The entry's path relative to the installation folder, components joined
// with '/'; empty for the archive's own folder (nothing to write); nothing
// when the name is unsafe. archiveFolder is the revision text; a file named
// like it at the top stays a file.
std::optional<std::string> EntryRelativePath(std::string_view entryName, std::string_view archiveFolder,
                                             bool isDirectory);

// True when the file's extension is ".ipf" (any case): a game package.
bool IsPackagePath(std::string_view path);

// The entries of one archive, added in directory order, as the installation
// will receive them. Besides every unsafe name, it refuses an entry that
// cannot stand beside an earlier one: an entry at or beneath the path of an
// earlier file, and a file whose path an earlier entry made a folder (by a
// folder entry or as a folder on its path). Paths compare as the
// installation compares names: ASCII letters without regard to case,
// double-byte characters of the process code page whole. The same file may
// come twice (the later one is written over the earlier).
class CEntryPlan {
public:
    explicit CEntryPlan(std::string archiveFolder) : m_archiveFolder(std::move(archiveFolder)) {}

    // Sets path (see EntryRelativePath) and remembers the entry; false, with
    // Fault() telling why, when the entry is refused (it is not remembered).
    bool Add(std::string_view entryName, bool isDirectory, std::string& path);
    EntryFault Fault() const noexcept { return m_fault; }

private:
    std::string m_archiveFolder;
    std::unordered_set<std::string> m_files;   // folded paths of file entries
    std::unordered_set<std::string> m_folders; // folded paths of folders, given or implied
    EntryFault m_fault = EntryFault::none;
};
