#include "platform/Ini.h"

#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace platform {

std::uint32_t GetPrivateProfileInt(const std::string& section, const std::string& key, std::int32_t defaultValue,
                                   const std::string& fileName)
{
    // A name without a folder would be looked for in the Windows folder:
    // ours are relative to the current directory, as every file of ours.
    const std::wstring given = ToWide(fileName);
    std::wstring path = given;
    const DWORD needed = ::GetFullPathNameW(given.c_str(), 0, nullptr, nullptr);
    if (needed > 0) {
        path.assign(needed, L'\0');
        const DWORD length = ::GetFullPathNameW(given.c_str(), needed, path.data(), nullptr);
        path.resize(length < needed ? length : 0);
        if (path.empty())
            path = given;
    }
    return ::GetPrivateProfileIntW(ToWide(section).c_str(), ToWide(key).c_str(), defaultValue, path.c_str());
}

} // namespace platform
