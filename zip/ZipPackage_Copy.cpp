// Copying entries from one archive into another as they are stored.
#include "zip/ZipPackage.h"

#include "zip/ZipEntryCheck.h"

#include <algorithm>
#include <cstring>

using namespace zipfmt;

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFFu;
// Block size of a raw copy.
constexpr std::size_t kCopyBlock = 1 << 20;

} // namespace

namespace {

// What a checked copy asks of the local header beyond what reading asks:
// it must describe the entry as the directory does (method, encryption,
// stored name; CRC-32 and sizes as well, or zeros when a data descriptor
// carries them), for the copy serves readers that go by either.
bool LocalHeaderAgrees(const CZipEntryHeader& header, const unsigned char* local, std::size_t length)
{
    const std::uint16_t flags = Get16(local + 6);
    if ((flags & CZipEntryHeader::kFlagEncrypted) != (header.m_flags & CZipEntryHeader::kFlagEncrypted) ||
        Get16(local + 8) != header.m_method)
        return false;
    const std::size_t nameLength = Get16(local + 26);
    if (nameLength != header.m_storedName.size() || length < CZipEntryHeader::kLocalFixedSize + nameLength ||
        std::memcmp(local + CZipEntryHeader::kLocalFixedSize, header.m_storedName.data(), nameLength) != 0)
        return false;
    const std::uint32_t crc = Get32(local + 14);
    const std::uint32_t compressed = Get32(local + 18);
    const std::uint32_t uncompressed = Get32(local + 22);
    if (crc == header.m_crc32 && compressed == header.m_compressedSize && uncompressed == header.m_uncompressedSize)
        return true;
    return (flags & CZipEntryHeader::kFlagDescriptor) != 0 && crc == 0 && compressed == 0 && uncompressed == 0;
}

// The data descriptor's CRC-32 and sizes (after its signature, if any).
bool DescriptorAgrees(const CZipEntryHeader& header, const unsigned char* fields)
{
    return Get32(fields) == header.m_crc32 && Get32(fields + 4) == header.m_compressedSize &&
           Get32(fields + 8) == header.m_uncompressedSize;
}

} // namespace

bool CZipPackage::CopyEntryRaw(CZipPackage& source, int index, bool checkData, ProgressCallback callback,
                               void* callbackData)
{
    if (!CanAddEntry() || &source == this || !source.ValidIndex(index) || source.m_state != stateNone)
        return false;
    CZipEntryHeader header = source.m_directory.Header(static_cast<std::size_t>(index));
    std::unique_ptr<CZipEntryCheck> check;
    if (checkData) {
        if (header.IsEncrypted() && source.m_password.empty())
            return false;
        check = std::make_unique<CZipEntryCheck>(source.m_path);
        check->Begin(header, source.m_password);
    }
    const std::uint64_t start = m_dataEnd;
    if (start > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    if (m_copyBuffer.empty())
        m_copyBuffer.resize(kCopyBlock);
    unsigned char* const buffer = m_copyBuffer.data();
    const std::size_t descriptorMax = header.HasDescriptor() ? 16 : 0;

    // The entry is read front to back in blocks of the buffer's size. The
    // first read is sized for the whole entry (local header with the
    // directory's name and extra field, data, data descriptor), so that a
    // small entry takes one read and one write; where the local header says
    // otherwise, the blocks follow what it says.
    CZipVolumeStore& in = source.m_store;
    in.Seek(header.m_diskStart, source.PhysicalOffset(header.m_localHeaderOffset));
    const std::uint64_t guess = CZipEntryHeader::kLocalFixedSize + header.m_storedName.size() +
                                header.m_extraField.size() + header.m_compressedSize + descriptorMax;
    std::size_t length = in.Read(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(guess, kCopyBlock)));
    if (length < CZipEntryHeader::kLocalFixedSize || Get32(buffer) != CZipEntryHeader::kLocalSignature)
        source.Damaged();
    const std::uint64_t dataStart =
        CZipEntryHeader::kLocalFixedSize + static_cast<std::uint64_t>(Get16(buffer + 26)) + Get16(buffer + 28);
    source.CheckLocalExtent(index, dataStart - CZipEntryHeader::kLocalFixedSize);
    if (checkData && !LocalHeaderAgrees(header, buffer, length))
        source.Damaged();
    const std::uint64_t total = dataStart + header.m_compressedSize;

    // [done, done + length) of the entry is in the buffer: written as read,
    // then its data go through the check (which deciphers them in place).
    unsigned char descriptor[16];
    std::size_t descriptorSize = 0;
    for (std::uint64_t done = 0;;) {
        const std::size_t entryBytes = static_cast<std::size_t>(std::min<std::uint64_t>(length, total - done));
        const bool last = done + entryBytes == total;
        std::size_t writeBytes = entryBytes;
        bool descriptorApart = false;
        if (last && descriptorMax > 0) {
            // 16 bytes with its signature, else 12; what the last read
            // brought beyond the data is its start.
            std::size_t have = std::min(length - entryBytes, descriptorMax);
            std::memcpy(descriptor, buffer + entryBytes, have);
            if (have < descriptorMax)
                have += in.Read(descriptor + have, descriptorMax - have);
            descriptorSize = (have >= 4 && Get32(descriptor) == CZipEntryHeader::kDescriptorSignature) ? 16 : 12;
            if (have < descriptorSize)
                source.Damaged();
            if (entryBytes + descriptorSize <= m_copyBuffer.size()) {
                std::memcpy(buffer + entryBytes, descriptor, descriptorSize);
                writeBytes += descriptorSize;
            } else {
                descriptorApart = true;
            }
        }
        m_store.Seek(0, PhysicalOffset(static_cast<std::uint32_t>(start + done)));
        m_store.Write(buffer, writeBytes);
        if (descriptorApart)
            m_store.Write(descriptor, descriptorSize);
        if (check) {
            const std::uint64_t from = std::max(done, dataStart);
            const std::uint64_t to = done + entryBytes;
            if (to > from)
                check->Feed(buffer + (from - done), static_cast<std::size_t>(to - from));
        }
        done += entryBytes;
        if (callback != nullptr && !callback(total, done, callbackData))
            return false;
        if (last)
            break;
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(total - done + descriptorMax, kCopyBlock));
        length = in.Read(buffer, want);
        if (length < std::min<std::uint64_t>(want, total - done))
            source.Damaged();
    }
    if (check) {
        check->End();
        if (descriptorSize > 0 && !DescriptorAgrees(header, descriptor + (descriptorSize - 12)))
            source.Damaged();
    }

    const std::uint64_t written = total + descriptorSize;
    if (start + written > kMax32)
        CZipException::Throw(CZipException::generic, m_path);
    header.m_localHeaderOffset = static_cast<std::uint32_t>(start);
    header.m_diskStart = 0;
    m_dataEnd = start + written;
    m_modified = true;
    m_directory.Add(std::move(header));
    return true;
}

namespace {

// Entries whose local header, data and data descriptor take up to this many
// bytes are copied in batches; larger ones alone, block by block.
constexpr std::uint64_t kBatchEntryMax = 1 << 20;
// The bytes of one batch: several entries, so that four of them are
// deciphered side by side most of the time.
constexpr std::size_t kBatchBytes = 4 << 20;

// What an entry takes from its local header to its data descriptor, going
// by the directory (the local header's name and extra field are nearly
// always the directory's).
std::uint64_t ExtentGuess(const CZipEntryHeader& header)
{
    return CZipEntryHeader::kLocalFixedSize + header.m_storedName.size() + header.m_extraField.size() +
           header.m_compressedSize + (header.HasDescriptor() ? 16 : 0);
}

bool KeepGoing(std::uint64_t, std::uint64_t, void* observer)
{
    return static_cast<CZipPackage::ICopyObserver*>(observer)->KeepGoing();
}

} // namespace

struct CZipPackage::BatchEntry {
    int index = 0;
    // Where its bytes were read into the batch buffer, and how many.
    std::size_t slot = 0;
    std::size_t length = 0;
    // The local header's length, and with the data.
    std::size_t dataStart = 0;
    std::size_t total = 0;
    // 0, 12 or 16.
    std::size_t descriptor = 0;
    CZipCipher cipher;
};

std::size_t CZipPackage::ReadBatch(CZipPackage& source, std::vector<BatchEntry>& batch)
{
    unsigned char* const buffer = m_batchBuffer.data();
    for (std::size_t j = 0; j < batch.size(); ++j) {
        BatchEntry& entry = batch[j];
        const CZipEntryHeader& header = source.m_directory.Header(static_cast<std::size_t>(entry.index));
        const std::size_t guess = static_cast<std::size_t>(ExtentGuess(header));
        unsigned char* const bytes = buffer + entry.slot;
        source.m_store.Seek(header.m_diskStart, source.PhysicalOffset(header.m_localHeaderOffset));
        entry.length = source.m_store.Read(bytes, guess);
        if (entry.length < CZipEntryHeader::kLocalFixedSize || Get32(bytes) != CZipEntryHeader::kLocalSignature)
            source.Damaged();
        entry.dataStart = CZipEntryHeader::kLocalFixedSize + static_cast<std::size_t>(Get16(bytes + 26)) + Get16(bytes + 28);
        source.CheckLocalExtent(entry.index, entry.dataStart - CZipEntryHeader::kLocalFixedSize);
        if (!LocalHeaderAgrees(header, bytes, entry.length))
            source.Damaged();
        entry.total = entry.dataStart + header.m_compressedSize;
        const std::size_t descriptorMax = header.HasDescriptor() ? 16 : 0;
        // A local header longer than the directory's record: this entry
        // does not fit its slot and goes alone, after the ones before it.
        if (entry.total + descriptorMax > guess) {
            batch.resize(j);
            return j;
        }
        if (entry.length < entry.total)
            source.Damaged();
        entry.descriptor = 0;
        if (descriptorMax > 0) {
            const std::size_t have = std::min(entry.length - entry.total, descriptorMax);
            const unsigned char* found = bytes + entry.total;
            entry.descriptor = (have >= 4 && Get32(found) == CZipEntryHeader::kDescriptorSignature) ? 16 : 12;
            if (have < entry.descriptor)
                source.Damaged();
        }
    }
    return batch.size();
}

bool CZipPackage::CopyEntriesChecked(CZipPackage& source, const std::vector<int>& indices, ICopyObserver& observer)
{
    if (!CanAddEntry() || &source == this || source.IsClosed() || source.m_state != stateNone)
        return false;
    for (int index : indices) {
        if (!source.ValidIndex(index))
            return false;
        if (source.m_directory.Header(static_cast<std::size_t>(index)).IsEncrypted() && source.m_password.empty())
            return false;
    }
    CZipEntryCheck check(source.m_path);
    std::vector<BatchEntry> batch;
    std::vector<CZipCipher*> ciphers;
    std::vector<unsigned char*> data;
    std::vector<std::size_t> sizes;
    // An entry whose local header did not fit the batch's guess.
    int alone = -1;
    for (std::size_t at = 0; at < indices.size();) {
        if (!observer.KeepGoing())
            return false;
        const int first = indices[at];
        if (first == alone || ExtentGuess(source.m_directory.Header(static_cast<std::size_t>(first))) > kBatchEntryMax) {
            observer.EntryStarting(first);
            if (!CopyEntryRaw(source, first, true, &KeepGoing, &observer))
                return false;
            observer.EntryCopied(first);
            ++at;
            continue;
        }

        // The entries that fit one batch, read one after the other.
        if (m_batchBuffer.empty())
            m_batchBuffer.resize(kBatchBytes);
        batch.clear();
        std::size_t used = 0;
        for (std::size_t k = at; k < indices.size(); ++k) {
            const std::uint64_t guess = ExtentGuess(source.m_directory.Header(static_cast<std::size_t>(indices[k])));
            if (guess > kBatchEntryMax || used + guess > m_batchBuffer.size())
                break;
            BatchEntry entry;
            entry.index = indices[k];
            entry.slot = used;
            batch.push_back(entry);
            used += static_cast<std::size_t>(guess);
        }
        if (ReadBatch(source, batch) == 0) {
            alone = first;
            continue;
        }

        // Written as read, at the end of this archive, one after the other.
        std::uint64_t end = m_dataEnd;
        for (const BatchEntry& entry : batch) {
            const std::size_t size = entry.total + entry.descriptor;
            if (end + size > kMax32)
                CZipException::Throw(CZipException::generic, m_path);
            m_store.Seek(0, PhysicalOffset(static_cast<std::uint32_t>(end)));
            m_store.Write(m_batchBuffer.data() + entry.slot, size);
            end += size;
        }
        m_modified = true;

        // Their data deciphered side by side, in place.
        ciphers.clear();
        data.clear();
        sizes.clear();
        for (BatchEntry& entry : batch) {
            const CZipEntryHeader& header = source.m_directory.Header(static_cast<std::size_t>(entry.index));
            if (!header.IsEncrypted())
                continue;
            entry.cipher.Init(source.m_password);
            ciphers.push_back(&entry.cipher);
            data.push_back(m_batchBuffer.data() + entry.slot + entry.dataStart);
            sizes.push_back(entry.total - entry.dataStart);
        }
        if (!observer.KeepGoing())
            return false;
        CZipCipher::DecipherSideBySide(ciphers.data(), data.data(), sizes.data(), ciphers.size());

        // Checked in order; each is added once it passed.
        for (const BatchEntry& entry : batch) {
            if (!observer.KeepGoing())
                return false;
            observer.EntryStarting(entry.index);
            CZipEntryHeader header = source.m_directory.Header(static_cast<std::size_t>(entry.index));
            check.Begin(header, source.m_password);
            check.FeedDeciphered(m_batchBuffer.data() + entry.slot + entry.dataStart, entry.total - entry.dataStart);
            check.End();
            if (entry.descriptor > 0 &&
                !DescriptorAgrees(header, m_batchBuffer.data() + entry.slot + entry.total + (entry.descriptor - 12)))
                source.Damaged();
            if (m_directory.Count() >= CZipDirectory::kMaxEntries)
                return false;
            header.m_localHeaderOffset = static_cast<std::uint32_t>(m_dataEnd);
            header.m_diskStart = 0;
            m_dataEnd += entry.total + entry.descriptor;
            m_directory.Add(std::move(header));
            observer.EntryCopied(entry.index);
        }
        at += batch.size();
    }
    return true;
}
