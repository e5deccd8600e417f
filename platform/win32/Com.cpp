/*
 * Holds per-thread COM init counts, a registry of class factories keyed by class id without regard
 * to case, and thin wrappers over Windows library loading. CoCreateInstance works only on a thread
 * whose count is above zero; it finds the factory under the registry mutex, then calls it with the
 * upper-cased interface id. Library errors are passed on through SetLastError and
 * SetLastErrorFromSystem, and CLibrary owns one loaded module at a time.
 */
#include "platform/Com.h"

#include "platform/LastError.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <map>
#include <mutex>

namespace platform {

namespace {

// Calls to CoInitialize minus calls to CoUninitialize on this thread; CoCreateInstance refuses
// with CO_E_NOTINITIALIZED while it is zero.
thread_local int t_comInitCount = 0;

std::mutex g_registryMutex;

std::map<std::string, ClassFactory>& Registry()
{
    static std::map<std::string, ClassFactory> registry;
    return registry;
}

// Registry form without regard to case.
std::string Key(const std::string& id)
{
    // Only ASCII a-z change, so "{ab-1c}" and "{AB-1C}" both become "{AB-1C}".
    std::string key = id;
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

} // namespace

HRESULT CoInitialize()
{
    // Only the first call on a thread gives S_OK: with a count of 0 the result is S_OK, and with 1
    // or more it is S_FALSE.
    return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
    // An extra call at zero is ignored, so the count never goes below zero.
    if (t_comInitCount > 0)
        --t_comInitCount;
}

void CDispatchObject::AddRef() { ++m_refs; }

void CDispatchObject::Release()
{
    if (--m_refs == 0)
        delete this;
}

void RegisterClassObject(const std::string& clsid, ClassFactory factory)
{
    std::lock_guard lock(g_registryMutex);
    Registry()[Key(clsid)] = std::move(factory);
}

void RevokeClassObject(const std::string& clsid)
{
    std::lock_guard lock(g_registryMutex);
    Registry().erase(Key(clsid));
}

HRESULT CoCreateInstance(const std::string& clsid, const std::string& iid, IDispatch** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    if (t_comInitCount == 0)
        return CO_E_NOTINITIALIZED;
    ClassFactory factory;
    {
        std::lock_guard lock(g_registryMutex);
        const auto it = Registry().find(Key(clsid));
        if (it == Registry().end())
            return REGDB_E_CLASSNOTREG;
        // The factory is copied out and runs after the lock is released, so it may itself register
        // or revoke classes without blocking on the mutex.
        factory = it->second;
    }
    const HRESULT hr = factory(Key(iid), object);
    // A factory that fails but still set the object has that object released, so the caller never
    // holds an object alongside a failure code.
    if (FAILED(hr) && *object) {
        (*object)->Release();
        *object = nullptr;
    }
    return hr;
}

HMODULE LoadLibrary(const std::string& path)
{
    // Ours are files, never names to look for along the search path: the
    // name is made absolute, and the library's own folder is searched for
    // what it imports.
    const std::wstring given = ToWide(path);
    std::wstring full(MAX_PATH, L'\0');
    DWORD length = ::GetFullPathNameW(given.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    // When the buffer is too short, the result is the size needed including the terminator; the
    // second call then returns the length without it, which is less than the new size.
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
    // Read before the error mode is restored, so that call cannot overwrite the load's error code.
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
    // Any earlier module is freed first, so a failed load leaves m_module null.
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
