#include "platform/NamedMutex.h"

#include "platform/LastError.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

// On Windows the mutex is a kernel object of the session's namespace, named
// as the caller names it (no "Global\" prefix: unique within the user's
// logon). The system releases a process's handles when it ends, however it
// ends, so nothing is left behind. The handle lives in m_fd: Windows keeps
// kernel handle values within 32 bits (small positive multiples of 4), so
// the conversion loses nothing and -1 still means closed.

namespace platform {

namespace {

int HandleToField(HANDLE handle)
{
    return static_cast<int>(::HandleToLong(handle));
}

HANDLE FieldToHandle(int field)
{
    return ::LongToHandle(field);
}

} // namespace

std::string CNamedMutex::LockFilePath(const std::string& name)
{
    return "Local\\" + name;
}

bool CNamedMutex::OpenExisting(const std::string& name)
{
    Close();
    HANDLE handle = ::OpenMutexW(MUTEX_ALL_ACCESS, FALSE, ToWide(name).c_str());
    if (!handle) {
        SetLastErrorFromSystem();
        return false;
    }
    m_fd = HandleToField(handle);
    SetLastError(ERROR_SUCCESS);
    return true;
}

bool CNamedMutex::Create(const std::string& name)
{
    Close();
    HANDLE handle = ::CreateMutexW(nullptr, FALSE, ToWide(name).c_str());
    const DWORD status = ::GetLastError();
    if (!handle) {
        SetLastErrorFromSystem(status);
        return false;
    }
    m_fd = HandleToField(handle);
    SetLastError(status == 183 ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return true;
}

void CNamedMutex::Close()
{
    if (m_fd >= 0)
        ::CloseHandle(FieldToHandle(m_fd));
    m_fd = -1;
}

} // namespace platform
