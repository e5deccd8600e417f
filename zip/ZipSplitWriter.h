// Split volumes cut from a finished single-file archive.
//
// The volumes follow Info-ZIP's layout (zip -s), which CZipVolumeStore
// reads: base.z01, base.z02, ... and the last one base.zip; the first
// volume starts with the split signature PK\7\8; a local header never
// straddles two volumes, entry data may; the central directory and the end
// record lie whole in the last volume. Each central record names the volume
// of its local header and the header's offset inside that volume; the end
// record names the last volume as its own and as the directory's.
//
// The archive is read through the component's own directory reader
// (CZipDirectory). Damaged or unsuitable archives raise CZipException with
// the archive's path; file errors raise platform::CBigFileException.
#pragma once

#include "zip/ZipDirectory.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The volume names reach base.z998 (cause 15 beyond).
inline constexpr std::uint32_t kZipMaxNumberedVolumes = 998;

// Where the entries of a single-file archive lie.
struct ZipLayout {
    struct Entry {
        std::uint64_t offset = 0;     // of the local header
        std::uint64_t headerSize = 0; // local header with name and extra field
        std::uint64_t end = 0;        // end of its data (and data descriptor)
        std::size_t header = 0;       // its number in the directory
    };
    std::uint64_t fileSize = 0;
    std::vector<Entry> entries; // by offset
    CZipDirectory directory;    // the headers in directory order, the end record's fields

    // The directory and the end record with its comment.
    std::uint64_t TailSize() const;
    std::uint64_t LargestHeader() const;
};

// Reads path. Cause 10 when it is not a single-file archive that starts at
// its first byte with its entries one after another, up to the directory.
ZipLayout ReadZipLayout(const std::string& path);

struct ZipSplitPlan {
    std::uint64_t volumeSize = 0;       // 0: not split
    std::vector<std::uint64_t> cuts;    // archive offsets where volumes 2, 3, ... start
    std::vector<std::uint16_t> disks;   // per entry of the layout: its volume
    std::vector<std::uint32_t> offsets; // per entry: its header's offset in that volume
    std::uint64_t directoryInLast = 0;  // the directory's offset in the last volume

    std::uint32_t NumberedVolumes() const { return static_cast<std::uint32_t>(cuts.size()); }
};

// The cuts for volumes of at most volumeSize bytes (the split signature
// counts); only a directory larger than volumeSize makes the last volume
// larger. volumeSize must exceed the largest local header
// (std::invalid_argument otherwise).
ZipSplitPlan PlanZipSplit(const ZipLayout& layout, std::uint64_t volumeSize);

// Writes the volumes of a split plan into folder as base.z01, ... and
// base.zip, copied from archivePath (the archive the layout was read from);
// each volume is flushed before the next is begun. progress, when given,
// receives the size of each block copied. Cause 15 beyond
// kZipMaxNumberedVolumes. Returns the numbered volume count. On failure the
// volumes written so far stay; the caller writes into a folder of its own.
std::uint32_t WriteZipSplit(const std::string& archivePath, const ZipLayout& layout, const ZipSplitPlan& plan,
                            const std::string& folder, const std::string& base,
                            const std::function<void(std::uint64_t)>& progress = {});
