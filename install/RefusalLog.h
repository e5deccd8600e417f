// The lines of updater.log that say why an archive (a revision's patch
// archive, a package or its source) was refused or failed: the zip
// component's cause and the entry being read, or the reason an entry was
// refused, or the file error. The box the player sees names only the
// archive; the log keeps the detail for support.
//
// Threads: the update worker.
#pragma once

#include <string>

class CZipException;
namespace platform {
class CFileException;
}

// what: "patch archive", "package", "package source"; entry: the name of
// the entry being read, empty when none was (the directory).
void LogZipRefusal(const char* what, const std::string& path, const std::string& entry, const CZipException& e);
void LogEntryRefusal(const char* what, const std::string& path, const std::string& entry, const std::string& why);
void LogFileFailure(const char* what, const std::string& path, const platform::CFileException& e);
