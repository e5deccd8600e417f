// Libraries loaded at run time: load one, look up its symbols, free it.
#include "platform/Com.h"

#include "platform/LastError.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

namespace platform {

HMODULE LoadLibrary(const std::string& path)
{
    // Ours are files, never names to look for along the search path: the
    // name is made absolute, and the library's own folder is searched for
    // what it imports.
    const std::wstring given = ToWide(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length >= full.size()) {
        full.assign(length, L'\0');
        length = ::GetFullPathNameW(given.c_str(), length, full.data(), nullptr);
    }
    if (length == 0 || length >= full.size()) {
        SetLastErrorFromSystem();
        return nullptr;
    }
    full.resize(length);
    // A file that is no library must fail here, not raise a box of the
    // system's about a bad image.
    DWORD previousMode = 0;
    const bool quiet = ::SetThreadErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX, &previousMode) != 0;
    ::HMODULE module = ::LoadLibraryExW(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    const DWORD code = ::GetLastError();
    if (quiet)
        ::SetThreadErrorMode(previousMode, nullptr);
    if (!module)
        SetLastErrorFromSystem(code);
    return reinterpret_cast<HMODULE>(module);
}

void* GetProcAddress(HMODULE module, const std::string& name)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    const FARPROC symbol = ::GetProcAddress(static_cast<::HMODULE>(module), name.c_str());
    if (!symbol) {
        SetLastErrorFromSystem();
        return nullptr;
    }
    return reinterpret_cast<void*>(symbol);
}

bool FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    if (!::FreeLibrary(static_cast<::HMODULE>(module))) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool CLibrary::Load(const std::string& path)
{
    Free();
    m_module = LoadLibrary(path);
    return m_module != nullptr;
}

void* CLibrary::Symbol(const std::string& name) const { return GetProcAddress(m_module, name); }

void CLibrary::Free()
{
    if (m_module)
        FreeLibrary(m_module);
    m_module = nullptr;
}

} // namespace platform
