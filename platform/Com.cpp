#include "platform/Com.h"

#include <map>
#include <mutex>
#include <string>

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

} // namespace platform
