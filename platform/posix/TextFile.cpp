#include "platform/TextFile.h"

#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/Path.h"
#include "platform/posix/Names.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr std::size_t kBlock = 64 * 1024;

const char* CauseText(CFileException::Cause cause)
{
    switch (cause) {
    case CFileException::none: return "no error was reported";
    case CFileException::fileNotFound: return "the file was not found";
    case CFileException::badPath: return "the path is not valid or a folder on the way is missing";
    case CFileException::tooManyOpenFiles: return "too many files are open";
    case CFileException::accessDenied: return "access was denied (the file may be read-only or in use)";
    case CFileException::invalidFile: return "the file handle is not valid";
    case CFileException::removeCurrentDir: return "the current folder cannot be removed";
    case CFileException::directoryFull: return "the folder is full";
    case CFileException::badSeek: return "the position in the file could not be set";
    case CFileException::hardIO: return "the device reported an input/output error";
    case CFileException::sharingViolation: return "the file is used by another program";
    case CFileException::lockViolation: return "a part of the file is locked";
    case CFileException::diskFull: return "the disk is full";
    case CFileException::endOfFile: return "the end of the file was reached unexpectedly";
    case CFileException::genericException: break;
    }
    return "an unexpected error occurred";
}

} // namespace

CFileException::CFileException(Cause cause, std::uint32_t osError, std::string fileName)
    : m_cause(cause), m_lOsError(osError), m_strFileName(std::move(fileName))
{
}

CFileException::Cause CFileException::CauseFromError(std::uint32_t osError)
{
    switch (osError) {
    case ERROR_SUCCESS: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_SEEK: return badSeek;
    case ERROR_NOT_READY:
    case ERROR_WRITE_FAULT:
    case ERROR_READ_FAULT: return hardIO;
    case ERROR_SHARING_VIOLATION: return sharingViolation;
    case ERROR_LOCK_VIOLATION: return lockViolation;
    case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return genericException;
    }
}

std::string CFileException::GetErrorMessage() const
{
    std::string text;
    if (!m_strFileName.empty())
        text = "'" + m_strFileName + "': ";
    text += CauseText(m_cause);
    text += '.';
    return text;
}

const char* CFileException::what() const noexcept
{
    try {
        m_what = GetErrorMessage();
    } catch (...) {
        return "file error";
    }
    return m_what.c_str();
}

void ReportFileError(const CFileException& error)
{
    MessageBox(error.GetErrorMessage(), "", MB_OK | MB_ICONEXCLAMATION | MB_TOPMOST | MB_SETFOREGROUND);
}

CTextFile::~CTextFile()
{
    if (!IsOpen())
        return;
    try {
        Flush();
    } catch (const CFileException&) {
        // Nobody is left to hear of it; Close is the call that reports.
    }
    Abort();
}

bool CTextFile::Open(const std::string& path, OpenMode mode, CFileException* error)
{
    Abort();
    const std::string resolved = ResolvePath(path);
    auto fail = [&](int err) {
        SetLastErrorForPath(err, resolved);
        if (error)
            *error = CFileException(CFileException::CauseFromError(GetLastError()), GetLastError(), path);
        return false;
    };

    struct stat info{};
    const bool exists = stat(resolved.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode))
        return fail(EACCES);
    // Windows refuses to write a read-only file even to an administrator.
    if (exists && mode != modeRead && (info.st_mode & S_IWUSR) == 0)
        return fail(EACCES);

    int flags = O_CLOEXEC;
    switch (mode) {
    case modeRead: flags |= O_RDONLY; break;
    case modeWrite: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
    case modeReadWrite: flags |= O_RDWR | O_CREAT; break;
    }
    const int fd = open(resolved.c_str(), flags, 0666);
    if (fd < 0)
        return fail(errno);
    m_fd = fd;
    m_path = path;
    m_readBuffer.clear();
    m_readPos = 0;
    m_writeBuffer.clear();
    m_eof = false;
    return true;
}

bool CTextFile::ReadString(std::string& line, std::size_t maxLength)
{
    if (!IsOpen())
        throw CFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_path);
    Flush();
    line.clear();
    if (maxLength == 0)
        maxLength = 1;
    for (;;) {
        const std::size_t lf = m_readBuffer.find('\n', m_readPos);
        const std::size_t available = (lf == std::string::npos ? m_readBuffer.size() : lf) - m_readPos;
        if (line.size() + available >= maxLength && (lf == std::string::npos || line.size() + available > maxLength)) {
            const std::size_t take = maxLength - line.size();
            line.append(m_readBuffer, m_readPos, take);
            m_readPos += take;
            return true;
        }
        if (lf != std::string::npos) {
            line.append(m_readBuffer, m_readPos, lf - m_readPos);
            m_readPos = lf + 1;
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            return true;
        }
        line.append(m_readBuffer, m_readPos, std::string::npos);
        m_readBuffer.clear();
        m_readPos = 0;
        if (m_eof)
            return !line.empty();
        m_readBuffer.resize(kBlock);
        ssize_t n;
        do {
            n = read(m_fd, m_readBuffer.data(), kBlock);
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            const int err = errno;
            m_readBuffer.clear();
            Throw(err);
        }
        m_readBuffer.resize(static_cast<std::size_t>(n));
        if (n == 0)
            m_eof = true;
    }
}

void CTextFile::WriteString(std::string_view text)
{
    if (!IsOpen())
        throw CFileException(CFileException::invalidFile, ERROR_INVALID_HANDLE, m_path);
    if (m_readPos < m_readBuffer.size()) {
        // Read ahead but not consumed: write where the reader stands.
        const off_t back = static_cast<off_t>(m_readBuffer.size() - m_readPos);
        if (lseek(m_fd, -back, SEEK_CUR) < 0)
            Throw(errno);
    }
    m_readBuffer.clear();
    m_readPos = 0;
    m_eof = false;
    for (const char c : text) {
        if (c == '\n')
            m_writeBuffer += '\r';
        m_writeBuffer += c;
    }
    if (m_writeBuffer.size() >= kBlock)
        Flush();
}

void CTextFile::Flush()
{
    std::size_t done = 0;
    while (done < m_writeBuffer.size()) {
        const ssize_t n = write(m_fd, m_writeBuffer.data() + done, m_writeBuffer.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            m_writeBuffer.clear();
            Throw(err);
        }
        done += static_cast<std::size_t>(n);
    }
    m_writeBuffer.clear();
}

void CTextFile::Close()
{
    if (!IsOpen())
        return;
    try {
        Flush();
    } catch (...) {
        Abort();
        throw;
    }
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0 && errno != EINTR)
        Throw(errno);
}

void CTextFile::Abort() noexcept
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
    m_writeBuffer.clear();
    m_readBuffer.clear();
    m_readPos = 0;
}

void CTextFile::Throw(int err)
{
    SetLastErrorFromErrno(err);
    throw CFileException(CFileException::CauseFromError(GetLastError()), GetLastError(), m_path);
}

} // namespace platform
