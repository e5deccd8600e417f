#include "platform/Com.h"

#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/posix/Names.h"

#include <dlfcn.h>
#include <map>
#include <mutex>

namespace platform {

namespace {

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
    std::string key = id;
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

} // namespace

HRESULT CoInitialize()
{
    return t_comInitCount++ == 0 ? S_OK : S_FALSE;
}

void CoUninitialize()
{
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
        factory = it->second;
    }
    const HRESULT hr = factory(Key(iid), object);
    if (FAILED(hr) && *object) {
        (*object)->Release();
        *object = nullptr;
    }
    return hr;
}

HMODULE LoadLibrary(const std::string& path)
{
    std::string resolved = ResolvePath(path);
    // dlopen searches the library path for a bare name; ours are files.
    if (resolved.find('/') == std::string::npos)
        resolved = "./" + resolved;
    void* module = dlopen(resolved.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* why = dlerror();
        SetLastError(ERROR_MOD_NOT_FOUND, why ? why : ErrorText(ERROR_MOD_NOT_FOUND));
    }
    return module;
}

void* GetProcAddress(HMODULE module, const std::string& name)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    dlerror();
    void* symbol = dlsym(module, name.c_str());
    if (!symbol)
        SetLastError(ERROR_PROC_NOT_FOUND);
    return symbol;
}

bool FreeLibrary(HMODULE module)
{
    if (!module) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    return dlclose(module) == 0;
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
