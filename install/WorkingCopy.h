// The safe way to write a file of the installation: the new content is built
// beside it as name.copying and only moved into place when it is complete.
//
// Commit gives the copy the installed file's permission bits (a replaced
// program stays executable), flushes it, keeps the installed file as
// name.backup (when a backup from earlier in the same revision is already
// there, that one holds the original and the current file is simply
// dropped), moves the copy to its final name and flushes the folder. The recovery at the next start
// therefore always finds the old revision (no ".arrange" yet: copies
// deleted, backups restored) or the new one (backups released).
//
// A copy that is not committed is deleted when the object goes out of scope.
// Failures raise platform::CBigFileException with the platform's error.
// Threads: the update worker.
#pragma once

#include <string>

class CWorkingCopy {
public:
    // target: the absolute path of the final file, as the installation
    // names it (resolved without regard to case).
    explicit CWorkingCopy(std::string target);
    ~CWorkingCopy();
    CWorkingCopy(const CWorkingCopy&) = delete;
    CWorkingCopy& operator=(const CWorkingCopy&) = delete;

    // target + ".copying": where the new content is written.
    const std::string& Path() const { return m_copy; }
    const std::string& Target() const { return m_target; }

    void Commit();

private:
    std::string m_target;
    std::string m_copy;
    bool m_committed = false;
};

// The steps of a commit, for callers that commit many copies together
// (WriteBatch.h). CarryInstalledPermissions gives the copy the installed
// file's permission bits, when there is an installed file.
// PutCopyInPlace keeps the installed file as its backup (or drops it when a
// backup is there already) and moves the copy, whose data must be durable,
// to the target's name; the caller flushes the folder afterwards.
void CarryInstalledPermissions(const std::string& copy, const std::string& target);
void PutCopyInPlace(const std::string& copy, const std::string& target);
// The folder of a file's path, for FlushDirectory ("." for a bare name).
std::string FolderOfFile(const std::string& path);

// Raises platform::CBigFileException for path with the platform's last error.
[[noreturn]] void RaiseLastFileError(const std::string& path);

// Raises access denied when the installed file at path may not be replaced:
// a folder, or a file the player marked read-only.
void CheckReplaceable(const std::string& path);
