// The zip component's one exception type.
//
// CZipException carries a cause (the table below) and the path of the archive
// file it concerns. Misuse of the component (archive closed, another entry
// open, an entry number out of range) is answered with false or -1 and never
// raised; damaged data is raised. Input/output errors of the archive file
// arrive as platform::CBigFileException instead.
#pragma once

#include <exception>
#include <string>

class CZipException : public std::exception {
public:
    enum Cause {
        generic = 1,         // any other code
        streamEnd = 2,       // zlib Z_STREAM_END; also a delete whose move fell short
        needDict = 3,        // zlib Z_NEED_DICT
        errNo = 4,           // zlib Z_ERRNO
        streamError = 5,     // zlib Z_STREAM_ERROR
        dataError = 6,       // zlib Z_DATA_ERROR
        memError = 7,        // zlib Z_MEM_ERROR
        bufError = 8,        // zlib Z_BUF_ERROR
        versionError = 9,    // zlib Z_VERSION_ERROR
        badZipFile = 10,     // damaged archive
        badCrc = 11,         // CRC-32 mismatch
        noCallback = 12,     // spanned archive without a volume-change callback
        aborted = 13,        // not raised here
        nonRemovable = 14,   // spanned archive not on removable media
        tooManyVolumes = 15, // volume number would pass 998
        tooLongFileName = 16,// new entry's header cannot be prepared
        badPassword = 17,    // wrong password
        cdirNotFound = 18,   // end of central directory not found
    };

    // Internal codes of the component, turned into causes by FromCode.
    enum Code {
        codeBadZipFile = -101,
        codeBadCrc = -102,
        codeNoCallback = -103,
        codeAborted = -104,
        codeNonRemovable = -105,
        codeTooManyVolumes = -106,
        codeTooLongFileName = -107,
        codeBadPassword = -108,
        codeCdirNotFound = -109,
    };

    CZipException(int cause, std::string path);

    // The cause for a zlib result or an internal code (1 for any other).
    static int CauseFromCode(int code) noexcept;
    // What a cause means, in a few words ("damaged archive"), for the log.
    static const char* CauseText(int cause) noexcept;
    [[noreturn]] static void Throw(int cause, const std::string& path);
    [[noreturn]] static void ThrowZlib(int zlibCode, const std::string& path);

    const char* what() const noexcept override { return m_text.c_str(); }

    int m_cause;
    std::string m_path;

private:
    std::string m_text;
};
