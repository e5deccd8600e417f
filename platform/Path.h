// Paths of the installation, matched without regard to case.
//
// The updater names files as Windows would: '\' and '/' are both
// separators, and letter case does not matter. ResolvePath turns such a
// name into the path of the file that exists on disk: component by
// component, the exact name if it exists, else the single entry whose name
// matches without regard to case (multibyte-aware, in the process's code
// page); when several match and none exactly, the first in byte order. From
// the first component that does not exist on, the rest stays as given, so a
// new file is created with the name the caller gave. A backslash is a
// separator, except where the name up to a later separator exists on disk
// with the backslash in it: a POSIX folder may be named "My\Games", and the
// installation may lie in it.
//
// Every file facility of the platform layer resolves its paths through here.
// Threads: any; a relative path is taken from the process's current
// directory at the time of the call.
#pragma once

#include <string>
#include <string_view>

namespace platform {

constexpr bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// The path of the existing file the name means, with '/' separators,
// repeated separators collapsed and no trailing separator (except "/").
// A relative name stays relative. An empty name gives ".".
std::string ResolvePath(std::string_view path);

// The same name with every '\' turned into '/' (no lookup).
std::string ToSlashes(std::string_view path);

// a + separator + b, unless a is empty or already ends in a separator.
std::string JoinPath(std::string_view a, std::string_view b);

// The four parts of a path, as the C runtime splits it: drive ("C:" or
// empty), directory (with its trailing separator), base name, extension
// (with its dot). drive + dir + name + ext gives the path again.
struct PathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};
PathParts SplitPath(std::string_view path);

// The last component (after the last separator).
std::string_view BaseName(std::string_view path);

} // namespace platform
