// One archive volume of one revision, as the server's lists name it.
//
// A revision R is delivered as a zip archive split into volumes R.z01,
// R.z02, ... and the final R.zip. Volume lists are kept in the order of
// VolumeLess: by revision, each revision's numbered volumes by part, then
// its ".zip".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct PatchVolume {
    bool isLast = false;         // R.zip, the volume that is opened and extracted
    std::uint32_t revision = 0;
    std::uint32_t part = 0;      // 0 when isLast

    bool operator==(const PatchVolume&) const = default;
};

using VolumeList = std::vector<PatchVolume>;

// "%d.zip" for the final volume, else "%d.z%02d" (part 100 gives "7.z100");
// the revision is printed as the signed number the lists spell.
std::string VolumeFileName(const PatchVolume& volume);

// The list order: smaller revision first; within one revision numbered
// volumes by part, then the ".zip" (two ".zip" entries are equivalent).
bool VolumeLess(const PatchVolume& a, const PatchVolume& b);

// Sorts into the list order (duplicates stay).
void SortVolumes(VolumeList& list);
