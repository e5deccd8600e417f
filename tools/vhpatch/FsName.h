// Names crossing between the tool's texts and std::filesystem.
//
// The tool holds every name as std::string in the code page of the C++
// library's file names (platform::FileSystemLibraryCodePage()): UTF-8 on
// Windows, the bytes as they are elsewhere. std::filesystem::path built
// from, or turned into, a plain char string does not keep to that: on
// Windows the library decodes a char string in the C locale's code page but
// encodes one in UTF-8, so a name outside ASCII does not survive the round
// trip. Its char8_t texts are UTF-8 on Windows and copied byte for byte on
// POSIX, which is the tool's own convention on both: every name crosses
// through these two, never through path(std::string) or path.string().
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace vhpatch {

// The path of a name the tool holds. On Windows, a name that is not UTF-8
// raises std::filesystem::filesystem_error.
inline std::filesystem::path FsPath(std::string_view name)
{
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
}

// The name of a path, as the tool holds names.
inline std::string FsName(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// As FsName, with '/' between the folders.
inline std::string FsGenericName(const std::filesystem::path& path)
{
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

} // namespace vhpatch
