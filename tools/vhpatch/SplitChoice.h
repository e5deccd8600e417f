// The volume size of a revision's archive.
//
// The archive is cut into volumes by the zip component (zip/ZipSplitWriter.h).
// The updater's lists cannot name a revision with exactly one numbered
// volume, nor every other count for every revision (RevisionList.h), so
// ChooseSplit shrinks the volume size for such a revision until the count
// can be listed, and falls back to one file when none can.
#pragma once

#include "zip/ZipSplitWriter.h"

#include <cstdint>

namespace vhpatch {

// The smallest volume size the tool accepts from the operator.
inline constexpr std::uint64_t kMinVolumeSize = 64 * 1024;

// The plan for revision with volumes of at most volumeSize: not split
// (volumeSize 0) when the archive fits, else volumes whose numbered count
// the lists can name. CToolError when volumeSize is too small for the entry
// names or would need more volumes than there are names for.
ZipSplitPlan ChooseSplit(const ZipLayout& layout, std::uint64_t volumeSize, std::uint32_t revision);

} // namespace vhpatch
