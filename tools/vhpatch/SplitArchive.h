// Cutting a finished single-file zip archive into split volumes.
//
// The layout is Info-ZIP's: base.z01, base.z02, ..., base.zip. The first
// volume starts with the spanning signature 50 4B 07 08; every local header
// lies whole in one volume (entry data may run on into the next); each
// central-directory record names the volume of its local header and the
// offset from that volume's start; the central directory and the end record
// lie whole in the last volume, base.zip, whose end record names it as
// that volume. Volumes hold at most the volume size, except a last volume
// whose central directory alone is larger.
//
// The updater's lists cannot name a revision with exactly one numbered
// volume, nor every other count for every revision (RevisionList.h), so
// ChooseSplit shrinks the volume size for such a revision until the count
// can be listed, and falls back to one file when none can.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vhpatch {

class CProgress;

// The smallest volume size the tool accepts from the operator.
inline constexpr std::uint64_t kMinVolumeSize = 64 * 1024;
// The most numbered volumes one archive may have.
inline constexpr std::uint32_t kMaxNumberedVolumes = 998;

// Where the entries of a single-file archive lie.
struct ArchiveLayout {
    struct Entry {
        std::uint64_t offset = 0;      // local header
        std::uint64_t headerSize = 0;  // local header with name and extra field
        std::uint64_t end = 0;         // end of its data (and data descriptor)
        std::size_t centralRecord = 0; // position of its record in `central`
    };
    std::uint64_t fileSize = 0;
    std::vector<Entry> entries; // by offset
    std::uint64_t centralOffset = 0;
    std::string central;        // the central directory's bytes
    std::string endRecord;      // end record with comment
};

// Reads the layout of path; CToolError when it is not a single-file
// archive that starts at offset 0 with its entries one after another.
ArchiveLayout ReadLayout(const std::string& path);

struct SplitPlan {
    std::uint64_t volumeSize = 0;       // 0: one file, no split
    std::vector<std::uint64_t> cuts;    // archive offsets where volumes 2, 3, ... start
    std::vector<std::uint16_t> disks;   // per entry (layout order): its volume
    std::vector<std::uint32_t> offsets; // per entry: offset in its volume
    std::uint64_t centralInLast = 0;    // directory offset in the last volume

    std::uint32_t NumberedVolumes() const { return static_cast<std::uint32_t>(cuts.size()); }
};

// The plan for one volume size (> the largest local header).
SplitPlan PlanSplit(const ArchiveLayout& layout, std::uint64_t volumeSize);

// The plan for revision with volumes of at most volumeSize: one file when
// the archive fits, else volumes whose numbered count the lists can name.
SplitPlan ChooseSplit(const ArchiveLayout& layout, std::uint64_t volumeSize, std::uint32_t revision);

// Writes the volumes of plan into folder as base.z01, ... and base.zip
// (without a split the archive itself is moved to base.zip). Returns the
// numbered volume count.
std::uint32_t WriteSplit(const std::string& archivePath, const ArchiveLayout& layout, const SplitPlan& plan,
                         const std::string& folder, const std::string& base, CProgress* progress = nullptr);

} // namespace vhpatch
