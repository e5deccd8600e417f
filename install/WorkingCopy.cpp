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
    if (!m_committed && platform::GetFileAttributes(m_copy) != platform::INVALID_FILE_ATTRIBUTES) {
        platform::SetFileAttributes(m_copy, platform::FILE_ATTRIBUTE_NORMAL);
        platform::DeleteFile(m_copy);
    }
}

void CWorkingCopy::Commit()
{
    const bool replacing = platform::GetFileAttributes(m_target) != platform::INVALID_FILE_ATTRIBUTES;
    // The replacement allows what the installed file allowed: the game's
    // program must stay executable.
    if (replacing && !platform::CarryPermissions(m_target, m_copy))
        RaiseLastFileError(m_copy);
    if (!platform::FlushFile(m_copy))
        RaiseLastFileError(m_copy);

    if (replacing) {
        const std::string backup = m_target + kBackupSuffix;
        if (platform::GetFileAttributes(backup) != platform::INVALID_FILE_ATTRIBUTES) {
            if (!platform::SetFileAttributes(m_target, platform::FILE_ATTRIBUTE_NORMAL) ||
                !platform::DeleteFile(m_target))
                RaiseLastFileError(m_target);
        } else if (!platform::MoveFile(m_target, backup)) {
            RaiseLastFileError(m_target);
        }
    }
    if (!platform::MoveFile(m_copy, m_target))
        RaiseLastFileError(m_target);
    m_committed = true;

    const platform::PathParts parts = platform::SplitPath(m_target);
    const std::string folder = parts.drive + parts.dir;
    if (!platform::FlushDirectory(folder.empty() ? std::string(".") : folder))
        RaiseLastFileError(folder);
}
