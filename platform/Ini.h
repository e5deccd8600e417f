// Stand-in for reading an integer from an INI file (GetPrivateProfileInt).
//
// Sections ("[name]") and keys ("key=value") are found without regard to
// case; blanks around names and values are ignored; lines starting with ';'
// are comments. The value is read like atoi: leading blanks, an optional
// sign, digits up to the first non-digit, 0 when there are none. The default
// is returned when the file, the section or the key is missing, or the value
// is empty. The first matching key of the first matching section counts.
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

std::uint32_t GetPrivateProfileInt(const std::string& section, const std::string& key,
                                   std::int32_t defaultValue, const std::string& fileName);

} // namespace platform
