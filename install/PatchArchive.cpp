#include "core/Installation.h"
#include "core/Log.h"
#include "format/EntryName.h"
#include "format/PatchVolume.h"
#include "install/ApplyResult.h"
#include "install/FailureText.h"
#include "install/FileExists.h"
#include "install/InstallFiles.h"
#include "install/InstallProgress.h"
#include "install/PackageMerge.h"
#include "install/RefusalLog.h"
#include "install/WorkingCopy.h"
#include "install/WriteBatch.h"
#include "format/WorkingName.h"
#include "platform/BigFile.h"
#include "platform/Kernel.h"
#include "platform/LastError.h"
#include "platform/Path.h"
#include "settings/Config.h"
#include "zip/Zip.h"

#include <vector>

namespace {

constexpr std::size_t kExtractBufferSize = 65535;
constexpr const char* kWhat = "patch archive";

struct PlannedEntry {
    int index;
    std::string path; // relative to the installation folder, '/' separated
    bool directory;
};

class CMergingFlag {
public:
    explicit CMergingFlag(IInstallProgress& progress) : m_progress(progress) {}
    ~CMergingFlag() { m_progress.SetMerging(false); }
    CMergingFlag(const CMergingFlag&) = delete;
    CMergingFlag& operator=(const CMergingFlag&) = delete;

private:
    IInstallProgress& m_progress;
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
// followed out of it, and the file is always a plain file. The stop request
// is polled after every block, so a large entry does not hold up a cancel.
bool WriteBeneath(IInstallProgress& progress, CZipPackage& archive, int index, const std::string& root,
                  const std::string& relative, bool withProgress)
{
    const IInstallProgress::ExtractionMessages messages =
        withProgress ? progress.ExtractionTarget() : IInstallProgress::ExtractionMessages{};
    struct Poll {
        IInstallProgress& progress;
        bool stopped = false;
    } poll{progress};
    const auto goOn = [](std::uint64_t, std::uint64_t, void* data) {
        Poll& p = *static_cast<Poll*>(data);
        p.stopped = p.progress.StopRequested();
        return !p.stopped;
    };
    const bool written = archive.ExtractEntry(messages.target, messages.percentMessage, messages.bytesMessage,
                                              index, root, true, relative, goOn, &poll, kExtractBufferSize);
    // A false that no stop request explains: the entry did not come out whole.
    if (!written && !poll.stopped)
        LogEntryRefusal(kWhat, archive.GetArchivePath(), archive.EntryHeader(index)->m_name, "cannot be extracted");
    return written;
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
        if (!entries.Add(header->m_name, directory, path)) {
            LogEntryRefusal(kWhat, archive.GetArchivePath(), header->m_name, EntryFaultText(entries.Fault()));
            return false;
        }
        plan.push_back({i, std::move(path), directory});
    }
    return true;
}

// Applies the opened archive. False: stopped, refused or failed (result
// says which where known). entryName follows the entry being written, for
// the log of a failure raised meanwhile.
bool ApplyEntries(IInstallProgress& progress, CZipPackage& archive, const std::string& archiveFolder,
                  const std::string& statusPrefix, ApplyResult& result, std::string& entryName)
{
    const std::string& root = InstallFolder();
    const std::string rootResolved = platform::ResolvePath(root);

    std::vector<PlannedEntry> plan;
    if (!PlanEntries(archive, archiveFolder, plan)) {
        result.code = ApplyFailure::DamagedPatch;
        result.message = archive.GetArchivePath();
        return false;
    }

    const std::string extracting = statusPrefix + ConfigText("Extracting");
    CWriteBatch batch;
    for (const PlannedEntry& entry : plan) {
        if (progress.StopRequested())
            return false;
        if (entry.path.empty())
            continue;
        entryName = archive.EntryHeader(entry.index)->m_name;
        std::string relative = ResolveBeneath(root, rootResolved, entry.path);
        if (entry.directory) {
            platform::CZipBigFile::CreateFoldersBeneath(rootResolved, relative);
            continue;
        }
        std::string target = rootResolved + "/" + relative;
        // The same file again: the earlier copy goes into place first, and
        // the name is found again, as the installation now has it.
        if (batch.Holds(target)) {
            batch.Finish();
            relative = ResolveBeneath(root, rootResolved, entry.path);
            target = rootResolved + "/" + relative;
        }

        const bool replacing = FileExists(target);
        if (replacing)
            CheckReplaceable(target);
        if (replacing && IsPackagePath(relative)) {
            batch.Finish();
            progress.SetStatus(extracting, entry.path + kSourceSuffix);
            if (!WriteBeneath(progress, archive, entry.index, rootResolved, relative + kSourceSuffix, true))
                return false;
            if (!MergePackage(progress, target, statusPrefix, result))
                return false;
            progress.SetMerging(false);
            continue;
        }
        if (replacing)
            progress.SetStatus(extracting, entry.path);
        batch.Add(target, archive.EntryHeader(entry.index)->m_uncompressedSize);
        if (!WriteBeneath(progress, archive, entry.index, rootResolved, relative + kCopyingSuffix, replacing))
            return false;
        if (batch.Full())
            batch.Commit();
    }
    batch.Finish();
    entryName.clear();
    archive.Close();
    return true;
}

} // namespace

bool ApplyPatchArchive(IInstallProgress& progress, const PatchVolume& volume, ApplyResult& result)
{
    CMergingFlag merging(progress);
    if (!volume.isLast)
        return true;

    const std::string revision = std::to_string(static_cast<std::int32_t>(volume.revision));
    progress.SetStatus(ConfigText("Updating"), revision);
    progress.PostFilePercent(0);
    platform::Sleep(100);

    const std::string statusPrefix = revision + ".zip ";
    const std::string archivePath = InstallFolder() + revision + ".zip";

    CZipPackage archive;
    std::string entryName;
    try {
        // Patch archives are only read; their entries are not encrypted.
        archive.Open(archivePath, CZipPackage::modeOpenReadOnly);
        return ApplyEntries(progress, archive, revision, statusPrefix, result, entryName);
    } catch (const CZipException& e) {
        archive.Close(true);
        LogZipRefusal(kWhat, archivePath, entryName, e);
        result.code = ApplyFailure::DamagedPatch;
        result.message = e.m_path.empty() ? archivePath : e.m_path;
    } catch (const platform::CFileException& e) {
        archive.Close(true);
        LogFileFailure(kWhat, archivePath, e);
        result.code = ApplyFailure::FileError;
        result.message = FailureText(e);
    } catch (const std::exception& e) {
        archive.Close(true);
        LogPrintf("%s %s: %s", kWhat, archivePath.c_str(), e.what());
    }
    return false;
}
