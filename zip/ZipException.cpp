#include "zip/ZipException.h"

#include <utility>

CZipException::CZipException(int cause, std::string path)
    : m_cause(cause), m_path(std::move(path))
{
    m_text = "zip archive error " + std::to_string(m_cause) + ": " + m_path;
}

int CZipException::CauseFromCode(int code) noexcept
{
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

void CZipException::Throw(int cause, const std::string& path)
{
    throw CZipException(cause, path);
}

void CZipException::ThrowZlib(int zlibCode, const std::string& path)
{
    throw CZipException(CauseFromCode(zlibCode), path);
}
