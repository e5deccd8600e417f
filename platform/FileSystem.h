// Directory search, attributes, delete, rename and folders, with the
// failures Windows reports.
//
// Every path is resolved without regard to case (Path.h) and may use '/'
// or '\'. Failures return false (or the invalid value) and set the last
// error (LastError.h): 2 file not found, 3 a folder on the way is missing,
// 5 access denied (also for a read-only file that is to be deleted, and for
// a folder given to DeleteFile), 18 no more entries, 19 read-only medium,
// 112 disk full, 145 folder not empty, 183 the target exists.
//
// "Read-only" is the FILE_ATTRIBUTE_READONLY mark on Windows; on POSIX the
// owner's write permission: cleared for read-only, set for normal. Threads:
// any; handles are used by one thread at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace platform {

inline constexpr std::uint32_t FILE_ATTRIBUTE_READONLY = 0x01;
inline constexpr std::uint32_t FILE_ATTRIBUTE_HIDDEN = 0x02;
inline constexpr std::uint32_t FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr std::uint32_t FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr std::uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
// A symbolic link: the other bits describe what it points to (a link to a
// folder carries FILE_ATTRIBUTE_DIRECTORY too), as Windows reports links.
inline constexpr std::uint32_t FILE_ATTRIBUTE_REPARSE_POINT = 0x400;
inline constexpr std::uint32_t INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;

// One entry found by the directory search.
struct FindData {
    std::uint32_t attributes = 0;      // FILE_ATTRIBUTE_* bits
    std::uint64_t size = 0;            // 0 for a folder
    std::int64_t creationTime = 0;     // seconds since 1970 (status change on POSIX)
    std::int64_t lastAccessTime = 0;
    std::int64_t lastWriteTime = 0;
    std::string name;                  // bare name, as stored on disk

    bool IsDirectory() const { return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0; }
    bool IsLink() const { return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }
    std::uint32_t SizeHigh() const { return static_cast<std::uint32_t>(size >> 32); }
    std::uint32_t SizeLow() const { return static_cast<std::uint32_t>(size); }
};

struct FindContext;
using HFIND = FindContext*;
inline constexpr HFIND INVALID_FIND_HANDLE = nullptr;

// Starts a search. The pattern is a folder part (optional; relative to the
// current directory) and a name part, which is "*" or "*.*" for every entry
// (with "." and ".."), a wildcard pattern with '*' and '?', or a plain name
// matched without regard to case. Entries come in the order the system
// gives. Returns INVALID_FIND_HANDLE with last error 2 when nothing matches,
// 3 when the folder does not exist.
HFIND FindFirstFile(const std::string& pattern, FindData& data);
// The next match; false with last error 18 at the end.
bool FindNextFile(HFIND handle, FindData& data);
// Ends a search; a null handle is ignored.
void FindClose(HFIND handle);

// The same search owned by an object: closed when it goes out of scope.
class CFindHandle {
public:
    CFindHandle() = default;
    ~CFindHandle() { Close(); }
    CFindHandle(const CFindHandle&) = delete;
    CFindHandle& operator=(const CFindHandle&) = delete;
    CFindHandle(CFindHandle&& other) noexcept : m_handle(other.m_handle) { other.m_handle = INVALID_FIND_HANDLE; }
    CFindHandle& operator=(CFindHandle&& other) noexcept;

    bool First(const std::string& pattern, FindData& data);
    bool Next(FindData& data);
    void Close();
    bool IsOpen() const { return m_handle != INVALID_FIND_HANDLE; }

private:
    HFIND m_handle = INVALID_FIND_HANDLE;
};

// FILE_ATTRIBUTE_* of the file or folder; INVALID_FILE_ATTRIBUTES on failure.
std::uint32_t GetFileAttributes(const std::string& path);
// Only FILE_ATTRIBUTE_READONLY counts: set, the file becomes read-only;
// clear (FILE_ATTRIBUTE_NORMAL), owner-writable. A symbolic link has no
// such mark of its own: it is left as it is (true), and so is whatever it
// points to, which may lie outside the installation.
bool SetFileAttributes(const std::string& path, std::uint32_t attributes);

// Deletes a file; refuses a read-only file and a folder (5).
bool DeleteFile(const std::string& path);
// Renames a file or folder; never replaces an existing target (183). A
// change of letter case of the same file is allowed.
bool MoveFile(const std::string& from, const std::string& to);
// With MOVEFILE_REPLACE_EXISTING an existing file at the target is replaced
// in one step (never a folder, never a read-only file: 5), so that a reader
// sees either the old file or the new one. Without flags, as MoveFile.
constexpr std::uint32_t MOVEFILE_REPLACE_EXISTING = 0x1;
bool MoveFileEx(const std::string& from, const std::string& to, std::uint32_t flags);
// Creates one folder; 183 when it exists, 3 when its parent does not.
bool CreateDirectory(const std::string& path);
// Removes an empty folder; 145 when it is not empty.
bool RemoveDirectory(const std::string& path);

// A replacement keeps what the installed file allowed: replacement takes the
// permission bits of installed (a program stays executable), keeping its own
// execute bits and its read-only mark. Windows has no such bits: nothing to
// do there. Failure: false with the last error set.
bool CarryPermissions(const std::string& installed, const std::string& replacement);

// Creates path as a new file holding bytes, flushed to the disk: for a
// secret such as a private key. Never over an existing file or through a
// symbolic link (183 when anything stands at path). On POSIX the file has
// mode 0600 from its creation on, so that no other user can open it at any
// moment; on Windows it takes the permissions its folder passes on to new
// files (in a user's own folders: that user, the administrators and the
// system). False with the last error on failure; nothing is left then.
bool CreateOwnerOnlyFile(const std::string& path, const std::string& bytes);

// Size of a file in bytes; nothing on failure.
std::optional<std::uint64_t> GetFileSize(const std::string& path);

// Durability: writes a file's data to the disk, and a folder's entries (so
// that a rename into it survives a crash). Flush a file before renaming it
// into place and its folder after.
bool FlushFile(const std::string& path);
bool FlushDirectory(const std::string& path);
// The data of many files made durable together, which costs far less than
// one FlushFile each: on POSIX each file system holding them is flushed
// once (syncfs); on Windows the files are flushed several at a time. False
// with the last error of the first failure.
bool FlushFiles(const std::vector<std::string>& paths);

} // namespace platform
