#include "format/PatchVolume.h"

#include <algorithm>
#include <cstdio>

std::string VolumeFileName(const PatchVolume& volume)
{
    char name[40];
    if (volume.isLast)
        std::snprintf(name, sizeof name, "%d.zip", static_cast<int>(volume.revision));
    else
        std::snprintf(name, sizeof name, "%d.z%02d", static_cast<int>(volume.revision), static_cast<int>(volume.part));
    return name;
}

bool VolumeLess(const PatchVolume& a, const PatchVolume& b)
{
    if (a.revision != b.revision)
        return a.revision < b.revision;
    if (a.isLast != b.isLast)
        return !a.isLast;
    if (a.isLast)
        return false;
    return a.part < b.part;
}

void SortVolumes(VolumeList& list)
{
    std::sort(list.begin(), list.end(), VolumeLess);
}
