/*
 * Implements the commit of a working copy and its separate steps, which the write batch also calls
 * for many files at once. Commit runs them in a fixed order: carry the permissions, flush the
 * copy, put it in place, then flush the folder. Every failure raises CBigFileException with the
 * platform's last error; only the destructor ignores errors.
 */
#include "install/WorkingCopy.h"

#include "format/WorkingName.h"
#include "platform/BigFile.h"
#include "platform/FileSystem.h"
#include "platform/LastError.h"
#include "platform/Path.h"

void RaiseLastFileError(const std::string& path)
{
    throw platform::CBigFileException(path, platform::GetLastError(), platform::GetLastErrorText());
}

void CheckReplaceable(const std::string& path)
{
    // When the attributes cannot be read, the platform's own error is raised rather than access
    // denied.
    const std::uint32_t attributes = platform::GetFileAttributes(path);
    if (attributes == platform::INVALID_FILE_ATTRIBUTES)
        RaiseLastFileError(path);
    if ((attributes & (platform::FILE_ATTRIBUTE_DIRECTORY | platform::FILE_ATTRIBUTE_READONLY)) != 0)
        throw platform::CBigFileException(path, platform::ERROR_ACCESS_DENIED,
                                          platform::ErrorText(platform::ERROR_ACCESS_DENIED));
}

CWorkingCopy::CWorkingCopy(std::string target)
    : m_target(std::move(target)), m_copy(m_target + kCopyingSuffix)
{
}

CWorkingCopy::~CWorkingCopy()
{
    // The existence check leaves a copy that was never created alone. Errors are ignored here; a
    // copy that is left over is deleted by the recovery at the next start.
    if (!m_committed && platform::GetFileAttributes(m_copy) != platform::INVALID_FILE_ATTRIBUTES) {
        platform::SetFileAttributes(m_copy, platform::FILE_ATTRIBUTE_NORMAL);
        platform::DeleteFile(m_copy);
    }
}

void PutCopyInPlace(const std::string& copy, const std::string& target)
{
    if (platform::GetFileAttributes(target) != platform::INVALID_FILE_ATTRIBUTES) {
        const std::string backup = target + kBackupSuffix;
        // The existing backup holds the file as it was before the revision and recovery restores
        // backups, so it is kept and the current file is deleted.
        if (platform::GetFileAttributes(backup) != platform::INVALID_FILE_ATTRIBUTES) {
            if (!platform::SetFileAttributes(target, platform::FILE_ATTRIBUTE_NORMAL) ||
                !platform::DeleteFile(target))
                RaiseLastFileError(target);
        } else if (!platform::MoveFile(target, backup)) {
            RaiseLastFileError(target);
        }
    }
    // If the process stops between the two moves, the backup and the copy both remain; with no
    // .arrange present, recovery then deletes the copy and restores the backup.
    if (!platform::MoveFile(copy, target))
        RaiseLastFileError(target);
}

void CarryInstalledPermissions(const std::string& copy, const std::string& target)
{
    // The replacement allows what the installed file allowed: the game's
    // program must stay executable.
    if (platform::GetFileAttributes(target) != platform::INVALID_FILE_ATTRIBUTES &&
        !platform::CarryPermissions(target, copy))
        RaiseLastFileError(copy);
}

std::string FolderOfFile(const std::string& path)
{
    const platform::PathParts parts = platform::SplitPath(path);
    const std::string folder = parts.drive + parts.dir;
    // A bare name such as data.ipf has no drive or folder part, so "." names the current folder.
    return folder.empty() ? std::string(".") : folder;
}

void CWorkingCopy::Commit()
{
    CarryInstalledPermissions(m_copy, m_target);
    if (!platform::FlushFile(m_copy))
        RaiseLastFileError(m_copy);
    PutCopyInPlace(m_copy, m_target);
    // The flag is set before the folder flush, so a failed flush does not send the destructor
    // looking for a copy that has already moved.
    m_committed = true;
    const std::string folder = FolderOfFile(m_target);
    // The folder flush makes the renames durable, not only the file data.
    if (!platform::FlushDirectory(folder))
        RaiseLastFileError(folder);
}
