#include "platform/Kernel.h"

#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/win32/Names.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <cstdio>
#include <ctime>
#include <string>

namespace platform {

namespace {

// A path the system gave, in the process code page. Where a folder's name
// cannot be held there (a Korean folder under a Western code page), its
// short 8.3 alias names the same place in ASCII.
std::string PathFromSystem(const std::wstring& wide)
{
    std::string bytes;
    if (NameFromWide(wide, bytes))
        return bytes;
    const DWORD needed = ::GetShortPathNameW(wide.c_str(), nullptr, 0);
    if (needed == 0)
        return bytes;
    std::wstring shortPath(needed, L'\0');
    const DWORD length = ::GetShortPathNameW(wide.c_str(), shortPath.data(), needed);
    if (length == 0 || length >= needed)
        return bytes;
    shortPath.resize(length);
    std::string alias;
    return NameFromWide(shortPath, alias) ? alias : bytes;
}

} // namespace

std::string GetModuleFileName()
{
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD size = static_cast<DWORD>(buffer.size());
        const DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), size);
        if (length == 0) {
            SetLastErrorFromSystem();
            return {};
        }
        // A cut name fills the buffer exactly.
        if (length < size) {
            buffer.resize(length);
            return PathFromSystem(buffer);
        }
        if (buffer.size() >= 32768) {
            SetLastError(ERROR_FILENAME_EXCED_RANGE);
            return {};
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string GetCurrentDirectory()
{
    const DWORD needed = ::GetCurrentDirectoryW(0, nullptr);
    if (needed == 0) {
        SetLastErrorFromSystem();
        return {};
    }
    std::wstring buffer(needed, L'\0');
    const DWORD length = ::GetCurrentDirectoryW(needed, buffer.data());
    if (length == 0 || length >= needed) {
        SetLastErrorFromSystem();
        return {};
    }
    buffer.resize(length);
    return PathFromSystem(buffer);
}

bool SetCurrentDirectory(const std::string& path)
{
    const std::string resolved = ResolvePath(path);
    if (!::SetCurrentDirectoryW(ToWide(resolved).c_str())) {
        const DWORD code = ::GetLastError();
        // A missing folder, or a file where the folder should be, is "path
        // not found" whether or not it is the last component.
        SetLastErrorFromSystem(code == 2 || code == 267 ? ERROR_PATH_NOT_FOUND : code);
        return false;
    }
    return true;
}

bool LocalTime(std::time_t when, std::tm& local)
{
    return localtime_s(&local, &when) == 0;
}

void Sleep(std::uint32_t ms)
{
    // Sleep(0) gives up the rest of the time slice.
    ::Sleep(ms);
}

std::uint32_t GetTickCount()
{
    // The performance counter, in milliseconds and cut to 32 bits (so it
    // wraps as the system's tick does): ::GetTickCount advances in steps of
    // 10 to 16 ms, too coarse to measure a short sleep.
    static const std::int64_t frequency = [] {
        LARGE_INTEGER value{};
        ::QueryPerformanceFrequency(&value);
        return value.QuadPart > 0 ? value.QuadPart : 1;
    }();
    LARGE_INTEGER now{};
    ::QueryPerformanceCounter(&now);
    const std::int64_t ms = now.QuadPart / frequency * 1000 + now.QuadPart % frequency * 1000 / frequency;
    return static_cast<std::uint32_t>(ms);
}

void IgnoreBrokenPipes()
{
    // Windows raises no signal for a pipe whose reader has gone: the write
    // fails (ERROR_NO_DATA, EPIPE in the C runtime) by itself.
}

void ExitProcess(int status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    ::ExitProcess(static_cast<UINT>(status));
}

} // namespace platform
