#include "platform/ProcessList.h"

#include "platform/win32/SystemError.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace platform {

// The Toolhelp snapshot names each process by its executable's file name
// (szExeFile, without folder), in the system's order.
std::optional<std::vector<std::string>> SnapshotProcessNames()
{
    const CUniqueHandle snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) {
        SetLastErrorFromSystem();
        return std::nullopt;
    }
    std::vector<std::string> names;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = ::Process32FirstW(snapshot.Get(), &entry); more; more = ::Process32NextW(snapshot.Get(), &entry)) {
        std::wstring_view name(entry.szExeFile);
        // Some systems give a path for a few processes: keep the file name.
        if (const std::size_t slash = name.find_last_of(L"\\/"); slash != std::wstring_view::npos)
            name.remove_prefix(slash + 1);
        if (!name.empty())
            names.push_back(FromWide(name));
        entry.dwSize = sizeof entry;
    }
    return names;
}

} // namespace platform
