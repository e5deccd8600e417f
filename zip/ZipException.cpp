/*
 * Turns zlib results and the component's internal codes into the causes of the one exception type,
 * gives each cause a short text for the log, and raises the exception. ThrowZlib converts a raw
 * code through CauseFromCode, while Throw takes a cause that is already known.
 */
#include "zip/ZipException.h"

#include <utility>

CZipException::CZipException(int cause, std::string path)
    : m_cause(cause), m_path(std::move(path))
{
    // The message is built once here, so what() can return a pointer that stays valid for the
    // exception's lifetime. Example: cause 10 with path "a.zip" gives "zip archive error 10:
    // a.zip".
    m_text = "zip archive error " + std::to_string(m_cause) + ": " + m_path;
}

int CZipException::CauseFromCode(int code) noexcept
{
    // zlib codes 1, 2 and -1..-6 map onto causes 2..9, and internal codes -101..-109 map onto
    // causes 10..18. Anything else, zlib's 0 included, becomes generic (1).
    switch (code) {
    case 1: return streamEnd;
    case 2: return needDict;
    case -1: return errNo;
    case -2: return streamError;
    case -3: return dataError;
    case -4: return memError;
    case -5: return bufError;
    case -6: return versionError;
    case codeBadZipFile: return badZipFile;
    case codeBadCrc: return badCrc;
    case codeNoCallback: return noCallback;
    case codeAborted: return aborted;
    case codeNonRemovable: return nonRemovable;
    case codeTooManyVolumes: return tooManyVolumes;
    case codeTooLongFileName: return tooLongFileName;
    case codeBadPassword: return badPassword;
    case codeCdirNotFound: return cdirNotFound;
    default: return generic;
    }
}

const char* CZipException::CauseText(int cause) noexcept
{
    // Cause 1 and any number outside the table both fall to "generic error".
    switch (cause) {
    case streamEnd: return "stream end";
    case needDict: return "dictionary needed";
    case errNo: return "file error";
    case streamError: return "stream error";
    case dataError: return "compressed data damaged";
    case memError: return "out of memory";
    case bufError: return "buffer error";
    case versionError: return "zlib version mismatch";
    case badZipFile: return "damaged archive";
    case badCrc: return "CRC-32 mismatch";
    case noCallback: return "spanned archive without a volume-change callback";
    case aborted: return "aborted";
    case nonRemovable: return "spanned archive not on removable media";
    case tooManyVolumes: return "too many volumes";
    case tooLongFileName: return "entry header cannot be prepared";
    case badPassword: return "wrong password";
    case cdirNotFound: return "end of central directory not found";
    default: return "generic error";
    }
}

void CZipException::Throw(int cause, const std::string& path)
{
    throw CZipException(cause, path);
}

void CZipException::ThrowZlib(int zlibCode, const std::string& path)
{
    // Example: ThrowZlib(-3) raises cause 6, "compressed data damaged".
    throw CZipException(CauseFromCode(zlibCode), path);
}
