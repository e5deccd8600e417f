// Owners of the Windows handles this folder opens: closed on every path.
#pragma once

#include "platform/win32/Win32.h"

#include <cstdint>
#include <utility>

namespace platform {

// A kernel object handle (file, folder, thread, event); INVALID_HANDLE_VALUE
// and null both mean none.
class CHandle {
public:
    CHandle() = default;
    explicit CHandle(HANDLE handle) noexcept : m_handle(handle) {}
    ~CHandle() { Close(); }
    CHandle(CHandle&& other) noexcept : m_handle(std::exchange(other.m_handle, INVALID_HANDLE_VALUE)) {}
    CHandle& operator=(CHandle&& other) noexcept
    {
        if (this != &other) {
            Close();
            m_handle = std::exchange(other.m_handle, INVALID_HANDLE_VALUE);
        }
        return *this;
    }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    bool IsValid() const noexcept { return m_handle != INVALID_HANDLE_VALUE && m_handle != nullptr; }
    HANDLE Get() const noexcept { return m_handle; }
    HANDLE Release() noexcept { return std::exchange(m_handle, INVALID_HANDLE_VALUE); }
    void Close() noexcept
    {
        if (IsValid())
            ::CloseHandle(m_handle);
        m_handle = INVALID_HANDLE_VALUE;
    }

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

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
