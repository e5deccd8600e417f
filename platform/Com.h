// Component objects: per-thread initialisation, an in-process registry of
// control classes by class id, automation calls by dispatch id, and loading
// a library to call one of its exported entry points.
//
// Class and interface ids are texts in registry form,
// "{D27CDB6E-AE6D-11CF-96B8-444553540000}", compared without regard to case.
// Threads: the registry may be used from any thread; an object belongs to
// the thread that created it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <variant>
#include <vector>

namespace platform {

using HRESULT = std::int32_t;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_POINTER = static_cast<HRESULT>(0x80004003u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);
inline constexpr HRESULT DISP_E_MEMBERNOTFOUND = static_cast<HRESULT>(0x80020003u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }

// Initialises the calling thread: S_OK the first time, S_FALSE when it is
// already initialised (each success is balanced by one CoUninitialize).
HRESULT CoInitialize();
void CoUninitialize();

// An automation value: nothing, a 32-bit integer or a text.
using Variant = std::variant<std::monostate, std::int32_t, std::string>;

// An automation object. Reference counted: the creator's reference is
// given back with Release, which destroys the object at zero.
class IDispatch {
public:
    virtual void AddRef() = 0;
    virtual void Release() = 0;
    // Calls the member with the dispatch id; DISP_E_MEMBERNOTFOUND for an
    // unknown one.
    virtual HRESULT Invoke(std::int32_t dispid, const std::vector<Variant>& args, Variant* result) = 0;

protected:
    virtual ~IDispatch() = default;
};

// Base of our own objects: the reference count.
class CDispatchObject : public IDispatch {
public:
    void AddRef() override;
    void Release() override;

private:
    std::int32_t m_refs = 1;
};

// Makes an object of a class for the requested interface id; S_OK with
// *object set, or a failure code.
using ClassFactory = std::function<HRESULT(const std::string& iid, IDispatch** object)>;

// Registers (or replaces) a class. RevokeClassObject removes it.
void RegisterClassObject(const std::string& clsid, ClassFactory factory);
void RevokeClassObject(const std::string& clsid);

// Creates an object of the class: CO_E_NOTINITIALIZED when the calling
// thread is not initialised, REGDB_E_CLASSNOTREG for an unknown class, else
// the factory's result. *object is null on failure.
HRESULT CoCreateInstance(const std::string& clsid, const std::string& iid, IDispatch** object);

// Libraries (shared objects). LoadLibrary resolves the path without regard
// to case; null on failure with the last error set (126).
using HMODULE = void*;
HMODULE LoadLibrary(const std::string& path);
// Null (last error 127) when the library has no such exported symbol.
void* GetProcAddress(HMODULE module, const std::string& name);
bool FreeLibrary(HMODULE module);

// A library owned by an object: unloaded when it goes out of scope.
class CLibrary {
public:
    CLibrary() = default;
    ~CLibrary() { Free(); }
    CLibrary(const CLibrary&) = delete;
    CLibrary& operator=(const CLibrary&) = delete;

    bool Load(const std::string& path);
    void* Symbol(const std::string& name) const;
    void Free();
    bool IsLoaded() const { return m_module != nullptr; }

private:
    HMODULE m_module = nullptr;
};

} // namespace platform
