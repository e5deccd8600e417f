/*
 * Implements the installation-folder walks: each static Init builds a fresh visitor, walks the
 * folder through WalkInstallation and then reads the visitor's result. OnFindFile is called for
 * each file found, and its return value says whether the walk goes on. Only CFinder returns false,
 * at its first match. CRepairer first counts the backups with CCounter, so its progress has a
 * total. Every failed attribute change, delete or move ends the process through ReportLastError.
 */
#include "install/Visitors.h"

#include "core/Installation.h"
#include "install/InstallFiles.h"
#include "install/InstallProgress.h"
#include "format/WorkingName.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "platform/Path.h"

namespace {

void WalkInstallation(CFileFinder& finder, const char* where)
{
    finder.Find(InstallFolder(), "*.*");
    if (!platform::SetCurrentDirectory(InstallFolder()))
        ReportLastError(where);
    finder.Close();
}

} // namespace

bool CFinder::Init(const std::string& suffix)
{
    CFinder finder(suffix);
    WalkInstallation(finder, "CFinder::Init()");
    return finder.Found();
}

bool CFinder::OnFindFile(const platform::FindData& findData)
{
    if (!HasWorkingSuffix(findData.name, m_suffix))
        return true;
    m_found = true;
    return false;
}

unsigned CCounter::Init(const std::string& suffix)
{
    CCounter counter(suffix);
    WalkInstallation(counter, "CFinder::Init()");
    return counter.Count();
}

bool CCounter::OnFindFile(const platform::FindData& findData)
{
    if (HasWorkingSuffix(findData.name, m_suffix))
        ++m_count;
    return true;
}

void CDeleter::Init(const std::string& suffix)
{
    CDeleter deleter(suffix);
    WalkInstallation(deleter, "CDeleter::Init()");
}

bool CDeleter::OnFindFile(const platform::FindData& findData)
{
    if (!HasWorkingSuffix(findData.name, m_suffix))
        return true;
    // The read-only bit is cleared first because a read-only file cannot be deleted; either step
    // failing ends the process.
    if (!platform::SetFileAttributes(findData.name, platform::FILE_ATTRIBUTE_NORMAL) ||
        !platform::DeleteFile(findData.name))
        ReportLastError("CDeleter::OnFindFile()");
    return true;
}

void CRenamer::Init()
{
    CRenamer renamer;
    WalkInstallation(renamer, "CRenamer::Init()");
}

bool CRenamer::OnFindFile(const platform::FindData& findData)
{
    if (!HasWorkingSuffix(findData.name, kBackupSuffix))
        return true;
    if (!platform::SetFileAttributes(findData.name, platform::FILE_ATTRIBUTE_NORMAL))
        ReportLastError("CRenamer::OnFindFile()");
    // Example: data.ipf.backup is renamed data.ipf.arrange; only the suffix changes.
    const std::string released = ReplaceWorkingSuffix(findData.name, kBackupSuffix, kArrangeSuffix);
    if (!platform::MoveFile(findData.name, released))
        ReportLastError("CRenamer::OnFindFile()");
    return true;
}

void CRepairer::Init(IInstallProgress& progress)
{
    // The count takes its own full walk before the restores begin, so each restore can post its
    // progress against a known total.
    const unsigned total = CCounter::Init(kBackupSuffix);
    CRepairer repairer(progress);
    repairer.m_total = total;
    repairer.m_done = 0;
    WalkInstallation(repairer, "CRepairer::Init()");
}

bool CRepairer::OnFindFile(const platform::FindData& findData)
{
    if (!HasWorkingSuffix(findData.name, kBackupSuffix))
        return true;
    const std::string& backup = findData.name;
    // The restored file takes the name the installation already uses for it
    // (DATA.BACKUP goes back over an existing "data").
    const std::string base = platform::ResolvePath(ReplaceWorkingSuffix(backup, kBackupSuffix, ""));

    // A missing base file is not an error, because the backup then simply moves to the free name;
    // any other failure to clear its attribute or delete it is fatal.
    if (!platform::SetFileAttributes(base, platform::FILE_ATTRIBUTE_NORMAL) &&
        platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND)
        ReportLastError("CRepairer::OnFindFile()");
    if (!platform::DeleteFile(base) && platform::GetLastError() != platform::ERROR_FILE_NOT_FOUND)
        ReportLastError("CRepairer::OnFindFile()");
    if (!platform::SetFileAttributes(backup, platform::FILE_ATTRIBUTE_NORMAL))
        ReportLastError("CRepairer::OnFindFile()");
    // The base file was deleted first, so the move does not meet an existing file.
    if (!platform::MoveFile(backup, base))
        ReportLastError("CRepairer::OnFindFile()");

    ++m_done;
    // Example: with 4 backups, the third restore posts 3 of 4.
    m_progress.PostFilePercentOf(m_done, m_total);
    return true;
}
