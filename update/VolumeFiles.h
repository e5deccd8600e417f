// The downloaded volume files of a list, deleted once they are applied. The
// lists' grammar and limits are the patch server's (format/RevisionList.h).
#pragma once

#include "format/RevisionList.h"

#include <cstdint>

// Delete InstallFolder() + VolumeFileName of every volume of the list / of
// every volume whose revision is at most / equal to the given one, in list
// order. Missing or undeletable files are passed over.
void DeleteAllVolumes(const VolumeList& list);
void DeleteVolumesUpTo(const VolumeList& list, std::uint32_t revision);
void DeleteVolumesOf(const VolumeList& list, std::uint32_t revision);
