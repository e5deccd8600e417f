// Libraries loaded at run time: load one, look up its symbols, free it.
#include "platform/Com.h"

#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/posix/Names.h"

#include <dlfcn.h>

namespace platform {

// Returns the dlopen handle, or null with ERROR_MOD_NOT_FOUND and dlerror's message as the last
// error. RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than
// at a first call. RTLD_LOCAL keeps the library's symbols out of lookups made for other libraries.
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
    // Clears any pending dlerror state before the lookup.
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
    // Loading again first releases the previous library. After a failed load, m_module is null.
    Free();
    m_module = LoadLibrary(path);
    return m_module != nullptr;
}

void* CLibrary::Symbol(const std::string& name) const { return GetProcAddress(m_module, name); }

void CLibrary::Free()
{
    if (m_module)
        FreeLibrary(m_module);
    // Resetting to null lets Free run repeatedly without closing a handle twice.
    m_module = nullptr;
}

} // namespace platform
