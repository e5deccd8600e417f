// Owned BCrypt handles: algorithm providers, hash states, keys.
//
// A provider is opened once per process and shared: BCrypt lets several
// threads use one provider handle at the same time (each with its own hash
// and key handles).
#pragma once

#include "platform/win32/Win32.h"

#include <bcrypt.h>

#include <utility>

namespace platform {

struct BcryptProviderClose {
    void operator()(BCRYPT_ALG_HANDLE handle) const { ::BCryptCloseAlgorithmProvider(handle, 0); }
};
struct BcryptHashDestroy {
    void operator()(BCRYPT_HASH_HANDLE handle) const { ::BCryptDestroyHash(handle); }
};
struct BcryptKeyDestroy {
    void operator()(BCRYPT_KEY_HANDLE handle) const { ::BCryptDestroyKey(handle); }
};

// One handle of the kind Close destroys; null means none.
template <typename Close>
class CBcryptHandle {
public:
    CBcryptHandle() = default;
    explicit CBcryptHandle(void* handle) noexcept : m_handle(handle) {}
    ~CBcryptHandle() { Reset(); }
    CBcryptHandle(CBcryptHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, nullptr)) {}
    CBcryptHandle& operator=(CBcryptHandle&& other) noexcept
    {
        if (this != &other) {
            Reset();
            m_handle = std::exchange(other.m_handle, nullptr);
        }
        return *this;
    }
    CBcryptHandle(const CBcryptHandle&) = delete;
    CBcryptHandle& operator=(const CBcryptHandle&) = delete;

    void* Get() const noexcept { return m_handle; }
    explicit operator bool() const noexcept { return m_handle != nullptr; }
    void Reset() noexcept
    {
        if (m_handle)
            Close()(std::exchange(m_handle, nullptr));
    }

private:
    void* m_handle = nullptr;
};

using CBcryptProvider = CBcryptHandle<BcryptProviderClose>;
using CBcryptHash = CBcryptHandle<BcryptHashDestroy>;
using CBcryptKey = CBcryptHandle<BcryptKeyDestroy>;

// The provider of algorithm (a BCRYPT_*_ALGORITHM name); null when the
// system has none.
inline CBcryptProvider OpenBcryptProvider(const wchar_t* algorithm)
{
    BCRYPT_ALG_HANDLE handle = nullptr;
    if (!BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&handle, algorithm, nullptr, 0)))
        return {};
    return CBcryptProvider(handle);
}

// What BCrypt functions return on success.
inline constexpr NTSTATUS kBcryptSuccess = 0;

} // namespace platform
