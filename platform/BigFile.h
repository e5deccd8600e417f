// Stand-in for the framework's large-file class, used beneath zip archives.
//
// CZipBigFile is one open file with 64-bit positions. It owns its handle and
// closes it when destroyed. Every failure of the operating system raises
// CBigFileException: a CFileException (TextFile.h) of the file that also
// keeps the Windows error code and the system's text of the original error.
// The thread's last error (LastError.h) is set as well.
//
// Paths may use '/' or '\' as separators and are resolved without regard to
// case (Path.h); a new file is created with the name as given. As on
// Windows, a read-only file is not opened for writing (access denied).
//
// CreateBeneath and CreateFoldersBeneath take a trusted folder and an
// untrusted relative path (an entry name of an archive). They never leave the
// folder: "." and ".." components, leading separators and drive letters are
// refused, and no symbolic link below the folder is followed (a link in the
// place of the file itself is replaced by a plain file; a link in the place
// of a folder on the way is refused). On Windows, names that would not name
// one plain entry are refused too (ERROR_INVALID_NAME): a stream ("a:b"),
// a device ("CON", "nul.txt", "COM1"), a wildcard, and a trailing dot or
// blank (which Windows would drop); a reparse point counts as a link.
//
// Not thread-safe: one object is used by one thread at a time.
#pragma once

#include "platform/TextFile.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

class CBigFileException : public CFileException {
public:
    CBigFileException(std::string fileName, unsigned long errorCode, std::string errorText);

    const std::string& FileName() const noexcept { return m_strFileName; }
    // The Windows error code (ERROR_FILE_NOT_FOUND = 2, ...).
    unsigned long ErrorCode() const noexcept { return m_lOsError; }
    // The system's text for the error, without the file name.
    const std::string& ErrorText() const noexcept { return m_errorText; }
    // "<file name>: <error text>"
    const char* what() const noexcept override { return m_text.c_str(); }

private:
    std::string m_errorText;
    std::string m_text;
};

class CZipBigFile {
public:
    enum OpenMode {
        modeRead,      // an existing file, read only
        modeReadWrite, // an existing file, read and write, not truncated
        modeCreate,    // created or truncated, read and write
    };

    CZipBigFile() = default;
    ~CZipBigFile();
    CZipBigFile(CZipBigFile&& other) noexcept;
    CZipBigFile& operator=(CZipBigFile&& other) noexcept;
    CZipBigFile(const CZipBigFile&) = delete;
    CZipBigFile& operator=(const CZipBigFile&) = delete;

    void Open(const std::string& path, OpenMode mode);
    // Creates (or truncates) the plain file folder/relativePath for writing,
    // creating missing folders on the way (see the header comment).
    static CZipBigFile CreateBeneath(const std::string& folder, const std::string& relativePath);
    // Creates folder/relativePath and every missing folder on the way.
    static void CreateFoldersBeneath(const std::string& folder, const std::string& relativePath);
    // True when the path names an existing file or folder.
    static bool Exists(const std::string& path);

    // Closes the handle; errors of the close are raised. Harmless when closed.
    void Close();
    bool IsOpen() const noexcept { return m_fd >= 0; }
    const std::string& Path() const noexcept { return m_path; }

    std::uint64_t Size() const;
    std::uint64_t Position() const noexcept { return m_position; }
    void Seek(std::uint64_t position) noexcept { m_position = position; }
    // Reads up to size bytes at the position; fewer only at the end of file.
    std::size_t Read(void* buffer, std::size_t size);
    // Writes all bytes at the position.
    void Write(const void* buffer, std::size_t size);
    void SetLength(std::uint64_t length);
    void Flush();

    // The modification time as local MS-DOS date and time, and the Windows
    // attributes (0x01 read-only, 0x10 folder, 0x20 archive).
    void GetStamp(std::uint16_t& dosDate, std::uint16_t& dosTime, std::uint32_t& attributes) const;
    void SetModificationTime(std::uint16_t dosDate, std::uint16_t dosTime);
    // Read-only (0x01) makes the file unwritable; otherwise owner-writable.
    void SetAttributes(std::uint32_t attributes);
    // The permission bits as a POSIX mode (rwx for owner, group, others), as
    // zip archives made on Unix record them; 0 on systems without them.
    std::uint32_t PermissionBits() const;
    // Gives the file the execute bits of a recorded POSIX mode, for each
    // class of users that may read it (a program stays a program). Nothing
    // else changes; a mode without execute bits changes nothing.
    void AddExecuteBits(std::uint32_t mode);

private:
    CZipBigFile(int fd, std::string path) noexcept : m_fd(fd), m_path(std::move(path)) {}
    [[noreturn]] void Raise() const;

    int m_fd = -1;
    std::string m_path;
    std::uint64_t m_position = 0;
};

} // namespace platform
