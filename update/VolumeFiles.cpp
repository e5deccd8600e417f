#include "update/VolumeFiles.h"

#include "core/Installation.h"
#include "platform/FileSystem.h"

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
