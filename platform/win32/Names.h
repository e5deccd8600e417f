// Names between the file system (UTF-16) and the process code page.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// The name in the process code page; false when a character of it has no
// exact counterpart there (bytes then holds '?' in its place, which would
// name another file or none).
bool NameFromWide(std::wstring_view wide, std::string& bytes);

} // namespace platform
