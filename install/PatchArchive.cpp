#include "app/Config.h"
#include "app/Updater.h"
#include "app/stdafx.h"
#include "install/ApplyResult.h"
#include "format/EntryName.h"
#include "install/FailureText.h"
#include "install/InstallFiles.h"
#include "install/PackageMerge.h"
#include "install/WorkingCopy.h"
#include "install/WorkingName.h"
#include "platform/BigFile.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "platform/Path.h"
#include "ui/UpdaterDlg.h"
#include "format/PatchVolume.h"
#include "zip/Zip.h"

#include <vector>

namespace {

constexpr std::size_t kExtractBufferSize = 65535;

struct PlannedEntry {
    int index;
    std::string path; // relative to the installation folder, '/' separated
    bool directory;
};

class CMergingFlag {
public:
    explicit CMergingFlag(CUpdaterDlg& dlg) : m_dlg(dlg) {}
    ~CMergingFlag() { m_dlg.m_merging = 0; }
    CMergingFlag(const CMergingFlag&) = delete;
    CMergingFlag& operator=(const CMergingFlag&) = delete;

private:
    CUpdaterDlg& m_dlg;
};

// The installed file an entry means: existing folders and files are found
// whatever their case and keep their names; new components take the
// archive's. Relative to the installation folder.
std::string ResolveBeneath(const std::string& root, const std::string& rootResolved, const std::string& relative)
{
    const std::string resolved = platform::ResolvePath(root + relative);
    const std::string prefix = rootResolved == "/" ? rootResolved : rootResolved + "/";
    if (resolved.compare(0, prefix.size(), prefix) != 0 || resolved.size() == prefix.size())
        throw platform::CBigFileException(root + relative, platform::ERROR_INVALID_NAME,
                                          platform::ErrorText(platform::ERROR_INVALID_NAME));
    return resolved.substr(prefix.size());
}

// Writes the entry to root/relative, creating missing folders. The folder
// chain is checked on the way: a link inside the installation is never
// followed out of it, and the file is always a plain file.
bool WriteBeneath(CUpdaterDlg& dlg, CZipPackage& archive, int index, const std::string& root,
                  const std::string& relative, bool withProgress)
{
    return archive.ExtractEntry(withProgress ? &dlg.MessageTarget() : nullptr, dlg.m_filePercentMessage,
                                dlg.m_fileBytesMessage, index, root, true, relative, nullptr, nullptr,
                                kExtractBufferSize);
}

// Every entry's path, or false for an archive with an unsafe name or with
// entries that cannot stand side by side (CEntryPlan): such an archive is
// refused before anything is written.
bool PlanEntries(CZipPackage& archive, const std::string& archiveFolder, std::vector<PlannedEntry>& plan)
{
    const int count = archive.GetCount();
    plan.reserve(static_cast<std::size_t>(count > 0 ? count : 0));
    CEntryPlan entries(archiveFolder);
    for (int i = 0; i < count; ++i) {
        const CZipEntryHeader* header = archive.EntryHeader(i);
        if (header == nullptr)
            return false;
        const bool directory = archive.IsDirectory(i);
        std::string path;
        if (!entries.Add(header->m_name, directory, path))
            return false;
        plan.push_back({i, std::move(path), directory});
    }
    return true;
}

// Applies the opened archive. False: stopped, refused or failed (result
// says which where known).
bool ApplyEntries(CUpdaterDlg& dlg, CZipPackage& archive, const std::string& archiveFolder,
                  const std::string& statusPrefix, ApplyResult& result)
{
    const std::string& root = InstallFolder();
    const std::string rootResolved = platform::ResolvePath(root);

    std::vector<PlannedEntry> plan;
    if (!PlanEntries(archive, archiveFolder, plan)) {
        result.code = 1;
        result.message = archive.GetArchivePath();
        return false;
    }

    const std::string extracting = statusPrefix + ConfigText("Extracting");
    for (const PlannedEntry& entry : plan) {
        if (dlg.StopRequested())
            return false;
        if (entry.path.empty())
            continue;
        const std::string relative = ResolveBeneath(root, rootResolved, entry.path);
        if (entry.directory) {
            platform::CZipBigFile::CreateFoldersBeneath(rootResolved, relative);
            continue;
        }
        const std::string target = rootResolved + "/" + relative;

        if (FileExists(target)) {
            CheckReplaceable(target);
            if (IsPackagePath(relative)) {
                dlg.SetStatus(extracting, entry.path + kSourceSuffix);
                if (!WriteBeneath(dlg, archive, entry.index, rootResolved, relative + kSourceSuffix, true))
                    return false;
                if (!MergePackage(dlg, target, statusPrefix, result))
                    return false;
                dlg.m_merging = 0;
            } else {
                dlg.SetStatus(extracting, entry.path);
                CWorkingCopy copy(target);
                if (!WriteBeneath(dlg, archive, entry.index, rootResolved, relative + kCopyingSuffix, true))
                    return false;
                copy.Commit();
            }
        } else {
            CWorkingCopy copy(target);
            if (!WriteBeneath(dlg, archive, entry.index, rootResolved, relative + kCopyingSuffix, false))
                return false;
            copy.Commit();
        }
    }
    archive.Close();
    return true;
}

} // namespace

bool ApplyPatchArchive(CUpdaterDlg& dlg, const PatchVolume& volume, ApplyResult& result)
{
    CMergingFlag merging(dlg);
    if (!volume.isLast)
        return true;

    const std::string revision = std::to_string(static_cast<std::int32_t>(volume.revision));
    dlg.SetStatus(ConfigText("Updating"), revision);
    dlg.PostFilePercent(0);
    platform::Sleep(100);

    const std::string statusPrefix = revision + ".zip ";
    const std::string archivePath = InstallFolder() + revision + ".zip";

    CZipPackage archive;
    try {
        // Patch archives are only read; their entries are not encrypted.
        archive.Open(archivePath, CZipPackage::modeOpenReadOnly);
        return ApplyEntries(dlg, archive, revision, statusPrefix, result);
    } catch (const CZipException& e) {
        archive.Close(true);
        result.code = 1;
        result.message = e.m_path.empty() ? archivePath : e.m_path;
    } catch (const platform::CFileException& e) {
        archive.Close(true);
        result.code = 0;
        result.message = FailureText(e);
    } catch (const std::exception&) {
        archive.Close(true);
    }
    return false;
}
