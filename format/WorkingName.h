// Working-copy suffixes in file names (".copying", ".backup", ".arrange",
// ".source"), found anywhere in a name without regard to case, stepping over
// whole characters of the process's code page. The updater settles files so
// named; vhpatch refuses to deliver them.
#pragma once

#include <string>
#include <string_view>

inline constexpr const char* kCopyingSuffix = ".copying";
inline constexpr const char* kBackupSuffix = ".backup";
inline constexpr const char* kArrangeSuffix = ".arrange";
inline constexpr const char* kSourceSuffix = ".source";

// True when name contains suffix anywhere, compared without regard to case.
bool HasWorkingSuffix(std::string_view name, std::string_view suffix);

// name with every occurrence of suffix (found as HasWorkingSuffix finds it)
// replaced by replacement.
std::string ReplaceWorkingSuffix(std::string_view name, std::string_view suffix, std::string_view replacement);
