// Where an entry of a revision's archive goes in the installation.
//
// Entry names are untrusted data. One relative path is formed per entry and
// used for every step (the existence test, the write, the merge target):
// '/' and '\' both separate, empty and "." components vanish, and the
// archive's own folder (named like the revision) is dropped where it is the
// first component. A name that could reach outside the installation folder
// (a ".." component, a leading separator, a drive letter or any ':', a zero
// byte) has no path, nor has one that no installation can hold (a wildcard,
// a component longer than 255 bytes).
#pragma once

#include <optional>
#include <string>
#include <string_view>

// The entry's path relative to the installation folder, components joined
// with '/'; empty for the archive's own folder (nothing to write); nothing
// when the name is unsafe. archiveFolder is the revision text; a file named
// like it at the top stays a file.
std::optional<std::string> EntryRelativePath(std::string_view entryName, std::string_view archiveFolder,
                                             bool isDirectory);

// True when the file's extension is ".ipf" (any case): a game package.
bool IsPackagePath(std::string_view path);
