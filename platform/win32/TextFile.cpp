#include "platform/TextFile.h"

#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/MessageBox.h"
#include "platform/win32/Handles.h"
#include "platform/win32/UniqueHandle.h"
#include "platform/win32/SystemError.h"
#include "platform/win32/Wide.h"
#include "platform/win32/Win32.h"

#include <algorithm>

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
    DWORD access = 0;
    DWORD share = FILE_SHARE_READ;
    DWORD disposition = 0;
    switch (mode) {
    case modeRead:
        access = GENERIC_READ;
        share |= FILE_SHARE_WRITE;
        disposition = OPEN_EXISTING;
        break;
    case modeWrite:
        access = GENERIC_WRITE;
        disposition = CREATE_ALWAYS;
        break;
    case modeReadWrite:
        access = GENERIC_READ | GENERIC_WRITE;
        disposition = OPEN_ALWAYS;
        break;
    }
    // Windows refuses a folder and, for writing, a read-only file (5) by
    // itself, and a file another program holds without sharing it (32). The
    // read-only mark is tested here as well, so that the answer does not
    // depend on the file system's driver (one that maps the mark onto Unix
    // permissions, as wine does, lets the superuser through).
    const std::wstring wide = ToWide(path);
    const DWORD attributes = mode == modeRead ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    const bool readOnly = attributes != INVALID_FILE_ATTRIBUTES &&
                          (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) == FILE_ATTRIBUTE_READONLY;
    CUniqueHandle file(readOnly ? INVALID_HANDLE_VALUE
                          : ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                                          nullptr));
    if (!file) {
        const DWORD code = readOnly ? ERROR_ACCESS_DENIED : ::GetLastError();
        SetLastErrorFromSystem(code);
        if (error)
            *error = CFileException(CFileException::CauseFromError(code), code, path);
        return false;
    }
    m_fd = HandleToInt(file.Release());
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
        DWORD n = 0;
        if (!::ReadFile(IntToHandle(m_fd), m_readBuffer.data(), static_cast<DWORD>(kBlock), &n, nullptr)) {
            const int err = static_cast<int>(::GetLastError());
            m_readBuffer.clear();
            Throw(err);
        }
        m_readBuffer.resize(n);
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
        LARGE_INTEGER back{};
        back.QuadPart = -static_cast<LONGLONG>(m_readBuffer.size() - m_readPos);
        if (!::SetFilePointerEx(IntToHandle(m_fd), back, nullptr, FILE_CURRENT))
            Throw(static_cast<int>(::GetLastError()));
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
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(m_writeBuffer.size() - done, 1u << 30));
        DWORD n = 0;
        if (!::WriteFile(IntToHandle(m_fd), m_writeBuffer.data() + done, chunk, &n, nullptr)) {
            const int err = static_cast<int>(::GetLastError());
            m_writeBuffer.clear();
            Throw(err);
        }
        done += n;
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
    if (!::CloseHandle(IntToHandle(fd)))
        Throw(static_cast<int>(::GetLastError()));
}

void CTextFile::Abort() noexcept
{
    if (m_fd >= 0)
        ::CloseHandle(IntToHandle(m_fd));
    m_fd = -1;
    m_writeBuffer.clear();
    m_readBuffer.clear();
    m_readPos = 0;
}

// err is the Windows code of the failed call.
void CTextFile::Throw(int err)
{
    SetLastErrorFromSystem(static_cast<unsigned long>(err));
    throw CFileException(CFileException::CauseFromError(GetLastError()), GetLastError(), m_path);
}

} // namespace platform
