/*
 * Reads a zip archive's central directory from a volume store, refuses directories whose entries
 * would overlap, writes the directory back, and keeps a name index for lookups. Read finds the end
 * record in the file's tail, works out where the archive starts, streams the headers through a
 * block reader, then CheckExtents sorts the entries' positions together with the directory's and
 * gives each entry its room. m_headers and m_room stay parallel by entry number. m_index holds
 * entry numbers in IndexLess order, and Add, Remove and NamesChanged keep it in step only while
 * find fast is on. Find turns find fast on at its first call.
 */
#include "zip/ZipDirectory.h"

#include "zip/ZipException.h"
#include "zip/ZipVolumeStore.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace zipfmt;

namespace {

// Reads the directory's bytes in blocks, never more than the directory's
// size as the end record gives it.
class CDirectoryReader {
public:
    // m_left counts the directory bytes not yet fetched from the store, so a header running past
    // the directory's stated size raises badZipFile instead of reading whatever follows.
    CDirectoryReader(CZipVolumeStore& store, std::uint64_t size) : m_store(store), m_left(size) {}

    void Read(void* out, std::size_t size)
    {
        auto* p = static_cast<unsigned char*>(out);
        while (size > 0) {
            // Refills at most 64 KiB at a time: a 200000-byte directory is fetched as 65536,
            // 65536, 65536 and 3392 bytes.
            if (m_pos == m_block.size()) {
                if (m_left == 0)
                    CZipException::Throw(CZipException::badZipFile, m_store.ArchivePath());
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, 65536));
                m_block.resize(want);
                m_store.ReadExact(m_block.data(), want);
                m_left -= want;
                m_pos = 0;
            }
            const std::size_t n = std::min(size, m_block.size() - m_pos);
            std::memcpy(p, m_block.data() + m_pos, n);
            m_pos += n;
            p += n;
            size -= n;
        }
    }

    // A size of zero leaves the string empty without touching the store.
    void ReadString(std::string& out, std::size_t size)
    {
        out.resize(size);
        if (size > 0)
            Read(out.data(), size);
    }

private:
    CZipVolumeStore& m_store;
    std::uint64_t m_left;
    std::vector<unsigned char> m_block;
    std::size_t m_pos = 0;
};

// Only 'A' to 'Z' change; every byte from 0x80 up passes unchanged.
inline unsigned char Fold(unsigned char c) noexcept
{
    return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c + 32) : c;
}

} // namespace

// For "Abc" against "abcd" the first three bytes fold equal, so the shorter name sorts first and
// the result is -1.
int CompareNoCase(std::string_view a, std::string_view b) noexcept
{
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char x = Fold(static_cast<unsigned char>(a[i]));
        const unsigned char y = Fold(static_cast<unsigned char>(b[i]));
        if (x != y)
            return x < y ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

void CZipDirectory::Clear()
{
    m_headers.clear();
    m_room.clear();
    m_index.clear();
    m_findFast = false;
    m_startOffset = 0;
    m_thisDisk = m_directoryDisk = 0;
    m_directorySize = m_directoryOffset = 0;
    m_comment.clear();
}

void CZipDirectory::Read(CZipVolumeStore& store)
{
    Clear();
    const std::string& path = store.ArchivePath();
    const std::uint64_t fileSize = store.VolumeSize();
    // kEndSearchSize is the fixed record plus the longest possible comment, so the record must lie
    // within this tail; shorter files are read whole.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(fileSize, kEndSearchSize));
    std::vector<unsigned char> tail(tailSize);
    const std::uint64_t tailStart = fileSize - tailSize;
    store.Seek(store.CurrentVolume(), tailStart);
    store.ReadExact(tail.data(), tailSize);

    std::size_t found = tailSize;
    // Scans backward from the last offset where four bytes still fit, so the signature nearest the
    // end wins; with a tail under four bytes the loop does not run and found stays tailSize.
    for (std::size_t i = tailSize >= 4 ? tailSize - 4 + 1 : 0; i-- > 0;) {
        if (Get32(&tail[i]) == kEndSignature) {
            found = i;
            break;
        }
    }
    if (found == tailSize)
        CZipException::Throw(CZipException::cdirNotFound, path);
    // A signature closer than kEndFixedSize bytes to the end cannot hold a whole record.
    if (tailSize - found < kEndFixedSize)
        CZipException::Throw(CZipException::badZipFile, path);

    const unsigned char* end = &tail[found];
    m_thisDisk = Get16(end + 4);
    m_directoryDisk = Get16(end + 6);
    const std::uint16_t entriesHere = Get16(end + 8);
    const std::uint16_t entries = Get16(end + 10);
    m_directorySize = Get32(end + 12);
    m_directoryOffset = Get32(end + 16);
    const std::uint16_t commentLength = Get16(end + 20);
    // The comment is cut to the bytes present in the tail, so a comment length larger than what
    // follows the record reads nothing beyond the buffer.
    const std::size_t commentAvailable = std::min<std::size_t>(commentLength, tailSize - found - kEndFixedSize);
    m_comment.assign(reinterpret_cast<const char*>(end + kEndFixedSize), commentAvailable);

    const std::uint64_t recordPosition = tailStart + found;
    // Zero entries and a zero directory size must go together.
    if ((entries == 0) != (m_directorySize == 0))
        CZipException::Throw(CZipException::badZipFile, path);
    // Archives that need the 64-bit records are beyond this component.
    if (m_directorySize == 0xFFFFFFFF || m_directoryOffset == 0xFFFFFFFF)
        CZipException::Throw(CZipException::badZipFile, path);

    // Single file: the directory must end where the end record begins. With the record at 1000,
    // size 200 and offset 700, the start offset is 100, so 100 bytes precede the archive and the
    // directory is read from 800.
    if (m_thisDisk == 0) {
        if (m_directoryDisk != 0 || entriesHere != entries ||
            static_cast<std::uint64_t>(m_directorySize) + m_directoryOffset > recordPosition)
            CZipException::Throw(CZipException::badZipFile, path);
        m_startOffset = recordPosition - m_directorySize - m_directoryOffset;
        store.Seek(0, m_startOffset + m_directoryOffset);
    } else {
        // No volume-change callback exists in this program, so an archive on
        // removable disks (cause 12) never arises: volumes are named files.
        if (m_directoryDisk > m_thisDisk)
            CZipException::Throw(CZipException::badZipFile, path);
        // Split archive: the record's volume number gives the last volume, and offsets count
        // within their own volume, so there is no start offset.
        store.SetSplit(m_thisDisk);
        m_startOffset = 0;
        store.Seek(m_directoryDisk, m_directoryOffset);
    }

    CDirectoryReader reader(store, m_directorySize);
    m_headers.reserve(entries);
    unsigned char fixed[CZipEntryHeader::kCentralFixedSize];
    // The count comes from the end record; the reader refuses headers that run beyond
    // m_directorySize.
    for (std::uint32_t i = 0; i < entries; ++i) {
        reader.Read(fixed, sizeof fixed);
        CZipEntryHeader header;
        std::uint16_t nameLength = 0, extraLength = 0, commentLen = 0;
        if (!header.ReadCentralFixed(fixed, nameLength, extraLength, commentLen))
            CZipException::Throw(CZipException::badZipFile, path);
        reader.ReadString(header.m_storedName, nameLength);
        reader.ReadString(header.m_extraField, extraLength);
        reader.ReadString(header.m_comment, commentLen);
        // In a single file every entry is placed in volume 0, whatever its disk field says, so
        // CheckExtents compares all entries in one volume.
        if (m_thisDisk == 0)
            header.m_diskStart = 0;
        else if (header.m_diskStart > m_thisDisk)
            CZipException::Throw(CZipException::badZipFile, path);
        // The name text starts as the stored name; a later change to it must be followed by
        // NamesChanged.
        header.m_name = header.m_storedName;
        m_headers.push_back(std::move(header));
    }
    CheckExtents(store);
}

void CZipDirectory::CheckExtents(CZipVolumeStore& store)
{
    const std::string& path = store.ArchivePath();
    // Positions run through the volumes one after the other; where a volume
    // is missing, positions beyond it are compared only within one volume
    // (reading fails there anyway).
    const std::uint32_t volumes = m_thisDisk == 0 ? 1u : static_cast<std::uint32_t>(m_thisDisk) + 1;
    // base[v] is the linear position where volume v starts, the sum of the sizes of the volumes
    // before it; a volume is unknown when its size, or that of any earlier volume, cannot be read.
    std::vector<std::uint64_t> base(volumes, 0);
    std::vector<bool> known(volumes, true);
    base[0] = m_thisDisk == 0 ? m_startOffset : 0;
    for (std::uint32_t v = 1; v < volumes; ++v) {
        std::uint64_t size = 0;
        known[v] = known[v - 1] && store.SizeOfVolume(v - 1, size);
        base[v] = known[v] ? base[v - 1] + size : 0;
    }
    struct Place {
        std::uint32_t disk;
        std::uint64_t offset;
        std::size_t index; // m_headers.size() for the directory
    };
    const auto linear = [&](const Place& p, std::uint64_t& at) {
        if (!known[p.disk])
            return false;
        at = base[p.disk] + p.offset;
        return true;
    };
    std::vector<Place> places;
    places.reserve(m_headers.size() + 1);
    for (std::size_t i = 0; i < m_headers.size(); ++i)
        places.push_back({m_headers[i].m_diskStart, m_headers[i].m_localHeaderOffset, i});
    // The directory joins the sort as a marker whose index is m_headers.size(); in a single file
    // its disk is taken as 0 to match the entries.
    places.push_back({m_thisDisk == 0 ? 0u : m_directoryDisk, m_directoryOffset, m_headers.size()});
    std::sort(places.begin(), places.end(), [](const Place& a, const Place& b) {
        return a.disk != b.disk ? a.disk < b.disk : a.offset < b.offset;
    });

    // Each entry's room is the distance to the next place in sorted order, whether that is another
    // entry or the directory.
    m_room.assign(m_headers.size(), kUnbounded);
    for (std::size_t k = 0; k < places.size(); ++k) {
        const Place& here = places[k];
        if (here.index == m_headers.size())
            continue;
        // An entry after the directory's start lies in the directory.
        if (k + 1 == places.size())
            CZipException::Throw(CZipException::badZipFile, path);
        const Place& next = places[k + 1];
        std::uint64_t from = 0, to = 0;
        std::uint64_t room = kUnbounded;
        // With an entry at 100 and the next place at 400 in one volume, the room is 300; an entry
        // with a 20-byte name and 250 compressed bytes needs kLocalFixedSize plus 270 of it.
        // Places in different volumes with an unknown base keep the room unbounded.
        if (linear(here, from) && linear(next, to))
            room = to - from;
        else if (here.disk == next.disk)
            room = next.offset - here.offset;
        const CZipEntryHeader& header = m_headers[here.index];
        const std::uint64_t least = CZipEntryHeader::kLocalFixedSize + header.m_storedName.size() +
                                    static_cast<std::uint64_t>(header.m_compressedSize);
        if (least > room)
            CZipException::Throw(CZipException::badZipFile, path);
        m_room[here.index] = room;
    }
}

void CZipDirectory::Write(CZipVolumeStore& store)
{
    // The offset counts from the archive's start, as the end record stores it.
    const std::uint64_t offset = store.Position() - m_startOffset;
    std::string block;
    block.reserve(1 << 16);
    std::uint64_t size = 0;
    for (const CZipEntryHeader& header : m_headers) {
        header.WriteCentral(block);
        // Headers go out in blocks of about 64 KiB, so the buffer does not grow with the
        // directory.
        if (block.size() >= (1 << 16)) {
            size += block.size();
            store.Write(block.data(), block.size());
            block.clear();
        }
    }
    size += block.size();
    // The end record's fields hold 32 and 16 bits; larger values raise generic before anything of
    // the record is written.
    if (offset > 0xFFFFFFFFu || size > 0xFFFFFFFFu || m_comment.size() > 0xFFFF)
        CZipException::Throw(CZipException::generic, store.ArchivePath());
    // A written directory is always a single-volume one.
    m_thisDisk = m_directoryDisk = 0;
    m_directorySize = static_cast<std::uint32_t>(size);
    m_directoryOffset = static_cast<std::uint32_t>(offset);
    const auto count = static_cast<std::uint16_t>(m_headers.size());
    Put32(block, kEndSignature);
    Put16(block, 0);
    Put16(block, 0);
    Put16(block, count);
    Put16(block, count);
    Put32(block, m_directorySize);
    Put32(block, m_directoryOffset);
    Put16(block, static_cast<std::uint16_t>(m_comment.size()));
    block += m_comment;
    store.Write(block.data(), block.size());
}

// Orders names folded first and then by exact bytes, so "README" comes before "Readme", which
// comes before "readme".
bool CZipDirectory::IndexLess(std::uint32_t a, std::uint32_t b) const noexcept
{
    const std::string& x = m_headers[a].m_name;
    const std::string& y = m_headers[b].m_name;
    const int folded = CompareNoCase(x, y);
    if (folded != 0)
        return folded < 0;
    return x < y;
}

void CZipDirectory::BuildIndex()
{
    m_index.resize(m_headers.size());
    for (std::uint32_t i = 0; i < m_index.size(); ++i)
        m_index[i] = i;
    // The stable sort keeps names that are identical byte for byte in entry-number order.
    std::stable_sort(m_index.begin(), m_index.end(),
                     [this](std::uint32_t a, std::uint32_t b) { return IndexLess(a, b); });
}

void CZipDirectory::EnableFindFast(bool on)
{
    m_findFast = on;
    if (on)
        BuildIndex();
    else
        m_index.clear();
}

void CZipDirectory::NamesChanged()
{
    if (m_findFast)
        BuildIndex();
}

void CZipDirectory::Add(CZipEntryHeader header)
{
    m_headers.push_back(std::move(header));
    m_room.push_back(kUnbounded);
    if (!m_findFast)
        return;
    const auto added = static_cast<std::uint32_t>(m_headers.size() - 1);
    // upper_bound places the new entry after every name that compares equal, the same place the
    // stable sort in BuildIndex would give it.
    const auto at = std::upper_bound(m_index.begin(), m_index.end(), added,
                                     [this](std::uint32_t a, std::uint32_t b) { return IndexLess(a, b); });
    m_index.insert(at, added);
}

void CZipDirectory::Remove(std::size_t index)
{
    m_headers.erase(m_headers.begin() + static_cast<std::ptrdiff_t>(index));
    m_room.erase(m_room.begin() + static_cast<std::ptrdiff_t>(index));
    if (!m_findFast)
        return;
    // After the erase, the numbers above the removed entry drop by one to match m_headers.
    const auto removed = static_cast<std::uint32_t>(index);
    m_index.erase(std::remove(m_index.begin(), m_index.end(), removed), m_index.end());
    for (std::uint32_t& entry : m_index)
        if (entry > removed)
            --entry;
}

int CZipDirectory::Find(std::string_view name, bool caseSensitive)
{
    if (!m_findFast)
        EnableFindFast(true);
    // Compares by folded name only, so the iterator lands on the first name equal apart from case;
    // among those, exact byte order follows.
    auto it = std::lower_bound(m_index.begin(), m_index.end(), name,
                               [this](std::uint32_t entry, std::string_view key) {
                                   return CompareNoCase(m_headers[entry].m_name, key) < 0;
                               });
    for (; it != m_index.end() && CompareNoCase(m_headers[*it].m_name, name) == 0; ++it) {
        // Without regard to case, the first folded match is returned, which is the smallest in
        // byte order.
        if (!caseSensitive || m_headers[*it].m_name == name)
            return static_cast<int>(*it);
        // ties are in exact byte order: an exact match comes no later than
        // the first name that sorts after it
        if (std::string_view(m_headers[*it].m_name) > name)
            break;
    }
    return -1;
}
