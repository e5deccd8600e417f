// Name comparison of the platform layer's file facilities.
#pragma once

#include <string_view>

namespace platform {

// Two file names are the same without regard to letter case (in the
// process's code page, stepping over double-byte characters).
bool NameEqualNoCase(std::string_view a, std::string_view b);

// A directory-search pattern: '*' any run, '?' one character, letters
// without regard to case; "*" and "*.*" match every name.
bool NameMatchesPattern(std::string_view name, std::string_view pattern);

} // namespace platform

#include <string>

namespace platform {

// Sets the last error for a failed operation on the (resolved) path: ENOENT
// is 2 when the folder that should hold the entry exists, else 3.
void SetLastErrorForPath(int err, const std::string& resolvedPath);

} // namespace platform

namespace platform {

// A text of the process's code page as UTF-8, for showing it.
std::string ShownText(const std::string& text);

} // namespace platform
