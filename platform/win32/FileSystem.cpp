#include "platform/FileSystem.h"

#include "platform/LastError.h"
#include "platform/Path.h"
#include "platform/win32/Handles.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/Names.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace platform {

struct FindContext {
    CSearchHandle search;
};

namespace {

// The bits FileSystem.h names; the others (not content indexed, sparse,
// compressed...) say nothing the callers ask about.
constexpr std::uint32_t kReportedAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                              FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_ARCHIVE |
                                              FILE_ATTRIBUTE_NORMAL | FILE_ATTRIBUTE_REPARSE_POINT;

// The attributes SetFileAttributesW accepts (0x04 system, 0x100 temporary,
// 0x1000 offline, 0x2000 not content indexed besides ours).
constexpr DWORD kSettableAttributes =
    FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | 0x04 | FILE_ATTRIBUTE_ARCHIVE | 0x100 | 0x1000 | 0x2000;

std::uint32_t Reported(DWORD attributes)
{
    const std::uint32_t kept = attributes & kReportedAttributes;
    return kept != 0 ? kept : FILE_ATTRIBUTE_NORMAL;
}

// Seconds since 1970 of a FILETIME (100 ns steps since 1601).
std::int64_t UnixSeconds(const FILETIME& time)
{
    const std::uint64_t ticks = (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
    return (static_cast<std::int64_t>(ticks) - 116444736000000000LL) / 10000000LL;
}

void Fill(FindData& data, const WIN32_FIND_DATAW& found)
{
    data.attributes = Reported(found.dwFileAttributes);
    data.size = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? 0
                    : (static_cast<std::uint64_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow;
    data.creationTime = UnixSeconds(found.ftCreationTime);
    data.lastAccessTime = UnixSeconds(found.ftLastAccessTime);
    data.lastWriteTime = UnixSeconds(found.ftLastWriteTime);
    // A name the process code page cannot hold would come back with '?'
    // in it and name nothing; the short alias names the same entry.
    if (!NameFromWide(found.cFileName, data.name) && found.cAlternateFileName[0] != L'\0')
        NameFromWide(found.cAlternateFileName, data.name);
}

// "The target is a folder or read-only", as MoveFileExW reports it.
bool IsProtectedTarget(const std::wstring& target)
{
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES &&
           (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

} // namespace

HFIND FindFirstFile(const std::string& pattern, FindData& data)
{
    if (BaseName(pattern).empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_FIND_HANDLE;
    }
    WIN32_FIND_DATAW found{};
    auto context = std::make_unique<FindContext>();
    context->search = CSearchHandle(::FindFirstFileW(ToWide(pattern).c_str(), &found));
    if (!context->search.IsValid()) {
        DWORD code = ::GetLastError();
        // A file where a folder of the pattern should be is a missing
        // folder, as Windows reports it (3); some file system drivers say
        // "not a folder" (267) or "bad name" (123) instead.
        if (code == 267 || code == 123) {
            const PathParts parts = SplitPath(pattern);
            std::string folderPath = parts.drive + parts.dir;
            if (!parts.dir.empty())
                folderPath.pop_back();
            const DWORD folder = ::GetFileAttributesW(ToWide(folderPath).c_str());
            if (folder != INVALID_FILE_ATTRIBUTES && (folder & FILE_ATTRIBUTE_DIRECTORY) == 0)
                code = ERROR_PATH_NOT_FOUND;
        }
        SetLastErrorFromSystem(code);
        return INVALID_FIND_HANDLE;
    }
    Fill(data, found);
    return context.release();
}

bool FindNextFile(HFIND handle, FindData& data)
{
    if (handle == INVALID_FIND_HANDLE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return false;
    }
    WIN32_FIND_DATAW found{};
    if (!::FindNextFileW(handle->search.Get(), &found)) {
        SetLastErrorFromSystem();
        return false;
    }
    Fill(data, found);
    return true;
}

void FindClose(HFIND handle) { delete handle; }

CFindHandle& CFindHandle::operator=(CFindHandle&& other) noexcept
{
    if (this != &other) {
        Close();
        m_handle = other.m_handle;
        other.m_handle = INVALID_FIND_HANDLE;
    }
    return *this;
}

bool CFindHandle::First(const std::string& pattern, FindData& data)
{
    Close();
    m_handle = FindFirstFile(pattern, data);
    return IsOpen();
}

bool CFindHandle::Next(FindData& data) { return FindNextFile(m_handle, data); }

void CFindHandle::Close()
{
    FindClose(m_handle);
    m_handle = INVALID_FIND_HANDLE;
}

std::uint32_t GetFileAttributes(const std::string& path)
{
    const DWORD attributes = ::GetFileAttributesW(ToWide(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastErrorFromSystem();
        return INVALID_FILE_ATTRIBUTES;
    }
    return Reported(attributes);
}

bool SetFileAttributes(const std::string& path, std::uint32_t attributes)
{
    const std::wstring wide = ToWide(path);
    const DWORD current = ::GetFileAttributesW(wide.c_str());
    if (current == INVALID_FILE_ATTRIBUTES) {
        SetLastErrorFromSystem();
        return false;
    }
    // A link has no mark of its own, and a folder's read-only mark does not
    // guard its content (Explorer takes it for "customised"): both are left
    // as they are, as on every platform of the updater.
    if (current & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return true;
    DWORD wanted = current & kSettableAttributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes & FILE_ATTRIBUTE_READONLY)
        wanted |= FILE_ATTRIBUTE_READONLY;
    if (wanted == (current & kSettableAttributes))
        return true;
    if (!::SetFileAttributesW(wide.c_str(), wanted != 0 ? wanted : FILE_ATTRIBUTE_NORMAL)) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool DeleteFile(const std::string& path)
{
    // Windows itself refuses a read-only file and a folder (5), and a file
    // that another program holds open without sharing its deletion (32).
    if (!::DeleteFileW(ToWide(path).c_str())) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

namespace {

// The name under which the entry is stored; empty when there is none.
std::wstring StoredName(const std::wstring& path)
{
    WIN32_FIND_DATAW data{};
    const CSearchHandle search(
        ::FindFirstFileExW(path.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr, 0));
    return search.IsValid() ? std::wstring(data.cFileName) : std::wstring();
}

std::wstring_view WideBaseName(std::wstring_view path)
{
    const std::size_t slash = path.find_last_of(L"/\\");
    return slash == std::wstring_view::npos ? path : path.substr(slash + 1);
}

// A rename that changes only the letter case of the name: some file system
// drivers (wine's, on a Unix folder) report success and keep the old
// letters. Then the entry goes through a name of its own on the way.
bool FinishCaseChange(const std::wstring& source, const std::wstring& target)
{
    const std::wstring_view wanted = WideBaseName(target);
    const std::wstring_view before = WideBaseName(source);
    if (wanted == before || wanted.size() != before.size() ||
        ::CompareStringOrdinal(wanted.data(), static_cast<int>(wanted.size()), before.data(),
                               static_cast<int>(before.size()), TRUE) != CSTR_EQUAL)
        return true;
    if (StoredName(target) != wanted) {
        const std::wstring step = target + L".~case" + std::to_wstring(::GetCurrentProcessId());
        if (!::MoveFileW(target.c_str(), step.c_str()))
            return false;
        if (!::MoveFileW(step.c_str(), target.c_str())) {
            const DWORD code = ::GetLastError();
            ::MoveFileW(step.c_str(), source.c_str());
            ::SetLastError(code);
            return false;
        }
    }
    return true;
}

} // namespace

bool MoveFile(const std::string& from, const std::string& to)
{
    // Never replaces (183); a change of letter case of the same file is a
    // rename of its own.
    const std::wstring source = ToWide(from);
    const std::wstring target = ToWide(to);
    if (!::MoveFileW(source.c_str(), target.c_str()) || !FinishCaseChange(source, target)) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool MoveFileEx(const std::string& from, const std::string& to, std::uint32_t flags)
{
    if ((flags & MOVEFILE_REPLACE_EXISTING) == 0)
        return MoveFile(from, to);
    const std::wstring source = ToWide(from);
    const std::wstring target = ToWide(to);
    // Windows refuses both itself (5); asked first, so that the answer does
    // not depend on the file system's driver.
    if (IsProtectedTarget(target)) {
        SetLastErrorFromSystem(ERROR_ACCESS_DENIED);
        return false;
    }
    // One step: a reader sees the old file or the new one. Write-through:
    // the move is on the disk when the call returns.
    if (!::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool CreateDirectory(const std::string& path)
{
    if (!::CreateDirectoryW(ToWide(path).c_str(), nullptr)) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool RemoveDirectory(const std::string& path)
{
    if (!::RemoveDirectoryW(ToWide(path).c_str())) {
        SetLastErrorFromSystem();
        return false;
    }
    return true;
}

bool CarryPermissions(const std::string&, const std::string&)
{
    // Windows files carry no permission bits to keep: the read-only mark is
    // the replacement's own, and any file may be run.
    return true;
}

bool CreateOwnerOnlyFile(const std::string& path, const std::string& bytes)
{
    const std::wstring wide = ToWide(path);
    // No security descriptor of our own: the file takes what its folder
    // passes on. CREATE_NEW fails on anything that stands there, a link
    // included, and never follows it.
    CUniqueHandle file(::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_FILE_EXISTS)
            SetLastError(ERROR_ALREADY_EXISTS);
        else
            SetLastErrorFromSystem(code);
        return false;
    }
    DWORD code = 0;
    for (std::size_t done = 0; code == 0 && done < bytes.size();) {
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.Get(), bytes.data() + done, chunk, &written, nullptr))
            code = ::GetLastError();
        else if (written == 0)
            code = ERROR_WRITE_FAULT;
        done += written;
    }
    if (code == 0 && !::FlushFileBuffers(file.Get()))
        code = ::GetLastError();
    if (!::CloseHandle(file.Release()) && code == 0)
        code = ::GetLastError();
    if (code != 0) {
        ::DeleteFileW(wide.c_str());
        SetLastErrorFromSystem(code);
        return false;
    }
    return true;
}

std::optional<std::uint64_t> GetFileSize(const std::string& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(ToWide(path).c_str(), GetFileExInfoStandard, &data)) {
        SetLastErrorFromSystem();
        return std::nullopt;
    }
    return (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

namespace {

CUniqueHandle OpenForFlush(const std::wstring& path, DWORD flags)
{
    return CUniqueHandle(::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, flags, nullptr));
}

} // namespace

bool FlushFile(const std::string& path)
{
    const std::wstring wide = ToWide(path);
    // FlushFileBuffers needs a handle that may write; a read-only file gets
    // its mark back after the flush.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastErrorFromSystem();
        return false;
    }
    const bool readOnly = (attributes & FILE_ATTRIBUTE_READONLY) != 0;
    if (readOnly && !::SetFileAttributesW(wide.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY))) {
        SetLastErrorFromSystem();
        return false;
    }
    bool ok = false;
    DWORD code = 0;
    {
        const CUniqueHandle file = OpenForFlush(wide, FILE_ATTRIBUTE_NORMAL);
        ok = file && ::FlushFileBuffers(file.Get());
        if (!ok)
            code = ::GetLastError();
    }
    if (readOnly)
        ::SetFileAttributesW(wide.c_str(), attributes & kSettableAttributes);
    if (!ok)
        SetLastErrorFromSystem(code);
    return ok;
}

bool FlushFiles(const std::vector<std::string>& paths)
{
    // Windows has no flush of a whole volume for a user; flushes of several
    // files at once let the disk gather their writes.
    constexpr std::size_t kFlushers = 8;
    std::atomic<std::size_t> next{0};
    std::mutex lock;
    bool failed = false;
    std::uint32_t failure = 0;
    const auto flush = [&] {
        for (std::size_t i = next++; i < paths.size(); i = next++) {
            if (!FlushFile(paths[i])) {
                const std::uint32_t code = GetLastError();
                std::lock_guard<std::mutex> guard(lock);
                if (!failed) {
                    failed = true;
                    failure = code;
                }
            }
        }
    };
    std::vector<std::thread> flushers;
    const std::size_t count = std::min(kFlushers, paths.size());
    for (std::size_t t = 1; t < count; ++t)
        flushers.emplace_back(flush);
    flush();
    for (std::thread& flusher : flushers)
        flusher.join();
    if (failed)
        SetLastError(failure);
    return !failed;
}

bool FlushDirectory(const std::string& path)
{
    const std::wstring wide = ToWide(path);
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        SetLastErrorFromSystem();
        return false;
    }
    // NTFS journals its folder entries: a rename that returned survives a
    // crash without more. Where the system lets a folder be flushed as well
    // (a folder handle opened with backup semantics), it is; where it does
    // not (FAT, a share, a user without the right to write there), the
    // folder is as durable as that file system makes it, and that is no
    // failure of ours.
    const CUniqueHandle folder = OpenForFlush(wide, FILE_FLAG_BACKUP_SEMANTICS);
    if (folder)
        ::FlushFileBuffers(folder.Get());
    return true;
}

} // namespace platform
