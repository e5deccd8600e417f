#include "tools/vhpatch/SplitArchive.h"

#include "tools/vhpatch/Progress.h"
#include "tools/vhpatch/RevisionList.h"
#include "tools/vhpatch/ToolError.h"
#include "tools/vhpatch/ZipErrors.h"

#include "platform/BigFile.h"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace vhpatch {

namespace {

constexpr std::uint32_t kEndSignature = 0x06054B50;
constexpr std::uint32_t kCentralSignature = 0x02014B50;
constexpr std::uint32_t kLocalSignature = 0x04034B50;
constexpr std::size_t kEndSize = 22;
constexpr std::size_t kCentralSize = 46;
constexpr std::size_t kLocalSize = 30;
constexpr std::uint64_t kMaxCommentSearch = 65535 + kEndSize;
const std::string kSpanSignature("PK\x07\x08", 4);

std::uint16_t Get16(const std::string& s, std::size_t at)
{
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) |
                                      (static_cast<unsigned char>(s[at + 1]) << 8));
}

std::uint32_t Get32(const std::string& s, std::size_t at)
{
    return static_cast<std::uint32_t>(Get16(s, at)) | (static_cast<std::uint32_t>(Get16(s, at + 2)) << 16);
}

void Put16(std::string& s, std::size_t at, std::uint16_t value)
{
    s[at] = static_cast<char>(value & 0xFF);
    s[at + 1] = static_cast<char>(value >> 8);
}

void Put32(std::string& s, std::size_t at, std::uint32_t value)
{
    Put16(s, at, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(s, at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::string ReadAt(platform::CZipBigFile& file, std::uint64_t offset, std::size_t size)
{
    std::string bytes(size, '\0');
    file.Seek(offset);
    if (file.Read(bytes.data(), size) != size)
        Fail(file.Path(), "ends early (offset " + std::to_string(offset) + ")");
    return bytes;
}

// Copies [from, from + size) of source to the end of target.
void CopyRange(platform::CZipBigFile& source, std::uint64_t from, std::uint64_t size, platform::CZipBigFile& target,
               std::vector<char>& buffer, CProgress* progress)
{
    source.Seek(from);
    while (size > 0) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        if (source.Read(buffer.data(), chunk) != chunk)
            Fail(source.Path(), "ends early");
        target.Write(buffer.data(), chunk);
        size -= chunk;
        if (progress)
            progress->Advance(chunk);
    }
}

} // namespace

ArchiveLayout ReadLayout(const std::string& path)
{
    ArchiveLayout layout;
    try {
        platform::CZipBigFile file;
        file.Open(path, platform::CZipBigFile::modeRead);
        layout.fileSize = file.Size();
        if (layout.fileSize < kEndSize)
            Fail(path, "is too short for a zip archive");

        const std::uint64_t tailSize = std::min(layout.fileSize, kMaxCommentSearch);
        const std::string tail = ReadAt(file, layout.fileSize - tailSize, static_cast<std::size_t>(tailSize));
        std::size_t at = std::string::npos;
        for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
            if (Get32(tail, i) == kEndSignature && i + kEndSize + Get16(tail, i + 20) == tail.size()) {
                at = i;
                break;
            }
        }
        if (at == std::string::npos)
            Fail(path, "has no end of central directory");
        layout.endRecord = tail.substr(at);
        const std::uint64_t endOffset = layout.fileSize - tailSize + at;
        const std::uint16_t count = Get16(layout.endRecord, 10);
        const std::uint32_t centralSize = Get32(layout.endRecord, 12);
        layout.centralOffset = Get32(layout.endRecord, 16);
        if (Get16(layout.endRecord, 4) != 0 || Get16(layout.endRecord, 6) != 0 ||
            Get16(layout.endRecord, 8) != count || layout.centralOffset + centralSize != endOffset)
            Fail(path, "is not a single-file archive starting at its first byte");

        layout.central = ReadAt(file, layout.centralOffset, centralSize);
        std::size_t pos = 0;
        for (std::uint16_t i = 0; i < count; ++i) {
            if (pos + kCentralSize > layout.central.size() || Get32(layout.central, pos) != kCentralSignature)
                Fail(path, "central directory is damaged");
            ArchiveLayout::Entry entry;
            entry.centralRecord = pos;
            entry.offset = Get32(layout.central, pos + 42);
            if (Get16(layout.central, pos + 34) != 0 || entry.offset + kLocalSize > layout.centralOffset)
                Fail(path, "central directory is damaged");
            const std::string local = ReadAt(file, entry.offset, kLocalSize);
            if (Get32(local, 0) != kLocalSignature)
                Fail(path, "local header at offset " + std::to_string(entry.offset) + " is damaged");
            entry.headerSize = kLocalSize + Get16(local, 26) + Get16(local, 28);
            layout.entries.push_back(entry);
            pos += kCentralSize + Get16(layout.central, pos + 28) + Get16(layout.central, pos + 30) +
                   Get16(layout.central, pos + 32);
        }
        if (pos != layout.central.size())
            Fail(path, "central directory is damaged");
        std::sort(layout.entries.begin(), layout.entries.end(),
                  [](const ArchiveLayout::Entry& a, const ArchiveLayout::Entry& b) { return a.offset < b.offset; });
        std::uint64_t expected = 0;
        for (std::size_t i = 0; i < layout.entries.size(); ++i) {
            ArchiveLayout::Entry& entry = layout.entries[i];
            entry.end = i + 1 < layout.entries.size() ? layout.entries[i + 1].offset : layout.centralOffset;
            if (entry.offset != expected || entry.end < entry.offset + entry.headerSize)
                Fail(path, "entries do not follow one another");
            expected = entry.end;
        }
        if (expected != layout.centralOffset)
            Fail(path, "entries do not follow one another");
    } catch (...) {
        RethrowAsToolError(path);
    }
    return layout;
}

SplitPlan PlanSplit(const ArchiveLayout& layout, std::uint64_t volumeSize)
{
    SplitPlan plan;
    plan.volumeSize = volumeSize;
    std::uint64_t volume = 0;
    std::uint64_t pos = kSpanSignature.size();
    auto startVolume = [&](std::uint64_t at) {
        plan.cuts.push_back(at);
        ++volume;
        pos = 0;
    };
    for (const ArchiveLayout::Entry& entry : layout.entries) {
        if (entry.headerSize >= volumeSize)
            Fail({}, "volume size " + std::to_string(volumeSize) + " is too small for a local header");
        // A local header never straddles two volumes.
        if (pos + entry.headerSize > volumeSize)
            startVolume(entry.offset);
        plan.disks.push_back(static_cast<std::uint16_t>(std::min<std::uint64_t>(volume, 0xFFFF)));
        plan.offsets.push_back(static_cast<std::uint32_t>(pos));
        pos += entry.headerSize;
        std::uint64_t at = entry.offset + entry.headerSize;
        while (at < entry.end) {
            if (pos == volumeSize)
                startVolume(at);
            const std::uint64_t take = std::min(entry.end - at, volumeSize - pos);
            pos += take;
            at += take;
        }
    }
    // The directory and the end record go whole into the last volume.
    const std::uint64_t tail = layout.central.size() + layout.endRecord.size();
    if (pos + tail > volumeSize)
        startVolume(layout.centralOffset);
    plan.centralInLast = pos;
    return plan;
}

SplitPlan ChooseSplit(const ArchiveLayout& layout, std::uint64_t volumeSize, std::uint32_t revision)
{
    if (layout.fileSize <= volumeSize || volumeSize == 0)
        return {};
    auto listable = [revision](const SplitPlan& plan) {
        const std::uint32_t numbered = plan.NumberedVolumes();
        return numbered >= 2 && numbered <= kMaxNumberedVolumes && CanListNumberedVolumes(revision, numbered);
    };
    std::uint64_t largestHeader = 0;
    for (const ArchiveLayout::Entry& entry : layout.entries)
        largestHeader = std::max(largestHeader, entry.headerSize);
    if (largestHeader >= volumeSize)
        Fail({}, "volume size " + std::to_string(volumeSize) + " is too small for the entry names");

    bool anyCount = false;
    for (std::uint32_t count = 2; count <= kMaxNumberedVolumes && !anyCount; ++count)
        anyCount = CanListNumberedVolumes(revision, count);
    if (!anyCount) {
        Warn("revision " + std::to_string(revision) + " cannot be listed in numbered volumes; written as one file");
        return {};
    }

    SplitPlan plan = PlanSplit(layout, volumeSize);
    if (plan.NumberedVolumes() > kMaxNumberedVolumes)
        Fail({}, "volume size " + std::to_string(volumeSize) + " would need " +
                     std::to_string(plan.NumberedVolumes() + 1) + " volumes; at most " +
                     std::to_string(kMaxNumberedVolumes + 1) + " are possible");
    if (listable(plan))
        return plan;
    // Smaller volumes for this revision: aim at `parts` volumes and take the
    // first plan whose numbered count the lists can name.
    const std::uint64_t total = layout.fileSize + kSpanSignature.size();
    for (std::uint64_t parts = plan.NumberedVolumes() + 2; parts <= kMaxNumberedVolumes + 1; ++parts) {
        const std::uint64_t size = (total + parts - 1) / parts + largestHeader;
        if (size >= volumeSize)
            continue;
        if (size <= largestHeader + 1)
            break;
        SplitPlan smaller = PlanSplit(layout, size);
        if (listable(smaller)) {
            Note("revision " + std::to_string(revision) + ": volumes of " + std::to_string(size) +
                 " bytes, so that the list can name them");
            return smaller;
        }
    }
    Warn("revision " + std::to_string(revision) + " cannot be listed in numbered volumes; written as one file");
    return {};
}

std::uint32_t WriteSplit(const std::string& archivePath, const ArchiveLayout& layout, const SplitPlan& plan,
                         const std::string& folder, const std::string& base, CProgress* progress)
{
    const std::string lastPath = folder + "/" + base + ".zip";
    if (plan.volumeSize == 0) {
        std::error_code error;
        std::filesystem::rename(archivePath, lastPath, error);
        if (error)
            Fail(lastPath, "cannot be made from " + archivePath + ": " + error.message());
        if (progress)
            progress->Advance(layout.fileSize);
        return 0;
    }

    std::string central = layout.central;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        Put16(central, layout.entries[i].centralRecord + 34, plan.disks[i]);
        Put32(central, layout.entries[i].centralRecord + 42, plan.offsets[i]);
    }
    std::string end = layout.endRecord;
    const auto last = static_cast<std::uint16_t>(plan.NumberedVolumes());
    Put16(end, 4, last);
    Put16(end, 6, last);
    Put16(end, 8, Get16(end, 10));
    Put32(end, 16, static_cast<std::uint32_t>(plan.centralInLast));

    std::string current;
    try {
        platform::CZipBigFile source;
        source.Open(archivePath, platform::CZipBigFile::modeRead);
        std::vector<char> buffer(1 << 20);
        std::uint64_t from = 0;
        for (std::uint32_t volume = 0; volume <= last; ++volume) {
            char name[32];
            std::snprintf(name, sizeof name, ".z%02u", volume + 1);
            current = volume == last ? lastPath : folder + "/" + base + name;
            platform::CZipBigFile target;
            target.Open(current, platform::CZipBigFile::modeCreate);
            if (volume == 0)
                target.Write(kSpanSignature.data(), kSpanSignature.size());
            const std::uint64_t to = volume < last ? plan.cuts[volume] : layout.centralOffset;
            CopyRange(source, from, to - from, target, buffer, progress);
            from = to;
            if (volume == last) {
                target.Write(central.data(), central.size());
                target.Write(end.data(), end.size());
            }
            target.Flush();
            target.Close();
        }
    } catch (...) {
        RethrowAsToolError(current.empty() ? archivePath : current);
    }
    return last;
}

} // namespace vhpatch
