// Revision lists: decimal values as the lists read them, the deletion of
// downloaded volume files, and the limits that keep a hostile list small.
#pragma once

#include "update/PatchVolume.h"

#include <cstdint>
#include <string_view>

// A list file is read only up to this size; a longer one is refused.
inline constexpr std::uint64_t kMaxListBytes = 16u << 20;
// At most this many volumes in one list, and in one range line.
inline constexpr std::size_t kMaxListVolumes = 100000;
inline constexpr std::int32_t kMaxRangeParts = 10000;

// atoi: leading blanks, an optional sign, digits up to the first non-digit;
// 0 without digits. Values beyond 32 bits wrap as the C library's do.
std::int32_t DecimalValue(std::string_view text);

void SortVolumes(VolumeList& list);

// Parses one list line against the installed revision and appends the
// volumes it names that are newer; false when the line is rejected.
bool ParseListLine(std::uint32_t installed, std::string_view line, VolumeList& list);

// Delete InstallFolder() + VolumeFileName of every volume of the list / of
// every volume whose revision is at most / equal to the given one, in list
// order. Missing or undeletable files are passed over.
void DeleteAllVolumes(const VolumeList& list);
void DeleteVolumesUpTo(const VolumeList& list, std::uint32_t revision);
void DeleteVolumesOf(const VolumeList& list, std::uint32_t revision);
