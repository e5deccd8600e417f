#include "platform/BigFile.h"

#include "platform/CodePage.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/win32/Handles.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <ctime>
#include <string_view>
#include <utility>
#include <vector>

namespace platform {

namespace {

[[noreturn]] void RaiseCode(const std::string& path, unsigned long code)
{
    SetLastErrorFromSystem(code);
    throw CBigFileException(path, code, GetLastErrorText());
}

[[noreturn]] void RaiseSystem(const std::string& path)
{
    RaiseCode(path, ::GetLastError());
}

HANDLE HandleOf(int fd) { return IntToHandle(fd); }

// Windows refuses to write a read-only file, even to an administrator. The
// question is asked here as well, so that the answer does not depend on the
// file system's driver: one that maps the mark onto Unix permissions (wine)
// lets the superuser through.
bool IsReadOnlyFile(const std::wstring& path)
{
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
}

// Components of an untrusted relative name, split at '/' and '\' over
// whole characters (a double-byte character may end in 0x5C).
std::vector<std::string> SplitComponents(std::string_view path)
{
    std::vector<std::string> parts;
    std::size_t begin = 0;
    for (std::size_t i = 0; i <= path.size();) {
        if (i == path.size() || IsSeparator(path[i])) {
            if (i > begin)
                parts.emplace_back(path.substr(begin, i - begin));
            begin = i + 1;
            if (i == path.size())
                break;
            ++i;
        } else {
            i += CharLengthMb(path, i);
        }
    }
    return parts;
}

bool IsReservedDeviceName(std::wstring_view name)
{
    // The device names apply with any extension and trailing blanks:
    // "nul.txt" and "CON " are the devices too.
    std::wstring stem(name.substr(0, name.find(L'.')));
    while (!stem.empty() && stem.back() == L' ')
        stem.pop_back();
    for (wchar_t& c : stem)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" || stem == L"CONIN$" ||
        stem == L"CONOUT$")
        return true;
    return stem.size() == 4 && (stem.starts_with(L"COM") || stem.starts_with(L"LPT")) && stem[3] >= L'1' &&
           stem[3] <= L'9';
}

// A component that names one plain entry of its folder: not "." or "..",
// no stream (':'), no wildcard or other character Windows refuses, no
// trailing dot or blank (which Windows would drop, so that "a." names "a"),
// no device.
bool IsSafeComponent(const std::string& part)
{
    if (part == "." || part == "..")
        return false;
    const std::wstring wide = ToWide(part);
    if (wide.empty() || wide.back() == L'.' || wide.back() == L' ')
        return false;
    for (const wchar_t c : wide) {
        if (c < 0x20 || c == 0xFFFD || std::wstring_view(L"<>:\"|?*/\\").find(c) != std::wstring_view::npos)
            return false;
    }
    return !IsReservedDeviceName(wide);
}

std::vector<std::string> CheckedParts(const std::string& full, const std::string& relative)
{
    if (relative.empty() || IsSeparator(relative[0]) || (relative.size() >= 2 && relative[1] == ':'))
        RaiseCode(full, ERROR_INVALID_NAME);
    std::vector<std::string> parts = SplitComponents(relative);
    if (parts.empty())
        RaiseCode(full, ERROR_INVALID_NAME);
    for (const std::string& part : parts)
        if (!IsSafeComponent(part))
            RaiseCode(full, ERROR_INVALID_NAME);
    return parts;
}

// The trusted target folder, created with its missing parents.
std::string MakeFolder(const std::string& folder)
{
    const std::string resolved = ResolvePath(folder);
    if (::GetFileAttributesW(ToWide(resolved).c_str()) != INVALID_FILE_ATTRIBUTES)
        return resolved;
    // Every prefix that ends before a separator, the drive or share first
    // (their creation fails harmlessly), then the folder itself.
    std::vector<std::size_t> ends;
    for (std::size_t i = 1; i < resolved.size(); i += CharLengthMb(resolved, i))
        if (resolved[i] == '/')
            ends.push_back(i);
    ends.push_back(resolved.size());
    for (const std::size_t end : ends) {
        const std::wstring prefix = ToWide(std::string_view(resolved).substr(0, end));
        if (!::CreateDirectoryW(prefix.c_str(), nullptr)) {
            const DWORD code = ::GetLastError();
            if (code != ERROR_ALREADY_EXISTS && code != ERROR_ACCESS_DENIED && end == resolved.size())
                RaiseCode(folder, code);
        }
    }
    if (::GetFileAttributesW(ToWide(resolved).c_str()) == INVALID_FILE_ATTRIBUTES)
        RaiseSystem(folder);
    return resolved;
}

// Creates (when missing) and holds open each folder of parts[0..count)
// below folder. A reparse point (a symbolic link, a junction) or a file in
// a folder's place is refused; the folders stay open without sharing their
// deletion, so that none of them can be swapped for a link until the
// caller is done. Returns the innermost folder's path.
std::string HoldFoldersBeneath(std::string path, const std::vector<std::string>& parts, std::size_t count,
                               const std::string& full, std::vector<CUniqueHandle>& held)
{
    for (std::size_t i = 0; i < count; ++i) {
        path = JoinPath(path, parts[i]);
        const std::wstring wide = ToWide(path);
        if (!::CreateDirectoryW(wide.c_str(), nullptr) && ::GetLastError() != ERROR_ALREADY_EXISTS)
            RaiseSystem(full);
        CUniqueHandle folder(::CreateFileW(wide.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                     nullptr));
        if (!folder)
            RaiseSystem(full);
        BY_HANDLE_FILE_INFORMATION info{};
        if (!::GetFileInformationByHandle(folder.Get(), &info))
            RaiseSystem(full);
        if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
            RaiseCode(full, ERROR_CANT_RESOLVE_FILENAME);
        if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            RaiseCode(full, ERROR_PATH_NOT_FOUND);
        held.push_back(std::move(folder));
    }
    return path;
}

std::uint16_t DosDate(const std::tm& t)
{
    const int year = t.tm_year + 1900 < 1980 ? 0 : t.tm_year + 1900 - 1980;
    return static_cast<std::uint16_t>((year << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
}

std::uint16_t DosTime(const std::tm& t)
{
    return static_cast<std::uint16_t>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
}

constexpr std::int64_t kEpochTicks = 116444736000000000LL; // 1970 in 100 ns steps since 1601

} // namespace

CBigFileException::CBigFileException(std::string fileName, unsigned long errorCode, std::string errorText)
    : CFileException(CauseFromError(static_cast<std::uint32_t>(errorCode)), static_cast<std::uint32_t>(errorCode),
                     std::move(fileName)),
      m_errorText(std::move(errorText))
{
    m_text = m_strFileName + ": " + m_errorText;
}

CZipBigFile::~CZipBigFile()
{
    if (m_fd >= 0)
        ::CloseHandle(HandleOf(m_fd));
}

CZipBigFile::CZipBigFile(CZipBigFile&& other) noexcept
    : m_fd(std::exchange(other.m_fd, -1)), m_path(std::move(other.m_path)), m_position(other.m_position)
{
}

CZipBigFile& CZipBigFile::operator=(CZipBigFile&& other) noexcept
{
    if (this != &other) {
        if (m_fd >= 0)
            ::CloseHandle(HandleOf(m_fd));
        m_fd = std::exchange(other.m_fd, -1);
        m_path = std::move(other.m_path);
        m_position = other.m_position;
    }
    return *this;
}

void CZipBigFile::Raise() const
{
    RaiseSystem(m_path);
}

void CZipBigFile::Open(const std::string& path, OpenMode mode)
{
    if (m_fd >= 0)
        Close();
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case modeRead: break;
    case modeReadWrite: access |= GENERIC_WRITE; break;
    case modeCreate:
        access |= GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    }
    // Others may read what we read or write, never change it meanwhile. A
    // file that the running game holds open for writing is refused with 32,
    // a read-only file for writing and a folder with 5: Windows' own codes.
    const std::wstring wide = ToWide(path);
    if (mode != modeRead && IsReadOnlyFile(wide))
        RaiseCode(path, ERROR_ACCESS_DENIED);
    CUniqueHandle file(::CreateFileW(wide.c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                               nullptr));
    if (!file)
        RaiseSystem(path);
    m_fd = HandleToInt(file.Release());
    m_path = path;
    m_position = 0;
}

CZipBigFile CZipBigFile::CreateBeneath(const std::string& folder, const std::string& relativePath)
{
    const std::string full = folder + "/" + relativePath;
    const std::vector<std::string> parts = CheckedParts(full, relativePath);
    std::vector<CUniqueHandle> held;
    const std::string parent = HoldFoldersBeneath(MakeFolder(folder), parts, parts.size() - 1, full, held);
    const std::wstring target = ToWide(JoinPath(parent, parts.back()));
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
        // A link in the file's place is removed, so that writing cannot
        // reach whatever it points to.
        const bool removed = (attributes & FILE_ATTRIBUTE_DIRECTORY) ? ::RemoveDirectoryW(target.c_str())
                                                                     : ::DeleteFileW(target.c_str());
        if (!removed)
            RaiseSystem(full);
    } else if (IsReadOnlyFile(target)) {
        RaiseCode(full, ERROR_ACCESS_DENIED);
    }
    // Should a link appear again meanwhile, the link itself is opened, never
    // what it points to.
    CUniqueHandle file(::CreateFileW(target.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!file)
        RaiseSystem(full);
    return CZipBigFile(HandleToInt(file.Release()), full);
}

void CZipBigFile::CreateFoldersBeneath(const std::string& folder, const std::string& relativePath)
{
    const std::string full = folder + "/" + relativePath;
    const std::vector<std::string> parts = CheckedParts(full, relativePath);
    std::vector<CUniqueHandle> held;
    HoldFoldersBeneath(MakeFolder(folder), parts, parts.size(), full, held);
}

bool CZipBigFile::Exists(const std::string& path)
{
    return ::GetFileAttributesW(ToWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

void CZipBigFile::Close()
{
    if (m_fd < 0)
        return;
    const int fd = std::exchange(m_fd, -1);
    if (!::CloseHandle(HandleOf(fd)))
        RaiseSystem(m_path);
}

std::uint64_t CZipBigFile::Size() const
{
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(m_fd), &size))
        Raise();
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::size_t CZipBigFile::Read(void* buffer, std::size_t size)
{
    auto* out = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        // At an offset of its own, as a positioned read: the handle's file
        // pointer is not ours to keep.
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(m_position);
        at.OffsetHigh = static_cast<DWORD>(m_position >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD got = 0;
        if (!::ReadFile(HandleOf(m_fd), out + done, chunk, &got, &at)) {
            if (::GetLastError() == ERROR_HANDLE_EOF)
                break;
            Raise();
        }
        if (got == 0)
            break;
        done += got;
        m_position += got;
    }
    return done;
}

void CZipBigFile::Write(const void* buffer, std::size_t size)
{
    const auto* in = static_cast<const unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        OVERLAPPED at{};
        at.Offset = static_cast<DWORD>(m_position);
        at.OffsetHigh = static_cast<DWORD>(m_position >> 32);
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - done, 1u << 30));
        DWORD written = 0;
        if (!::WriteFile(HandleOf(m_fd), in + done, chunk, &written, &at))
            Raise();
        done += written;
        m_position += written;
    }
}

void CZipBigFile::SetLength(std::uint64_t length)
{
    LARGE_INTEGER to{};
    to.QuadPart = static_cast<LONGLONG>(length);
    if (!::SetFilePointerEx(HandleOf(m_fd), to, nullptr, FILE_BEGIN) || !::SetEndOfFile(HandleOf(m_fd)))
        Raise();
}

void CZipBigFile::Flush()
{
    // A handle that may not write has nothing of ours to write out.
    if (!::FlushFileBuffers(HandleOf(m_fd)) && ::GetLastError() != ERROR_ACCESS_DENIED)
        Raise();
}

void CZipBigFile::GetStamp(std::uint16_t& dosDate, std::uint16_t& dosTime, std::uint32_t& attributes) const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(HandleOf(m_fd), &info))
        Raise();
    // Through the C runtime's local time, as the time was set: the daylight
    // saving rule of that date, not of today.
    const std::int64_t ticks = static_cast<std::int64_t>(
        (static_cast<std::uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime);
    const std::time_t when = static_cast<std::time_t>((ticks - kEpochTicks) / 10000000LL);
    std::tm local{};
    if (localtime_s(&local, &when) != 0)
        RaiseCode(m_path, ERROR_INVALID_PARAMETER);
    dosDate = DosDate(local);
    dosTime = DosTime(local);
    attributes = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? 0x10u : 0x20u;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        attributes |= 0x01u;
}

void CZipBigFile::SetModificationTime(std::uint16_t dosDate, std::uint16_t dosTime)
{
    std::tm local{};
    local.tm_year = ((dosDate >> 9) & 0x7F) + 80;
    local.tm_mon = ((dosDate >> 5) & 0x0F) - 1;
    local.tm_mday = dosDate & 0x1F;
    local.tm_hour = (dosTime >> 11) & 0x1F;
    local.tm_min = (dosTime >> 5) & 0x3F;
    local.tm_sec = (dosTime & 0x1F) * 2;
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1))
        RaiseCode(m_path, ERROR_INVALID_PARAMETER);
    const std::uint64_t ticks = static_cast<std::uint64_t>(static_cast<std::int64_t>(when) * 10000000LL + kEpochTicks);
    FILETIME written{};
    written.dwLowDateTime = static_cast<DWORD>(ticks);
    written.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    if (!::SetFileTime(HandleOf(m_fd), nullptr, nullptr, &written))
        Raise();
}

void CZipBigFile::SetAttributes(std::uint32_t attributes)
{
    // By name: a handle opened for reading may not change attributes.
    const std::wstring path = ToWide(m_path);
    const DWORD current = ::GetFileAttributesW(path.c_str());
    if (current == INVALID_FILE_ATTRIBUTES)
        Raise();
    constexpr DWORD settable = 0x01 | 0x02 | 0x04 | 0x20 | 0x100 | 0x1000 | 0x2000;
    DWORD wanted = (current & settable & ~static_cast<DWORD>(0x01)) | (attributes & 0x01u);
    if (wanted == 0)
        wanted = FILE_ATTRIBUTE_NORMAL;
    if (wanted != (current & settable) && !::SetFileAttributesW(path.c_str(), wanted))
        Raise();
}

std::uint32_t CZipBigFile::PermissionBits() const
{
    return 0;
}

void CZipBigFile::AddExecuteBits(std::uint32_t)
{
    // Any Windows file may be run: there are no execute bits to give.
}

} // namespace platform
