#include "update/RevisionList.h"

#include "app/Revision.h"
#include "app/Updater.h"
#include "platform/FileSystem.h"
#include "platform/Kernel.h"
#include "platform/TextFile.h"
#include "ui/UpdaterDlg.h"
#include "update/Log.h"

bool CUpdaterDlg::ParseListLine(std::uint32_t installed, const std::string& line, VolumeList& list)
{
    return ::ParseListLine(installed, line, list);
}

bool CUpdaterDlg::ReadList(const std::string& name, VolumeList& list)
{
    const auto installed = static_cast<std::uint32_t>(ReadRevision());
    const std::string path = InstallFolder() + name;
    const auto size = platform::GetFileSize(path);
    if (size && *size > kMaxListBytes) {
        LogPrintf("list %s: %llu bytes, more than a list may hold", name.c_str(), static_cast<unsigned long long>(*size));
        return false;
    }
    platform::CTextFile file;
    if (!file.Open(path, platform::CTextFile::modeRead))
        return false;
    platform::Sleep(0);
    try {
        std::string line;
        for (;;) {
            if (StopRequested())
                return false;
            if (!file.ReadString(line)) {
                file.Close();
                SortVolumes(list);
                return true;
            }
            if (!ParseListLine(installed, line, list)) {
                LogPrintf("list %s: line rejected: %.200s", name.c_str(), line.c_str());
                return false;
            }
            platform::Sleep(0);
        }
    } catch (const platform::CFileException& e) {
        LogPrintf("list %s: %s", name.c_str(), e.GetErrorMessage().c_str());
        return false;
    }
}

namespace {

template <typename Pred>
void DeleteVolumes(const VolumeList& list, Pred pred)
{
    for (const PatchVolume& v : list)
        if (pred(v))
            platform::DeleteFile(InstallFolder() + VolumeFileName(v));
}

} // namespace

void DeleteAllVolumes(const VolumeList& list)
{
    DeleteVolumes(list, [](const PatchVolume&) { return true; });
}

void DeleteVolumesUpTo(const VolumeList& list, std::uint32_t revision)
{
    DeleteVolumes(list, [revision](const PatchVolume& v) { return v.revision <= revision; });
}

void DeleteVolumesOf(const VolumeList& list, std::uint32_t revision)
{
    DeleteVolumes(list, [revision](const PatchVolume& v) { return v.revision == revision; });
}
