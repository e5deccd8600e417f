// The directory search's handle, and file handles kept in int members.
// (Kernel handles: UniqueHandle.h.)
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>
#include <utility>

namespace platform {

// A search of FindFirstFileW / FindFirstFileExW.
class CSearchHandle {
public:
    CSearchHandle() = default;
    explicit CSearchHandle(HANDLE handle) noexcept : m_handle(handle) {}
    ~CSearchHandle() { Close(); }
    CSearchHandle(CSearchHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    CSearchHandle& operator=(CSearchHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    CSearchHandle(const CSearchHandle&) = delete;
    CSearchHandle& operator=(const CSearchHandle&) = delete;

    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE; }
    HANDLE Get() const noexcept { return m_handle; }
    void Close() noexcept
    {
        if (IsValid())
            ::FindClose(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// A file handle kept in an int member of the platform headers (the POSIX
// side keeps a descriptor there). Kernel handles have 32 significant bits
// on 64-bit Windows, which documents truncating and sign-extending them as
// safe; their values are small multiples of 4, so an open handle is >= 0.
inline int HandleToInt(HANDLE handle) noexcept
{
    return static_cast<int>(reinterpret_cast<std::intptr_t>(handle));
}
inline HANDLE IntToHandle(int value) noexcept
{
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value));
}

} // namespace platform
