/*
 * Splits an existing single-volume archive into fixed-size volumes in three steps that must run in
 * order. ReadZipLayout checks that entries run back to back from offset 0 up to a central
 * directory ending the file, and records each local header's size and extent. PlanZipSplit walks
 * those entries in file order and picks cut points so that no local header crosses a volume
 * boundary; it gives each entry a volume number and an offset within that volume. WriteZipSplit
 * copies the bytes between cuts into numbered files, rewrites the directory with the planned
 * positions and ends the last file with it.
 */
#include "zip/ZipSplitWriter.h"

#include "zip/ZipException.h"
#include "zip/ZipVolumeStore.h"

#include "platform/BigFile.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>

using namespace zipfmt;

namespace {

// The 4-byte marker that opens the first volume of a split archive; the planner counts it in the
// first volume's space.
constexpr unsigned char kSplitSignature[4] = {'P', 'K', 7, 8};

// Copies [from, from + size) of source to the end of target.
void CopyRange(platform::CZipBigFile& source, std::uint64_t from, std::uint64_t size, platform::CZipBigFile& target,
               std::vector<unsigned char>& buffer, const std::function<void(std::uint64_t)>& progress,
               const std::string& archivePath)
{
    source.Seek(from);
    while (size > 0) {
        const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size, buffer.size()));
        // A short read means the archive is smaller than its directory claims.
        if (source.Read(buffer.data(), chunk) != chunk)
            CZipException::Throw(CZipException::badZipFile, archivePath);
        target.Write(buffer.data(), chunk);
        size -= chunk;
        if (progress)
            progress(chunk);
    }
}

} // namespace

std::uint64_t ZipLayout::TailSize() const
{
    // Central records, the fixed end record and the archive comment: everything written after the
    // last entry's data.
    return std::uint64_t{directory.m_directorySize} + CZipDirectory::kEndFixedSize + directory.m_comment.size();
}

std::uint64_t ZipLayout::LargestHeader() const
{
    std::uint64_t largest = 0;
    for (const Entry& entry : entries)
        largest = std::max(largest, entry.headerSize);
    return largest;
}

ZipLayout ReadZipLayout(const std::string& path)
{
    ZipLayout layout;
    CZipVolumeStore store;
    store.Open(path, platform::CZipBigFile::modeRead);
    layout.fileSize = store.VolumeSize();
    CZipDirectory& directory = layout.directory;
    directory.Read(store);
    const std::uint64_t directoryOffset = directory.m_directoryOffset;
    // Nothing before the archive, nothing after its end record, one volume.
    if (store.GetMode() != CZipVolumeStore::singleFile || directory.m_startOffset != 0 ||
        directoryOffset + layout.TailSize() != layout.fileSize)
        CZipException::Throw(CZipException::badZipFile, path);

    std::uint64_t records = 0;
    for (std::size_t i = 0; i < directory.Count(); ++i) {
        const CZipEntryHeader& header = directory.Header(i);
        records += header.CentralSize();
        ZipLayout::Entry entry;
        entry.offset = header.m_localHeaderOffset;
        entry.header = i;
        // At least the fixed part of each local header must lie before the directory.
        if (entry.offset + CZipEntryHeader::kLocalFixedSize > directoryOffset)
            CZipException::Throw(CZipException::badZipFile, path);
        unsigned char local[CZipEntryHeader::kLocalFixedSize];
        store.Seek(0, entry.offset);
        store.ReadExact(local, sizeof local);
        if (Get32(local) != CZipEntryHeader::kLocalSignature)
            CZipException::Throw(CZipException::badZipFile, path);
        // Local header size comes from its own name and extra lengths at bytes 26 and 28.
        entry.headerSize = CZipEntryHeader::kLocalFixedSize + Get16(local + 26) + Get16(local + 28);
        layout.entries.push_back(entry);
    }
    // The records are written again from the headers: they must be all the
    // directory holds.
    if (records != directory.m_directorySize)
        CZipException::Throw(CZipException::badZipFile, path);

    std::sort(layout.entries.begin(), layout.entries.end(),
              [](const ZipLayout::Entry& a, const ZipLayout::Entry& b) { return a.offset < b.offset; });
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        ZipLayout::Entry& entry = layout.entries[i];
        // Example: entries at 0 and 120 with the directory at 500 end at 120 and 500; any gap or
        // overlap throws badZipFile.
        entry.end = i + 1 < layout.entries.size() ? layout.entries[i + 1].offset : directoryOffset;
        if (entry.offset != expected || entry.end < entry.offset + entry.headerSize)
            CZipException::Throw(CZipException::badZipFile, path);
        expected = entry.end;
    }
    if (expected != directoryOffset)
        CZipException::Throw(CZipException::badZipFile, path);
    store.Close();
    return layout;
}

ZipSplitPlan PlanZipSplit(const ZipLayout& layout, std::uint64_t volumeSize)
{
    // A header that fills a whole volume could never be placed, so equality is refused as well.
    if (layout.LargestHeader() >= volumeSize)
        throw std::invalid_argument("volume size " + std::to_string(volumeSize) + " is too small for a local header");
    ZipSplitPlan plan;
    plan.volumeSize = volumeSize;
    std::uint64_t volume = 0;
    // The first volume already holds the split marker.
    std::uint64_t pos = sizeof kSplitSignature;
    auto startVolume = [&](std::uint64_t at) {
        plan.cuts.push_back(at);
        ++volume;
        pos = 0;
    };
    for (const ZipLayout::Entry& entry : layout.entries) {
        // Headers move to the next volume whole, while entry data may be split anywhere.
        if (pos + entry.headerSize > volumeSize)
            startVolume(entry.offset);
        // The 16-bit disk field caps the volume number at 0xFFFF.
        plan.disks.push_back(static_cast<std::uint16_t>(std::min<std::uint64_t>(volume, 0xFFFF)));
        plan.offsets.push_back(static_cast<std::uint32_t>(pos));
        pos += entry.headerSize;
        std::uint64_t at = entry.offset + entry.headerSize;
        // Example: volume size 100, a 30-byte header and 150 data bytes. The header fits at 4 (pos
        // 34), then 66 data bytes fill the volume. A cut at file offset 96 starts volume 1, which
        // takes the other 84 (pos 84).
        while (at < entry.end) {
            if (pos == volumeSize)
                startVolume(at);
            const std::uint64_t take = std::min(entry.end - at, volumeSize - pos);
            pos += take;
            at += take;
        }
    }
    // The directory and end record must stay together in one volume, so a new volume begins if
    // they do not fit after the data.
    if (pos + layout.TailSize() > volumeSize)
        startVolume(layout.directory.m_directoryOffset);
    plan.directoryInLast = pos;
    return plan;
}

std::uint32_t WriteZipSplit(const std::string& archivePath, const ZipLayout& layout, const ZipSplitPlan& plan,
                            const std::string& folder, const std::string& base,
                            const std::function<void(std::uint64_t)>& progress)
{
    if (plan.volumeSize == 0 || plan.disks.size() != layout.entries.size())
        throw std::invalid_argument("not a split plan of this archive");
    // Used as the index of the final volume: volumes 0..last are written.
    const std::uint32_t last = plan.NumberedVolumes();
    if (last > kZipMaxNumberedVolumes)
        CZipException::Throw(CZipException::tooManyVolumes, archivePath);

    // The directory in its own order, each record pointing into its volume.
    const CZipDirectory& directory = layout.directory;
    std::vector<CZipEntryHeader> headers;
    headers.reserve(directory.Count());
    for (std::size_t i = 0; i < directory.Count(); ++i)
        headers.push_back(directory.Header(i));
    for (std::size_t i = 0; i < layout.entries.size(); ++i) {
        // entries are sorted by offset, while headers follow directory order; header maps between
        // them.
        CZipEntryHeader& header = headers[layout.entries[i].header];
        header.m_diskStart = plan.disks[i];
        header.m_localHeaderOffset = plan.offsets[i];
    }
    std::string tail;
    tail.reserve(static_cast<std::size_t>(layout.TailSize()));
    for (const CZipEntryHeader& header : headers)
        header.WriteCentral(tail);
    const auto count = static_cast<std::uint16_t>(headers.size());
    Put32(tail, CZipDirectory::kEndSignature);
    // The end record's own disk and the directory's start disk are both the last volume. The entry
    // counts on this disk and in total are both the full count.
    Put16(tail, static_cast<std::uint16_t>(last));
    Put16(tail, static_cast<std::uint16_t>(last));
    Put16(tail, count);
    Put16(tail, count);
    Put32(tail, directory.m_directorySize);
    Put32(tail, static_cast<std::uint32_t>(plan.directoryInLast));
    Put16(tail, static_cast<std::uint16_t>(directory.m_comment.size()));
    tail += directory.m_comment;

    platform::CZipBigFile source;
    source.Open(archivePath, platform::CZipBigFile::modeRead);
    std::vector<unsigned char> buffer(1 << 20);
    std::uint64_t from = 0;
    for (std::uint32_t volume = 0; volume <= last; ++volume) {
        char extension[16];
        // Example: with last 2 the files are base.z01, base.z02 and base.zip.
        std::snprintf(extension, sizeof extension, ".z%02u", volume + 1);
        platform::CZipBigFile target;
        target.Open(folder + "/" + base + (volume == last ? std::string(".zip") : extension),
                    platform::CZipBigFile::modeCreate);
        if (volume == 0)
            target.Write(kSplitSignature, sizeof kSplitSignature);
        // Volume v copies the original bytes up to its cut; the last volume copies up to the
        // directory, which is written again from tail.
        const std::uint64_t to = volume < last ? plan.cuts[volume] : directory.m_directoryOffset;
        CopyRange(source, from, to - from, target, buffer, progress, archivePath);
        from = to;
        if (volume == last)
            target.Write(tail.data(), tail.size());
        target.Flush();
        target.Close();
    }
    source.Close();
    return last;
}
