#include "platform/win32/SystemError.h"

#include "platform/LastError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <string>

namespace platform {

// WinInet's codes (12000-12175) live in wininet.dll's message table, not
// the system's.
std::string SystemErrorText(unsigned long code)
{
    wchar_t* buffer = nullptr;
    DWORD flags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
    HMODULE module = nullptr;
    if (code >= 12000 && code <= 12175)
        module = ::GetModuleHandleW(L"wininet.dll");
    flags |= module ? FORMAT_MESSAGE_FROM_HMODULE : FORMAT_MESSAGE_FROM_SYSTEM;
    const DWORD length = ::FormatMessageW(flags, module, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::wstring wide;
    if (length > 0 && buffer)
        wide.assign(buffer, length);
    if (buffer)
        ::LocalFree(buffer);
    while (!wide.empty() && (wide.back() == L'\r' || wide.back() == L'\n' || wide.back() == L' ' || wide.back() == L'.'))
        wide.pop_back();
    return FromWide(wide);
}

void SetLastErrorFromSystem(unsigned long code)
{
    std::string text = SystemErrorText(code);
    if (text.empty())
        SetLastError(static_cast<std::uint32_t>(code));
    else
        SetLastError(static_cast<std::uint32_t>(code), std::move(text));
}

void SetLastErrorFromSystem()
{
    SetLastErrorFromSystem(::GetLastError());
}

} // namespace platform
