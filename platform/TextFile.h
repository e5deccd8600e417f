// Text-mode files and file errors, as the application framework has them.
//
// Writing turns each LF into CR LF; ReadString returns one line without its
// line end (CR LF or LF; a lone CR stays in the line). Operations on an open
// file throw CFileException on failure; Open reports its failure by its
// result. Paths are resolved without regard to case (Path.h).
//
// Opening for writing (modeWrite, modeReadWrite) refuses a read-only file
// with accessDenied, as Windows does even for an administrator.
//
// Threads: one CTextFile is used by one thread at a time.
#pragma once

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace platform {

class CFileException : public std::exception {
public:
    enum Cause {
        none,
        genericException,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile,
    };

    CFileException() = default;
    CFileException(Cause cause, std::uint32_t osError, std::string fileName);

    // The kind of failure from a Windows error code (LastError.h).
    static Cause CauseFromError(std::uint32_t osError);

    // "<file name>: <the kind of error>" (or the kind alone without a name).
    std::string GetErrorMessage() const;
    const char* what() const noexcept override;

    Cause m_cause = none;
    std::uint32_t m_lOsError = 0;  // Windows code of the underlying error
    std::string m_strFileName;

private:
    mutable std::string m_what;
};

// The framework's standard box for a file error: the text names the file and
// the kind of error; warning icon, OK, topmost, foreground.
void ReportFileError(const CFileException& error);

class CTextFile {
public:
    enum OpenMode {
        modeRead,      // the file must exist
        modeWrite,     // created, or cut to length 0
        modeReadWrite, // created when missing, content kept
    };

    CTextFile() = default;
    ~CTextFile(); // closes without throwing
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // False on failure, with the cause in *error when given (and the last
    // error set).
    bool Open(const std::string& path, OpenMode mode, CFileException* error = nullptr);

    // The next line without its line end; false at the end of the file.
    // A line longer than maxLength comes in pieces of maxLength bytes, the
    // rest with the next calls (a file without line ends cannot exhaust the
    // memory then).
    bool ReadString(std::string& line, std::size_t maxLength = std::string::npos);
    // Writes the text at the current position; each LF goes out as CR LF.
    void WriteString(std::string_view text);
    // Writes out what is buffered and closes; throws when that fails (the
    // file is closed all the same).
    void Close();
    // Closes, ignoring every error.
    void Abort() noexcept;

    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetFilePath() const { return m_path; }

private:
    void Flush();
    [[noreturn]] void Throw(int err);

    int m_fd = -1;
    std::string m_path;
    std::string m_readBuffer;
    std::size_t m_readPos = 0;
    std::string m_writeBuffer;
    bool m_eof = false;
};

} // namespace platform
