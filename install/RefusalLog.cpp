/*
 * Formats the three kinds of refusal line through LogPrintf, each starting with the caller's what
 * text and the archive path; the zip line prefers the path the exception carries, and an empty
 * entry name is written as the central directory.
 */
#include "install/RefusalLog.h"

#include "core/Log.h"
#include "platform/TextFile.h"
#include "zip/ZipException.h"

namespace {

std::string EntryPart(const std::string& entry)
{
    // Example: data/a.txt is written as entry "data/a.txt", and an empty name as central
    // directory.
    return entry.empty() ? std::string("central directory") : "entry \"" + entry + "\"";
}

} // namespace

void LogZipRefusal(const char* what, const std::string& path, const std::string& entry, const CZipException& e)
{
    LogPrintf("%s refused: %s: %s: zip cause %d (%s)", what, e.m_path.empty() ? path.c_str() : e.m_path.c_str(),
              EntryPart(entry).c_str(), e.m_cause, CZipException::CauseText(e.m_cause));
}

void LogEntryRefusal(const char* what, const std::string& path, const std::string& entry, const std::string& why)
{
    LogPrintf("%s refused: %s: %s: %s", what, path.c_str(), EntryPart(entry).c_str(), why.c_str());
}

void LogFileFailure(const char* what, const std::string& path, const platform::CFileException& e)
{
    LogPrintf("%s %s: file error: %s", what, path.c_str(), e.what());
}
